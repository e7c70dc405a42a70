/*
 * Builds the file dialog's filter and the send items for a batch of files. DescribeSendFile fixes
 * each file's absolute path, stored name and type from its extension. PlanSend then picks one
 * channel for the whole batch and a conversion for each file, taking a file's category from its
 * type when none is given. The two string helpers bridge the wchar_t names of the object-type
 * functions and the byte strings used here.
 */
#include "transfer/SendPlan.h"

#include "base/PathParts.h"
#include "media/VideoConverter.h"
#include "types/ObjectTypes.h"

#include <cctype>
#include <filesystem>
#include <system_error>

namespace phonora {
namespace {

// Keeps the low byte of each wide character, so only characters below 0x100 come through exactly.
std::string Narrow(const std::wstring &text) {
    std::string out;
    for (wchar_t c : text)
        out += static_cast<char>(c);
    return out;
}

// Each byte goes through unsigned char so that bytes of 0x80 and up widen to 0x80..0xFF, not to
// negative values.
std::wstring Widen(const std::string &text) {
    std::wstring out;
    for (char c : text)
        out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return out;
}

// "*.jpg;*.jpeg" -> "*.jpg;*.JPG;*.jpeg;*.JPEG".
std::string BothCases(const std::string &patterns) {
    std::string out;
    size_t start = 0;
    // The <= lets the part after the last ";" be read; empty parts from ";;" or a trailing ";" are
    // skipped.
    while (start <= patterns.size()) {
        size_t end = patterns.find(';', start);
        if (end == std::string::npos)
            end = patterns.size();
        const std::string pattern = patterns.substr(start, end - start);
        start = end + 1;
        if (pattern.empty())
            continue;
        std::string lower = pattern, upper = pattern;
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (char &c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // A pattern without letters, such as "*", has equal cases and is added once; the ";" on
        // both sides keeps "*.jpg" from matching inside "*.jpgx", so "*.gif;*.GIF" stays
        // "*.gif;*.GIF".
        for (const std::string &p : {lower, upper})
            if ((";" + out + ";").find(";" + p + ";") == std::string::npos)
                out += (out.empty() ? "" : ";") + p;
    }
    return out;
}

std::string CategoryPattern(int category) { return Narrow(GetPatternForCategory(category)); }

// The first category of the type's first row; 0 for no known type.
int CategoryOfType(int32_t typeId) {
    const wchar_t *name = GetTypeNameOfId(typeId);
    return name != nullptr ? GetCategoryOfTypeName(name, ~uint32_t{0}) : 0;
}

}  // namespace

std::vector<FilterEntry> SendFilterEntries(TransferTexts &texts, const std::string &modelName,
                                           const std::string &phonePatterns) {
    // Categories 6 and 7 make the vCards and vCalendars entry and are also added to the phone's
    // own entry, where BothCases drops the patterns that both lists give.
    const std::string formats = CategoryPattern(6) + ";" + CategoryPattern(7);
    std::vector<FilterEntry> entries;
    if (!phonePatterns.empty())
        entries.emplace_back(texts.Format("IDS_FORMATS_MOBILE", {modelName}),
                             BothCases(formats + ";" + phonePatterns));
    entries.emplace_back(texts.Text("IDS_FORMATS_ALL"), "*");
    entries.emplace_back(texts.Text("IDS_FORMATS_PICTURES"), BothCases(CategoryPattern(1)));
    entries.emplace_back(texts.Text("IDS_FORMATS_ANIMATIONS"), BothCases(CategoryPattern(2)));
    entries.emplace_back(texts.Text("IDS_FORMATS_SOUNDS"), BothCases(CategoryPattern(3)));
    entries.emplace_back(texts.Text("IDS_FORMATS_VCARDS") + " & " + texts.Text("IDS_FORMATS_VCALENDARS"),
                         BothCases(formats));
    return entries;
}

SendFile DescribeSendFile(const std::string &path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    SendFile file;
    // If the absolute path cannot be made, the path stays as given; lexically_normal removes "."
    // and ".." parts without touching the disk.
    file.path = error ? path : absolute.lexically_normal().string();
    const std::string name = FileNameOf(file.path);
    file.name = WithoutExtension(name);
    const std::string extension = ExtensionOf(name);
    // A file without an extension gets kTypeUnknown without a lookup; category stays 0 for
    // PlanSend to fill.
    file.typeId = extension.empty() ? kTypeUnknown : GetTypeIdFromExtension(Widen(extension).c_str());
    return file;
}

std::vector<std::string> AbsolutePaths(const std::vector<std::string> &paths) {
    std::vector<std::string> out;
    for (const std::string &path : paths)
        out.push_back(DescribeSendFile(path).path);
    return out;
}

std::vector<SendItem> PlanSend(const std::vector<SendFile> &files, SendPurpose purpose) {
    const bool exact = purpose == SendPurpose::ExactCopies;
    // Chosen once for the batch: exact copies always go as object writes, and the download-object
    // channel is used only for a single user file.
    const SendChannel channel =
        !exact && files.size() == 1 ? SendChannel::DownloadObject : SendChannel::ObjectWrite;
    std::vector<SendItem> items;
    items.reserve(files.size());
    for (const SendFile &file : files) {
        SendItem item;
        item.path = file.path;
        item.name = file.name;
        item.typeId = file.typeId;
        item.category = file.category != 0 ? file.category : CategoryOfType(file.typeId);
        item.channel = channel;
        // The WAV conversion applies on either channel, but the MP4 copy only on the
        // download-object channel, so only to a video sent alone; any other file keeps SendItem's
        // default conversion.
        if (exact)
            item.conversion = SendConversion::None;
        else if (file.typeId == kTypeWav)
            item.conversion = SendConversion::PhoneAdpcm;
        else if (channel == SendChannel::DownloadObject && IsVideoFile(file.path))
            item.conversion = SendConversion::Mp4Copy;
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<SendItem> PlanSend(const std::vector<std::string> &paths) {
    std::vector<SendFile> files;
    files.reserve(paths.size());
    for (const std::string &path : paths)
        files.push_back(DescribeSendFile(path));
    return PlanSend(files);
}

}  // namespace phonora
