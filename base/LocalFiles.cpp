/*
 * Carries out the part-file scheme of LocalFiles.h. PartFile::Create makes a hidden, uniquely
 * named, locked file beside the target, and Write fills it. Commit syncs the file and hands it to
 * PutInPlace, which either renames it over the target or refuses to replace. Discard and the
 * destructor remove an uncommitted part. RemoveStaleParts recognises part names by their exact
 * shape and deletes only those that are old enough and whose lock can be taken. ReadWholeFile is a
 * separate whole-file reader.
 */
#include "base/LocalFiles.h"

#include "base/PathParts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <random>
#include <string_view>

namespace phonora {
namespace {

constexpr std::string_view kPartSuffix = ".part";
constexpr size_t kPartDigits = 16;

// A part name is exactly ".phonora-", 16 lower-case hexadecimal digits and ".part", 30 characters
// in all, which is the form Create's snprintf produces.
bool IsPartName(std::string_view name) {
    if (name.size() != kPartPrefix.size() + kPartDigits + kPartSuffix.size() || !name.starts_with(kPartPrefix) ||
        !name.ends_with(kPartSuffix))
        return false;
    for (const char c : name.substr(kPartPrefix.size(), kPartDigits)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// rename without replacing: the kernel's flag where the file system has it,
// else a hard link (which never replaces) and the part name removed.
int RenameNoReplace(const std::string &from, const std::string &to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only errors meaning the flag is unsupported fall back; EEXIST and every other error is
    // returned as -1 with errno left as it is.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    // link fails with EEXIST when the target exists, so the fallback never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0)
        return -1;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

bool PathTaken(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> &bytes, int &error, int openFlags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | openFlags);
    if (fd < 0) {
        error = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A directory reports EISDIR.
        error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return false;
    }
    // The caller's vector is cleared only once the file is known to be regular; a read error
    // partway leaves what was read so far.
    bytes.clear();
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return true;
}

PartFile::Put PutInPlace(const std::string &from, const std::string &to, bool replace) {
    if (!replace)
        return RenameNoReplace(from, to) == 0 ? PartFile::Put::Done
               : errno == EEXIST               ? PartFile::Put::Exists
                                               : PartFile::Put::Failed;
    struct stat old {};
    // Before a replacing rename, the part takes the old file's permission bits (07777 keeps the
    // set-id and sticky bits and drops the file type); an absent or non-regular target leaves the
    // part's own bits.
    if (::lstat(to.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::chmod(from.c_str(), old.st_mode & 07777) != 0)
        return PartFile::Put::Failed;
    return ::rename(from.c_str(), to.c_str()) == 0 ? PartFile::Put::Done : PartFile::Put::Failed;
}

PartFile::PartFile(std::string target) : target_(std::move(target)) {}

PartFile::~PartFile() { Discard(); }

bool PartFile::Create() {
    // Each thread seeds its own generator once, so threads share no generator state.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string folder = FolderOf(target_);
    // Up to 100 names are tried; only a name collision (EEXIST) tries again, and any other error
    // stops at once. O_EXCL with O_NOFOLLOW never opens an existing file or link.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, "/.phonora-%016llx.part", static_cast<unsigned long long>(random()));
        path_ = folder + name;
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ >= 0) {
            // Held until the file is in place or removed: the mark of a live writer.
            ::flock(fd_, LOCK_EX | LOCK_NB);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    path_.clear();
    return false;
}

bool PartFile::Write(const uint8_t *bytes, size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd_, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // A write that takes nothing from a nonzero count is reported as ENOSPC rather than
        // looping forever.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

PartFile::Put PartFile::Commit(bool replace) {
    if (fd_ < 0 || path_.empty()) {
        errno = EBADF;
        return Put::Failed;
    }
    // Written out before it takes the target's place: a full disk shows
    // here at the latest, never as a short file under the user's name.
    if (::fsync(fd_) != 0)
        return Put::Failed;
    const Put put = PutInPlace(path_, target_, replace);
    // On Exists or Failed, the descriptor and path are kept, so the caller can Retarget and Commit
    // again, or Discard.
    if (put != Put::Done)
        return put;
    path_.clear();
    ::close(fd_);  // synced above: nothing left to report
    fd_ = -1;
    return Put::Done;
}

void PartFile::Retarget(std::string target) { target_ = std::move(target); }

void PartFile::Discard() {
    // unlink and close may change errno, and Discard runs after failures whose errno the caller
    // still reads.
    const int error = errno;
    if (!path_.empty())
        ::unlink(path_.c_str());
    path_.clear();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    errno = error;
}

int RemoveStaleParts(const std::string &folder) {
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    int removed = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (!IsPartName(entry->d_name))
            continue;
        // O_NONBLOCK keeps a FIFO under a part name from blocking the open; O_NOFOLLOW refuses a
        // link.
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st {};
        // A writer locks its part file right after making it; one that is
        // unlocked and not brand new has no writer any more.
        const bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                           ::time(nullptr) - st.st_mtime >= 2 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (stale && ::unlinkat(dirFd, entry->d_name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

}  // namespace phonora
