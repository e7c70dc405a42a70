// Files written for the user: put in place whole, over a file only with the
// user's yes (keeping its permission bits), never over one that appeared
// meanwhile; part files of killed runs removed, those of live runs kept.

#include "base/LocalFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

namespace phonora {
namespace {

namespace fs = std::filesystem;

class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "phonora-files-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~Folder() { fs::remove_all(path_); }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

std::string Read(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

bool Finish(PartFile &part, const std::string &text) {
    return part.Create() && part.Write(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

std::set<std::string> Names(const fs::path &folder) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(PartFile, ReplacesOnlyWithConsentAndKeepsPermissionBits) {
    Folder dir;
    const fs::path target = dir.path() / "photo.jpg";

    // Nothing there: put in place.
    {
        PartFile part(target.string());
        ASSERT_TRUE(Finish(part, "first"));
        EXPECT_EQ(part.Commit(false), PartFile::Put::Done);
    }
    ::chmod(target.c_str(), 0600);

    // A second run that did not get a yes: the first run's file stays.
    {
        PartFile part(target.string());
        ASSERT_TRUE(Finish(part, "second"));
        EXPECT_EQ(part.Commit(false), PartFile::Put::Exists);
    }
    EXPECT_EQ(Read(target), "first");
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"photo.jpg"}) << "a part file was left";

    // With the user's yes: replaced, and still 0600.
    {
        PartFile part(target.string());
        ASSERT_TRUE(Finish(part, "third"));
        EXPECT_EQ(part.Commit(true), PartFile::Put::Done);
    }
    EXPECT_EQ(Read(target), "third");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(PartFile, ADanglingLinkCountsAsAFile) {
    Folder dir;
    const fs::path link = dir.path() / "gone.jpg";
    fs::create_symlink(dir.path() / "nowhere", link);
    EXPECT_TRUE(PathTaken(link.string()));
    PartFile part(link.string());
    ASSERT_TRUE(Finish(part, "data"));
    EXPECT_EQ(part.Commit(false), PartFile::Put::Exists);
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST(RemoveStaleParts, RemovesThoseOfKilledRunsOnly) {
    Folder dir;
    // A run killed while writing: its part file stays behind, unlocked.
    const pid_t killed = ::fork();
    if (killed == 0) {
        PartFile part((dir.path() / "a.jpg").string());
        Finish(part, "half");
        ::_exit(0);  // no destructor: as after SIGKILL
    }
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);

    // A run still writing holds its part file locked.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t live = ::fork();
    if (live == 0) {
        PartFile part((dir.path() / "b.jpg").string());
        Finish(part, "going");
        char c = 0;
        (void)!::write(ready[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    // Both older than the grace a brand-new part file gets.
    for (const auto &entry : fs::directory_iterator(dir.path())) {
        const timespec old[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
        ::utimensat(AT_FDCWD, entry.path().c_str(), old, 0);
    }
    Write(dir.path() / ".phonora-notours.part", "a user's file of a similar name");
    ASSERT_EQ(Names(dir.path()).size(), 3u);

    EXPECT_EQ(RemoveStaleParts(dir.path().string()), 1);
    EXPECT_EQ(Names(dir.path()).size(), 2u);
    EXPECT_TRUE(fs::exists(dir.path() / ".phonora-notours.part"));
    (void)!::write(done[1], &c, 1);
    ASSERT_EQ(::waitpid(live, &status, 0), live);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        ::close(fd);
}

}  // namespace
}  // namespace phonora
