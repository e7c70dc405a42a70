#include "transfer/Capabilities.h"

#include "types/ObjectTypes.h"
#include "protocol/AtChannel.h"
#include "protocol/CapabilityReply.h"
#include "transfer/PhoneNames.h"

#include <cctype>
#include <vector>

namespace phonora {
namespace {

constexpr int64_t kReplyTimeoutMs = 3000;
constexpr int32_t kLineRoom = 256;

std::string Escape(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A phone text for the page: the phone's 8-bit set, escaped.
std::string Shown(const std::string &phoneText) { return Escape(Utf8FromPhoneText(phoneText)); }

std::wstring Widen(const std::string &text) {
    std::wstring out;
    for (char c : text)
        out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return out;
}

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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Supported(const std::string &property, bool unsupported, TransferTexts &texts) {
    return texts.Format(unsupported ? "IDS_KPSCAP_PROPERTY_UNSUPPORTED" : "IDS_KPSCAP_PROPERTY_SUPPORTED",
                        {property});
}

void ImageCells(std::string &fields, std::string properties, std::string &row, TransferTexts &texts) {
    const int64_t width = LeadingNumber(TakeField(fields, ':'));
    const int64_t height = LeadingNumber(TakeField(fields, ':'));
    if (width > 65536 || height > 65536)
        row += texts.Text("IDS_KPSCAP_DIMENSIONS_UNLIMITED");
    else
        row += texts.Format("IDS_KPSCAP_DIMENSIONS_UPTO", {width, height});
    row += "</td><td>";

    // The colour field is the rest of the line: its ";" are list separators.
    const std::string colours = TakeField(fields, ':');
    if (colours == "1") {
        row += texts.Text("IDS_KPSCAP_COLORS_BWONLY");
    } else if (colours.size() > 32) {
        row += Shown(colours);
    } else if (!colours.empty()) {
        std::string list = colours, joined;
        const std::string separator = texts.Text("IDS_KPSCAP_COLORS_SEPARATOR");
        for (bool first = true; !list.empty() || first; first = false) {
            if (!first)
                joined += separator;
            joined += TakeField(list, ';');
        }
        row += texts.Format("IDS_KPSCAP_COLORS_AVAILABLE", {Shown(joined)});
    }

    while (!properties.empty()) {
        std::string property = TakeField(properties, ';');
        row += "<br>";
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
        row += Supported(text, unsupported, texts);
    }
}

void SoundCells(std::string &fields, std::string properties, std::string &row, TransferTexts &texts) {
    const std::string tracks = TakeField(fields, ':');
    if (!tracks.empty()) {
        row += tracks == "1" ? texts.Text("IDS_KPSCAP_SOUND_SINGLE_TRACK")
                             : texts.Format("IDS_KPSCAP_SOUND_UPTO_TRACKS", {Shown(tracks)});
        row += "<br>";
    }
    std::string sampling = TakeField(fields, ':');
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
        row += texts.Format("IDS_KPSCAP_SAMPLING", {Shown(rate), modeText, Shown(rest)});
        row += "<br>";
    }
    if (properties.empty())
        return;
    while (!properties.empty()) {
        std::string property = TakeField(properties, ';');
        if (property.starts_with("FREQUENCY=")) {
            std::string range = property.substr(10);
            const std::string low = TakeField(range, '-');
            row += texts.Format("IDS_KPSCAP_SOUNDS_FREQUENCY_RANGE", {Shown(low), Shown(range)});
        } else {
            const bool unsupported = property.starts_with("-");
            if (unsupported)
                property.erase(0, 1);
            row += Supported(Shown(Lower(property)), unsupported, texts);
        }
        row += "<br>";
    }
    row.erase(row.size() - 4);  // the last "<br>"
}

}  // namespace

FormatRow MakeFormatRow(const std::string &line, TransferTexts &texts, const DescribeExtension &describe) {
    std::string fields = line;
    std::string properties = TakeField(fields, ':');
    const std::string typeName = TakeField(properties, ';');

    FormatRow result;
    result.patterns = Narrow(GetPatternForTypeName(Widen(typeName).c_str()));
    std::string extension = result.patterns;
    extension = TakeField(extension, ';');
    if (extension.starts_with("*."))
        extension.erase(0, 2);
    std::string description = describe ? describe(extension) : std::string();
    description = description.empty() ? texts.Format("IDS_FILE_FORMAT", {Shown(Upper(extension))})
                                      : Escape(description);

    std::string &row = result.html;
    row = "<tr><td>" + description + "<br>(" + Shown(result.patterns) + ")</td><td>";
    const std::string size = TakeField(fields, ':');
    row +=
        size.empty() ? std::string("&#x221E;") : texts.Format("IDS_KILOBYTES_FORMAT", {LeadingNumber(size)});
    row += "</td><td>";

    const int category = GetCategoryOfTypeName(Widen(typeName).c_str(), 14);
    if (category == 0) {
        row += "&nbsp;</td><td>&nbsp;";
    } else if (category == 1 || category == 2) {
        ImageCells(fields, properties, row, texts);
    } else {
        SoundCells(fields, properties, row, texts);
        result.sound = true;
    }
    if (row.ends_with("<td>"))
        row += "&nbsp;";
    row += "</td></tr>";
    return result;
}

bool QueryCapabilities(const std::string &phoneName, std::string &rows, std::string &soundRows,
                       std::string &patterns, TransferTexts &texts, const DescribeExtension &describe) {
    AtChannel &channel = AtChannel::Instance();
    channel.Clear();
    channel.SendCommand("AT+KPSCAP=\"" + channel.EncodeName(phoneName) + "\"");

    char line[kLineRoom];
    if (!channel.ReadLine(line, kLineRoom, kReplyTimeoutMs))
        return false;
    const auto count = ParseCapabilityHeader(line);
    if (!count)
        return false;
    if (!channel.ReadLine(line, kLineRoom, kReplyTimeoutMs) || std::string_view(line) != "CONNECT")
        return false;
    std::string block(static_cast<size_t>(*count), '\0');
    for (int64_t got = 0; got < *count;) {
        const int32_t n = channel.ReadBytes(reinterpret_cast<uint8_t *>(block.data()) + got,
                                            static_cast<int32_t>(*count - got), kReplyTimeoutMs);
        if (n <= 0)
            return false;
        got += n;
    }
    if (!channel.ReadLine(line, kLineRoom, kReplyTimeoutMs) || std::string_view(line) != "NO CARRIER")
        return false;

    bool made = false;
    for (const std::string &formatLine : SplitFormatLines(block)) {
        const FormatRow row = MakeFormatRow(formatLine, texts, describe);
        std::string &table = row.sound ? soundRows : rows;
        if (table.find(row.html) == std::string::npos)
            table += row.html;
        patterns += row.patterns + ";";
        made = true;
    }
    return made;
}

std::optional<CapabilityTables> CollectCapabilities(PhoneConnection &connection, uint64_t generation,
                                                    TransferTexts &texts, const DescribeExtension &describe,
                                                    const std::function<bool()> &stillWanted) {
    CapabilityTables tables;
    std::string others;
    for (int number = kFirstCategory; number <= kLastCategory; ++number) {
        const ObjectCategory *category = GetObjectCategory(number);
        if (category->isFormat)
            continue;
        if (connection.categoryMask() & (1u << number)) {
            OperationLock lock(connection, generation);
            // The lock may have taken long to come (the dialog closing, another
            // phone): ask again before talking to the phone.
            if (!lock.phoneThere() || (stillWanted && !stillWanted()))
                return std::nullopt;
            if (!QueryCapabilities(Narrow(category->phoneNames[0]), others, tables.soundRows, tables.patterns,
                                   texts, describe))
                return std::nullopt;
        }
        if (stillWanted && !stillWanted())
            return std::nullopt;
        if (number == 1)
            tables.pictureRows = std::exchange(others, std::string());
    }
    tables.otherRows = others;
    return tables;
}

}  // namespace phonora
