// The parts of a path, as every part of the program takes them apart. Paths
// are bytes with "/" between folders; nothing here looks at the disk.
//
// The extension of a file name is what follows its last dot, unless that dot
// is the name's first character: ".profile" has none, "a.tar.gz" has "gz",
// "a." has an empty one (and "a" without it). A dot in a folder's name never
// counts.
#pragma once

#include <string>

namespace phonora {

// The folder of a path ("." for a bare name, "/" for a name at the root).
std::string FolderOf(const std::string &path);

// The last part of a path: the file's name without its folder.
std::string FileNameOf(const std::string &path);

// `name` in `folder`; `name` alone when the folder is empty.
std::string JoinPath(const std::string &folder, const std::string &name);

// The extension of the path's file name, without its dot; "" when it has none.
std::string ExtensionOf(const std::string &path);

// The path without the dot and extension of its file name.
std::string WithoutExtension(const std::string &path);

}  // namespace phonora
