/*
 * Builds tables of the file formats a phone accepts, for display. CollectCapabilities goes over
 * the categories the connection reports, takes the operation lock for each one, and asks the phone
 * through QueryCapabilities and AskFormats. AskFormats sends the command, reads a header that
 * gives a byte count, reads exactly that many bytes between CONNECT and NO CARRIER, and splits
 * them into format lines. MakeFormatRow turns each line into a row of cells worded through
 * TransferTexts, and ImageCells or SoundCells fill the cells that depend on the format. Rows go
 * into the pictures, sounds or other table, and equal rows are stored only once.
 */
#include "transfer/Capabilities.h"

#include "types/ObjectTypes.h"
#include "protocol/CapabilityReply.h"
#include "protocol/Digits.h"
#include "protocol/ProtocolError.h"
#include "transfer/PhoneNames.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace phonora {
namespace {

// Applies to each single line or block read, not to the whole answer, so a slow but steady reply
// never times out.
constexpr int64_t kReplyTimeoutMs = 3000;
// Reply lines longer than this buffer are not expected from the phone.
constexpr int32_t kCapabilityLineRoom = 256;
constexpr const char *kInfinity = "\xE2\x88\x9E";  // U+221E, the size of a format without limit

// A phone text in UTF-8 (the phone's 8-bit set).
std::string Shown(const std::string &phoneText) { return Utf8FromPhoneText(phoneText); }

// Zero-extends each byte into its own wide character, so the type-name lookups get the phone's
// 8-bit text unchanged.
std::wstring Widen(const std::string &text) {
    std::wstring out;
    for (char c : text)
        out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return out;
}

// Keeps only the low byte of each wide character, which loses nothing only when every character is
// below 256.
std::string Narrow(const std::wstring &text) {
    std::string out;
    for (wchar_t c : text)
        out += static_cast<char>(c);
    return out;
}

std::string Lower(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Upper(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Leading decimal digits, 0 when none; saturated far beyond any limit shown.
int64_t LeadingNumber(const std::string &text) {
    // Once the value passes 2^40, further digits are ignored, so a long run of digits cannot
    // overflow; "640x480" gives 640.
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        if (value > (int64_t{1} << 40))
            break;
    }
    return value;
}

std::string Supported(const std::string &property, bool unsupported, TransferTexts &texts) {
    return texts.Format(unsupported ? "IDS_KPSCAP_PROPERTY_UNSUPPORTED" : "IDS_KPSCAP_PROPERTY_SUPPORTED",
                        {property});
}

// The dimensions cell, then the cell of the colours (its first line, empty
// when the phone gives none) and of the properties, one line each.
void ImageCells(std::string &fields, std::string properties, FormatRow &row, TransferTexts &texts) {
    // The fields left after the size are width:height:colours, so two takes give the dimensions
    // and a third gives the colours.
    const int64_t width = LeadingNumber(TakeField(fields, ':'));
    const int64_t height = LeadingNumber(TakeField(fields, ':'));
    // Either side above 65536 is worded as no limit at all instead of giving a number.
    if (width > 65536 || height > 65536)
        row.cells.push_back({texts.Text("IDS_KPSCAP_DIMENSIONS_UNLIMITED")});
    else
        row.cells.push_back({texts.Format("IDS_KPSCAP_DIMENSIONS_UPTO", {width, height})});

    // The colour field is the rest of the line: its ";" are list separators.
    FormatCell &cell = row.cells.emplace_back();
    std::string &colourLine = cell.emplace_back();
    const std::string colours = TakeField(fields, ':');
    // A colour count of exactly "1" is worded as black and white only.
    if (colours == "1") {
        colourLine = texts.Text("IDS_KPSCAP_COLORS_BWONLY");
    } else if (colours.size() > 32) {
        colourLine = Shown(colours);
    } else if (!colours.empty()) {
        std::string list = colours, joined;
        const std::string separator = texts.Text("IDS_KPSCAP_COLORS_SEPARATOR");
        // The first pass always runs, so a single value without ";" still becomes one item;
        // "16;256" becomes "16", the separator, then "256".
        for (bool first = true; !list.empty() || first; first = false) {
            if (!first)
                joined += separator;
            joined += TakeField(list, ';');
        }
        colourLine = texts.Format("IDS_KPSCAP_COLORS_AVAILABLE", {Shown(joined)});
    }

    while (!properties.empty()) {
        std::string property = TakeField(properties, ';');
        // A leading "-" marks a property the phone lacks. It is removed before the lookup so that
        // "-PROGRESSIVE" still matches.
        const bool unsupported = property.starts_with("-");
        if (unsupported)
            property.erase(0, 1);
        std::string text;
        if (property == "PROGRESSIVE")
            text = texts.Text("IDS_KPSCAP_PROPERTY_PROGRESSIVE");
        else if (property == "COMPRESSION=0")
            text = texts.Text("IDS_KPSCAP_PROPERTY_COMPRESSION0");
        else if (property == "VECTOR")
            text = texts.Text("IDS_KPSCAP_PROPERTY_VECTOR");
        else
            text = Shown(Lower(property));
        // Each property gets its own line in the colours cell, after the colour line, even when
        // that line is empty.
        cell.push_back(Supported(text, unsupported, texts));
    }
}

// One cell: the tracks, each sampling, each property, a line each. Without
// properties the cell ends with an empty line after what it has (the page
// has always ended such a cell with a break).
void SoundCells(std::string &fields, std::string properties, FormatRow &row, TransferTexts &texts) {
    FormatCell &cell = row.cells.emplace_back();
    const std::string tracks = TakeField(fields, ':');
    if (!tracks.empty()) {
        cell.push_back(tracks == "1" ? texts.Text("IDS_KPSCAP_SOUND_SINGLE_TRACK")
                                     : texts.Format("IDS_KPSCAP_SOUND_UPTO_TRACKS", {Shown(tracks)}));
    }
    std::string sampling = TakeField(fields, ':');
    // Each sampling item is digits, then letters, then the rest: "44100S16" gives the rate 44100,
    // the mode S and the rest "16".
    while (!sampling.empty()) {
        const std::string item = TakeField(sampling, ';');
        size_t at = 0;
        while (at < item.size() && IsDigit(item[at]))
            ++at;
        const std::string rate = item.substr(0, at);
        const size_t modeStart = at;
        while (at < item.size() && !IsDigit(item[at]))
            ++at;
        const std::string mode = item.substr(modeStart, at - modeStart);
        const std::string rest = item.substr(at);
        const std::string modeText = mode == "M"   ? texts.Text("IDS_KPSCAP_SAMPLING_MONO")
                                     : mode == "S" ? texts.Text("IDS_KPSCAP_SAMPLING_STEREO")
                                                   : Shown(Lower(mode));
        cell.push_back(texts.Format("IDS_KPSCAP_SAMPLING", {Shown(rate), modeText, Shown(rest)}));
    }
    // Without properties, one empty line ends a cell that has content, and an empty cell stays
    // empty.
    if (properties.empty()) {
        if (!cell.empty())
            cell.emplace_back();
        return;
    }
    while (!properties.empty()) {
        std::string property = TakeField(properties, ';');
        if (property.starts_with("FREQUENCY=")) {
            // Skips the 10 characters of "FREQUENCY=". The text up to "-" is the low end and the
            // remainder is the high end.
            std::string range = property.substr(10);
            const std::string low = TakeField(range, '-');
            cell.push_back(texts.Format("IDS_KPSCAP_SOUNDS_FREQUENCY_RANGE", {Shown(low), Shown(range)}));
        } else {
            const bool unsupported = property.starts_with("-");
            if (unsupported)
                property.erase(0, 1);
            cell.push_back(Supported(Shown(Lower(property)), unsupported, texts));
        }
    }
}

// Reads one reply line; a missing line is the phone gone silent, an error
// line its code.
std::string ReplyLine(PhoneLink &link) {
    char line[kCapabilityLineRoom];
    if (!link.ReadLine(line, kCapabilityLineRoom, kReplyTimeoutMs))
        throw ProtocolError(ProtocolError::NoReply);
    const std::string text(line);
    PhoneLink::CheckErrorLine(text);
    return text;
}

// The format lines of one answer; throws the ProtocolError of a failure.
std::vector<std::string> AskFormats(PhoneLink &link, const std::string &phoneName) {
    // The order of the steps that follow is fixed: the header with the count, CONNECT, the raw
    // block, then NO CARRIER. Any other line ends the query as UnexpectedReply.
    link.Command("AT+KPSCAP=\"" + link.EncodeName(phoneName) + "\"");

    const auto count = ParseCapabilityHeader(ReplyLine(link));
    if (!count)
        throw ProtocolError(ProtocolError::UnexpectedReply);
    if (ReplyLine(link) != "CONNECT")
        throw ProtocolError(ProtocolError::UnexpectedReply);
    std::string block(static_cast<size_t>(*count), '\0');
    // ReadBytes may return fewer bytes than asked for, so the loop keeps reading until the count
    // is reached. A read that yields nothing is DataStalled.
    for (int64_t got = 0; got < *count;) {
        const int32_t n = link.ReadBytes(reinterpret_cast<uint8_t *>(block.data()) + got,
                                         static_cast<int32_t>(*count - got), kReplyTimeoutMs);
        if (n <= 0)
            throw ProtocolError(ProtocolError::DataStalled);
        got += n;
    }
    if (ReplyLine(link) != "NO CARRIER")
        throw ProtocolError(ProtocolError::UnexpectedReply);
    return SplitFormatLines(block);
}

// These two codes mean the phone stopped answering. CollectCapabilities reports them as the phone
// lost, not as a failed query.
bool PhoneFellSilent(int32_t code) {
    return code == ProtocolError::NoReply || code == ProtocolError::DataStalled;
}

}  // namespace

FormatRow MakeFormatRow(const std::string &line, TransferTexts &texts, const DescribeExtension &describe) {
    std::string fields = line;
    // A line reads "type;properties:size:..." so the first ":" field holds the type name and its
    // properties, split again at ";".
    std::string properties = TakeField(fields, ':');
    const std::string typeName = TakeField(properties, ';');

    FormatRow row;
    row.patterns = Narrow(GetPatternForTypeName(Widen(typeName).c_str()));
    std::string extension = row.patterns;
    // Only the first pattern names the extension: "*.jpg;*.jpeg" gives "jpg", which is worded as
    // "JPG" when describe gives nothing.
    extension = TakeField(extension, ';');
    if (extension.starts_with("*."))
        extension.erase(0, 2);
    std::string description = describe ? describe(extension) : std::string();
    if (description.empty())
        description = texts.Format("IDS_FILE_FORMAT", {Shown(Upper(extension))});
    row.cells.push_back({description, "(" + Shown(row.patterns) + ")"});

    const std::string size = TakeField(fields, ':');
    // An empty size field means the format has no size limit and is shown as the infinity sign.
    // Otherwise the leading number is shown in kilobytes.
    row.cells.push_back({size.empty() ? std::string(kInfinity)
                                      : texts.Format("IDS_KILOBYTES_FORMAT", {LeadingNumber(size)})});

    const int category = GetCategoryOfTypeName(Widen(typeName).c_str(), 14);
    // Category 0 gets two empty cells, which keeps its row as wide as the image and sound rows.
    if (category == 0) {
        row.cells.emplace_back();
        row.cells.emplace_back();
    } else if (category == 1 || category == 2) {
        ImageCells(fields, properties, row, texts);
    } else {
        SoundCells(fields, properties, row, texts);
        // The sounds section is set here so that QueryCapabilities keeps it instead of replacing
        // it with the section of the category that was asked.
        row.section = FormatSection::Sounds;
    }
    return row;
}

int32_t QueryCapabilities(PhoneLink &link, const std::string &phoneName, FormatSection section,
                          CapabilityTables &tables, TransferTexts &texts, const DescribeExtension &describe) {
    std::vector<std::string> formatLines;
    try {
        formatLines = AskFormats(link, phoneName);
    } catch (const ProtocolError &error) {
        // A ProtocolError with code 0 is turned into UnexpectedReply, so that 0 means success to
        // the caller.
        return error.code() != 0 ? error.code() : int32_t{ProtocolError::UnexpectedReply};
    }
    if (formatLines.empty())
        return ProtocolError::UnexpectedReply;
    for (const std::string &formatLine : formatLines) {
        FormatRow row = MakeFormatRow(formatLine, texts, describe);
        if (row.section != FormatSection::Sounds)
            row.section = section;
        std::vector<FormatRow> &table = row.section == FormatSection::Sounds     ? tables.sounds
                                        : row.section == FormatSection::Pictures ? tables.pictures
                                                                                 : tables.other;
        // The patterns of every row are added, even when the row itself is a duplicate and is
        // dropped below.
        tables.patterns += row.patterns + ";";
        // This depends on FormatRow equality, so a format the phone lists under two categories
        // appears once per table.
        if (std::find(table.begin(), table.end(), row) == table.end())
            table.push_back(std::move(row));
    }
    return 0;
}

CapabilityReport CollectCapabilities(PhoneConnection &connection, uint64_t generation, TransferTexts &texts,
                                     const DescribeExtension &describe,
                                     const std::function<bool()> &stillWanted) {
    using Status = CapabilityReport::Status;
    // Builds a new report, so the tables gathered before an early end are not returned.
    const auto ended = [](Status status, int32_t code = 0) {
        CapabilityReport report;
        report.status = status;
        report.errorCode = code;
        return report;
    };
    CapabilityReport report;
    for (int number = kFirstCategory; number <= kLastCategory; ++number) {
        const ObjectCategory *category = GetObjectCategory(number);
        if (category->isFormat)
            continue;
        // Only categories whose bit is set in the connection's mask are asked. The others still
        // pass the stillWanted check below.
        if (connection.categoryMask() & (1u << number)) {
            OperationLock lock(connection, generation);
            // The lock may have taken long to come (the dialog closing, another
            // phone): ask again before talking to the phone.
            if (!lock.phoneThere())
                return connection.connected() ? ended(Status::NotWanted) : ended(Status::PhoneLost);
            // This is checked after the lock is granted because the wait for it may outlast the
            // caller's interest.
            if (stillWanted && !stillWanted())
                return ended(Status::NotWanted);
            // Category 1 goes to the pictures table. Other non-sound rows go to the other table.
            const FormatSection section = number == 1 ? FormatSection::Pictures : FormatSection::Other;
            // Only the category's first phone name is asked.
            if (const int32_t code = QueryCapabilities(lock.link(), Narrow(category->phoneNames[0]), section,
                                                       report.tables, texts, describe);
                code != 0)
                return ended(PhoneFellSilent(code) ? Status::PhoneLost : Status::QueryFailed, code);
        }
        if (stillWanted && !stillWanted())
            return ended(Status::NotWanted);
    }
    return report;
}

}  // namespace phonora
