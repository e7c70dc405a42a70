/*
 * Splits and joins slash-separated paths as plain strings, without touching the disk. The two
 * extension functions share one helper, which accepts a dot only inside the last part of the path.
 */
#include "base/PathParts.h"

namespace phonora {
namespace {

// The position of the dot that begins the file name's extension, or npos.
size_t ExtensionDot(const std::string &path) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    // In "a/b.c/d" the dot is at 3 and the name starts at 6, so there is no extension. In
    // ".profile" the dot sits exactly at the start, so there is none either.
    return dot == std::string::npos || dot <= start ? std::string::npos : dot;
}

}  // namespace

std::string FolderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
std::string FileNameOf(const std::string &path) { return path.substr(path.rfind('/') + 1); }

std::string JoinPath(const std::string &folder, const std::string &name) {
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string ExtensionOf(const std::string &path) {
    const size_t dot = ExtensionDot(path);
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

std::string WithoutExtension(const std::string &path) {
    const size_t dot = ExtensionDot(path);
    return dot == std::string::npos ? path : path.substr(0, dot);
}

}  // namespace phonora
