// The parts of a path: one rule for every front end, dot-files included.

#include "base/PathParts.h"

#include <gtest/gtest.h>

#include <string>

namespace phonora {
namespace {

TEST(PathParts, FolderNameAndExtension) {
    const struct {
        std::string path, folder, name, extension, without;
    } cases[] = {
        {"/a/b.jpg", "/a", "b.jpg", "jpg", "/a/b"},
        {"b.JPG", ".", "b.JPG", "JPG", "b"},
        {"/b", "/", "b", "", "/b"},
        {"a.tar.gz", ".", "a.tar.gz", "gz", "a.tar"},
        {"/x/.profile", "/x", ".profile", "", "/x/.profile"},  // a dot-file has no extension
        {"..jpg", ".", "..jpg", "jpg", "."},
        {"a.", ".", "a.", "", "a"},
        {"/d.e/f", "/d.e", "f", "", "/d.e/f"},  // a dot in a folder does not count
        {"/d/", "/d", "", "", "/d/"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
        EXPECT_EQ(FileNameOf(c.path), c.name) << c.path;
        EXPECT_EQ(ExtensionOf(c.path), c.extension) << c.path;
        EXPECT_EQ(WithoutExtension(c.path), c.without) << c.path;
    }
    EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
    EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
    EXPECT_EQ(JoinPath("", "b"), "b");
}

}  // namespace
}  // namespace phonora
