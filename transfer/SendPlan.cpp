#include "transfer/SendPlan.h"

#include "base/PathParts.h"
#include "types/ObjectTypes.h"

#include <cctype>
#include <filesystem>
#include <system_error>

namespace phonora {
namespace {

std::string Narrow(const std::wstring &text) {
    std::string out;
    for (wchar_t c : text)
        out += static_cast<char>(c);
    return out;
}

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
        for (const std::string &p : {lower, upper})
            if ((";" + out + ";").find(";" + p + ";") == std::string::npos)
                out += (out.empty() ? "" : ";") + p;
    }
    return out;
}

std::string CategoryPattern(int category) { return Narrow(GetPatternForCategory(category)); }

}  // namespace

std::vector<FilterEntry> SendFilterEntries(TransferTexts &texts, const std::string &modelName,
                                           const std::string &phonePatterns) {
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
    file.path = error ? path : absolute.lexically_normal().string();
    const std::string name = FileNameOf(file.path);
    file.name = WithoutExtension(name);
    const std::string extension = ExtensionOf(name);
    file.typeId = extension.empty() ? kTypeUnknown : GetTypeIdFromExtension(Widen(extension).c_str());
    return file;
}

std::vector<std::string> AbsolutePaths(const std::vector<std::string> &paths) {
    std::vector<std::string> out;
    for (const std::string &path : paths)
        out.push_back(DescribeSendFile(path).path);
    return out;
}

ItemProvider FileListProvider(std::shared_ptr<const std::vector<std::string>> files) {
    return [files](TransferJob &job, int32_t index, TransferItem &item) -> int32_t {
        if (index == 0)
            return static_cast<int32_t>(files->size());
        if (index < 0 || static_cast<size_t>(index) > files->size())
            return 0;
        const SendFile file = DescribeSendFile((*files)[static_cast<size_t>(index - 1)]);
        if (file.typeId == kTypeUnknown) {
            job.ReportItem(index, static_cast<int32_t>(files->size()),
                           FileNameOf(file.path), TransferPhase::Reading);
            job.messages().ShowError(job.texts().Text("IDS_UNKNOWN_FORMAT"), job.texts().Text("Phonora"));
            return 1;
        }
        item.displayName = file.name;
        item.path = file.path;
        item.typeId = file.typeId;
        return 0;
    };
}

}  // namespace phonora
