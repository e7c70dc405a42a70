/*
 * Finds the data folder in the order DataFolder.h gives: the environment override, then
 * share/phonora beside the program's bin folder (found through /proc/self/exe), then the prefix
 * fixed by the build.
 */
#include "base/DataFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#ifndef PHONORA_INSTALLED_DATADIR
#error "PHONORA_INSTALLED_DATADIR must be defined by the build"
#endif

namespace phonora {
namespace {

bool IsFolder(const std::string &path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ProgramFile() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // A failing readlink (n is -1) gives an empty path, and the caller then falls through to the
    // configured prefix.
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::string DataFolder() {
    if (const char *env = std::getenv("PHONORA_DATA_DIR"); env != nullptr && IsFolder(env)) {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(env, error);
        // When absolute() fails, the variable is used as given; trailing slashes are then trimmed,
        // keeping a lone "/", so "data//" run from /home/u becomes "/home/u/data".
        std::string folder = error ? std::string(env) : absolute.lexically_normal().string();
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        return folder;
    }
    // <prefix>/bin/program -> <prefix>/share/phonora
    const std::string program = ProgramFile();
    const size_t slash = program.rfind('/');
    // slash > 0 rules out a program file at the root; "/usr/bin/voxa" gives "/usr/share/phonora",
    // and "/bin/voxa" gives "/share/phonora" because bin's last slash is at 0.
    if (slash != std::string::npos && slash > 0) {
        const std::string bin = program.substr(0, slash);
        const std::string beside = bin.substr(0, bin.rfind('/')) + "/share/phonora";
        if (IsFolder(beside))
            return beside;
    }
    return PHONORA_INSTALLED_DATADIR;
}

}  // namespace phonora
