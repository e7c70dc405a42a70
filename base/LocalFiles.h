// Files the program writes: a fetched object, its PCM copy, a converted
// sound, a turned picture, the settings file. Each is written beside its
// target under a hidden part name, made durable, then put in place in one
// step:
//   - over the target only when the user agreed to replace it, and then the
//     new file keeps the replaced file's permission bits;
//   - otherwise only if nothing is there: a file that appeared meanwhile (a
//     second run into the same folder) is never replaced.
// A part file is locked while its writer lives, so a later run into the same
// folder can tell the part files of a run that was killed from those of a
// run still going, and removes the former (RemoveStaleParts).
//
// Any thread; one PartFile belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace phonora {

// Whether anything stands at `path`, a dangling symbolic link included.
bool PathTaken(const std::string &path);

// The whole file at `path` into `bytes`; false with `error` set when it
// cannot be opened or read, or is not a regular file. `openFlags` are added
// to the open's (O_NOFOLLOW: a symbolic link is not followed).
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> &bytes, int &error, int openFlags = 0);

class PartFile {
public:
    explicit PartFile(std::string target);
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;
    ~PartFile();  // an uncommitted part file is removed

    // Creates and locks the part file (permissions 0666 less the umask).
    // False with errno set on failure.
    bool Create();
    bool Write(const uint8_t *bytes, size_t count);

    enum class Put { Done, Exists, Failed };
    // Flushes the file to the disk and puts it at the target. With
    // `replace`, over whatever is there; otherwise Exists when something
    // is. Failed sets errno. The part file stays (for another attempt)
    // unless Done.
    Put Commit(bool replace);

    // Another target, in the same folder or one on the same file system.
    void Retarget(std::string target);

    // Removes the part file; keeps errno.
    void Discard();

    const std::string &target() const { return target_; }
    const std::string &path() const { return path_; }

private:
    std::string target_;
    std::string path_;
    int fd_ = -1;
};

// Moves the file at `from` to `to` by the rules above: over what is there
// only with `replace` (keeping its permission bits), else Exists when
// something is. Failed sets errno.
PartFile::Put PutInPlace(const std::string &from, const std::string &to, bool replace);

// Removes the part files in `folder` whose writer is gone (killed, or its
// machine restarted), leaving those of live runs. Returns how many.
int RemoveStaleParts(const std::string &folder);

// The start of every part file's name; no finished file's name begins so.
inline constexpr std::string_view kPartPrefix = ".phonora-";

}  // namespace phonora
