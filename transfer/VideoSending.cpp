#include "transfer/VideoSending.h"

#include <algorithm>
#include <cctype>

namespace phonora {

bool IsVideoFile(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const char *const kVideo[] = {"avi", "rm", "mkv", "ogm", "mpg", "mpeg", "mov", "wmv", "asf"};
    return std::any_of(std::begin(kVideo), std::end(kVideo), [&](const char *v) { return extension == v; });
}

bool ConvertVideoForSending(TransferJob &job, PhoneConnection & /*connection*/) {
    if (!IsVideoFile(job.location))
        return true;
    // No video conversion yet: refused like a file of unknown kind.
    job.messages().ShowError(job.texts().Text("IDS_UNKNOWN_FORMAT"), job.texts().Text("Phonora"));
    return false;
}

}  // namespace phonora
