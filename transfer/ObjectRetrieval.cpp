#include "transfer/ObjectRetrieval.h"

#include "VLNDetect.h"
#include "media/SoundConversion.h"
#include "types/ObjectTypes.h"
#include "protocol/AtChannel.h"
#include "protocol/ObjectData.h"
#include "protocol/ProtocolError.h"
#include "protocol/ProtocolMessages.h"
#include "transfer/TransferErrors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

namespace phonora {
namespace {

constexpr int32_t kPieceBytes = 4096;
constexpr std::string_view kClosing = "\r\nNO CARRIER\r\n";

[[noreturn]] void Raise(int32_t code) { throw ProtocolError(code); }

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Repeats a system call on a local file while it fails and the user asks for
// a retry. True when it worked, false when the user chose to go on without it.
// Abort ends the operation; the report was its message.
template <typename Call>
bool Retried(TransferJob &job, const std::string &what, Call call) {
    for (;;) {
        if (call())
            return true;
        switch (job.messages().ReportUnexpectedError(what, errno)) {
        case ReportAnswer::Retry:
            continue;
        case ReportAnswer::Ignore:
            return false;
        case ReportAnswer::Abort:
            Raise(ProtocolError::Cancelled);
        }
    }
}

bool Exists(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string FolderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where the extension of the file name part begins (its dot), or npos. A name
// that only begins with a dot has none.
size_t ExtensionDot(const std::string &path) {
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    return dot != std::string::npos && dot > nameStart ? dot : std::string::npos;
}

std::string WithoutExtension(const std::string &path) {
    const size_t dot = ExtensionDot(path);
    return dot == std::string::npos ? path : path.substr(0, dot);
}

bool SameLetters(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// A file written beside its target under a hidden name, renamed over the
// target by Commit; removed when it is given up.
class PartFile {
public:
    explicit PartFile(std::string target) : target_(std::move(target)) {}
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;
    ~PartFile() { Discard(); }

    // Creates the hidden file (permissions 0666 less the umask); errno is
    // set on failure.
    bool Create() {
        static thread_local std::mt19937_64 random{std::random_device{}()};
        const std::string folder = FolderOf(target_);
        for (int attempt = 0; attempt < 100; ++attempt) {
            char name[40];
            std::snprintf(name, sizeof name, "/.phonora-%016llx.part",
                          static_cast<unsigned long long>(random()));
            path_ = folder + name;
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0)
                return true;
            if (errno != EEXIST)
                break;
        }
        path_.clear();
        return false;
    }

    bool Write(const uint8_t *bytes, size_t count) {
        while (count > 0) {
            const ssize_t n = ::write(fd_, bytes, count);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes += n;
            count -= static_cast<size_t>(n);
        }
        return true;
    }

    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

    // Replaces the target with the finished file, in one step.
    bool Commit() {
        if (::rename(path_.c_str(), target_.c_str()) != 0)
            return false;
        path_.clear();
        return true;
    }

    // Keeps errno: a failure being reported is the caller's, not the clean-up's.
    void Discard() {
        const int error = errno;
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        if (!path_.empty())
            ::unlink(path_.c_str());
        path_.clear();
        errno = error;
    }

    const std::string &target() const { return target_; }

private:
    std::string target_;
    std::string path_;
    int fd_ = -1;
};

// Writes a PCM copy at `path` through the overwrite step: asked when a file
// is there (unless yes to all), written beside it and renamed over it whole.
void WriteCopy(TransferJob &job, std::string path, const std::vector<uint8_t> &data, bool &yesToAll) {
    if (!yesToAll && Exists(path)) {
        const OverwriteReply reply = job.questions().AskOverwrite(path);
        switch (reply.answer) {
        case OverwriteAnswer::Yes:
            break;
        case OverwriteAnswer::YesToAll:
            yesToAll = true;
            break;
        case OverwriteAnswer::No:
            return;
        case OverwriteAnswer::Cancel:
            Raise(ProtocolError::Cancelled);
        case OverwriteAnswer::Rename:
            if (reply.newPath.empty())
                return;
            path = reply.newPath;
            break;
        }
    }
    // One attempt writes, closes and renames; a retry starts it over.
    Retried(job, "write " + path, [&] {
        PartFile copy(path);
        if (!copy.Create() || !copy.Write(data.data(), data.size()))
            return false;
        if (!copy.Close())
            return false;
        return copy.Commit();
    });
}

// The whole saved file. `strict` (the phone-ADPCM check): a file that cannot
// be opened, is empty or reads short raises; otherwise (the AMR copy) those
// give nothing.
std::optional<std::vector<uint8_t>> ReadSavedFile(TransferJob &job, const std::string &path, bool strict) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (strict)
            Raise(ProtocolError::CannotOpenFile);
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }  // read only: nothing is lost if closing fails
    } closer{fd};
    struct stat st;
    if (!Retried(job, "fstat " + path, [&] { return ::fstat(fd, &st) == 0; }))
        Raise(ProtocolError::CannotReadFile);
    if (st.st_size == 0) {
        if (strict)
            Raise(ProtocolError::EmptyFile);
        return std::nullopt;
    }
    std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
    size_t have = 0;
    const bool read = Retried(job, "read " + path, [&] {
        have = 0;
        while (have < data.size()) {
            const ssize_t n = ::pread(fd, data.data() + have, data.size() - have, static_cast<off_t>(have));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                break;
            have += static_cast<size_t>(n);
        }
        return true;
    });
    if (!read || have < data.size()) {
        if (strict)
            Raise(ProtocolError::CannotReadFile);
        return std::nullopt;
    }
    return data;
}

void AdpcmCopy(TransferJob &job, const std::string &path, bool &yesToAll) {
    const auto data = ReadSavedFile(job, path, true);
    if (ReadWavFormatTag(*data) != kPhoneAdpcmFormatTag)
        return;
    if (!job.ShouldConvert(Conversion::AdpcmToPcm,
                           job.texts().Format("IDS_CONVERT_TO_PCM", {std::string("ADPCM")})))
        return;
    const std::vector<uint8_t> pcm = ConvertWavToPcmWav(*data);
    if (!pcm.empty())
        WriteCopy(job, WithoutExtension(path) + " (PCM).wav", pcm, yesToAll);
}

void AmrCopy(TransferJob &job, const std::string &path, bool ask, bool &yesToAll) {
    if (ask && !job.ShouldConvert(Conversion::AmrToPcm,
                                  job.texts().Format("IDS_CONVERT_TO_PCM", {std::string("AMR")})))
        return;
    const auto data = ReadSavedFile(job, path, false);
    if (!data)
        return;
    const std::vector<uint8_t> pcm = ConvertAmrToPcmWav(*data);
    if (!pcm.empty())
        WriteCopy(job, WithoutExtension(path) + ".wav", pcm, yesToAll);
}

// After an object was saved: the copies and the retyping by content.
void PostProcess(TransferJob &job, std::string path, int32_t typeId, std::string_view head,
                 int64_t contentLength, bool &yesToAll) {
    if (typeId == kTypeWav)
        AdpcmCopy(job, path, yesToAll);
    bool askAmr = true;
    if (contentLength >= 10) {
        static constexpr std::string_view kJfif("\xFF\xD8\xFF\xE0\x00\x10\x4A\x46\x49\x46", 10);
        if ((typeId == kTypeWav || typeId == kTypeImel) && head.starts_with("#!AMR\n")) {
            if (!RetypeSavedFile(path, kTypeAmr, yesToAll, job))
                return;
            // A sound listed as WAV was meant to be played: its copy comes
            // without a question.
            askAmr = typeId == kTypeImel;
            typeId = kTypeAmr;
        } else if (typeId == kTypeWbmp) {
            if (head.starts_with(kJfif))
                RetypeSavedFile(path, kTypeJpeg, yesToAll, job);
            else if (head.starts_with("BM"))
                RetypeSavedFile(path, kTypeBmp, yesToAll, job);
            return;
        }
    }
    if (typeId == kTypeAmr)
        AmrCopy(job, path, askAmr, yesToAll);
}

// Takes the phone out of data mode after a failure while it may be sending:
// DTR dropped, the line's pending input and the ring emptied, DTR raised, then
// the phone's "NO CARRIER" (and one more line) read and dropped. Object bytes
// the engine had already taken from the line may still arrive after the
// purge, so lines are read until "NO CARRIER" comes or 2000 ms have passed;
// otherwise that "NO CARRIER" would be taken as the answer to the next command.
void LeaveDataMode(PhoneConnection &connection) {
    AtChannel &channel = AtChannel::Instance();
    const VLNPort port = connection.portHandle();
    Comm_ChangeDTR(port, 0);
    Pause(500);
    Comm_PurgeRX(port);
    channel.Clear();
    Comm_ChangeDTR(port, 1);
    char line[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0 || !channel.ReadLine(line, sizeof line, left))
            return;
        if (std::string_view(line) == "NO CARRIER")
            break;
    }
    channel.ReadLine(line, sizeof line, 2000);
}

// The object's data after "CONNECT": written to `part`, its first bytes kept
// in `head`; returns the content's length.
int64_t ReceiveData(TransferJob &job, PartFile &part, int64_t size, bool framed, std::string &head) {
    uint8_t buffer[kPieceBytes];
    int64_t received = 0;
    auto save = [&](std::span<const uint8_t> bytes) {
        if (head.size() < 10)
            head.append(reinterpret_cast<const char *>(bytes.data()),
                        std::min<size_t>(10 - head.size(), bytes.size()));
        if (!part.Write(bytes.data(), bytes.size()))
            Raise(ProtocolError::CannotOpenFile);
    };
    if (!framed) {
        while (received < size) {
            const auto count = static_cast<int32_t>(std::min<int64_t>(size - received, kPieceBytes));
            ReadObjectData(buffer, count, received, size, job);
            save({buffer, static_cast<size_t>(count)});
        }
        return size;
    }
    FramedObjectReader reader(size);
    if (reader.status() == FramedObjectReader::Status::Invalid)
        Raise(ProtocolError::InvalidFormat);
    while (received < size) {
        const auto count = static_cast<int32_t>(std::min<int64_t>(size - received, kPieceBytes));
        ReadObjectData(buffer, count, received, size, job);
        const FramedObjectReader::Piece piece = reader.Feed({buffer, static_cast<size_t>(count)});
        if (piece.status == FramedObjectReader::Status::Invalid)
            Raise(ProtocolError::InvalidFormat);
        save(piece.content);
    }
    return reader.contentLength();
}

// One item: asked for, received beside its destination, renamed over it when
// whole, then post-processed.
void RetrieveItem(TransferJob &job, PhoneConnection &connection, const TransferItem &item, bool &yesToAll) {
    AtChannel &channel = AtChannel::Instance();
    TransferProgress &progress = job.progress();
    PartFile part(item.path);
    if (!part.Create())
        Raise(ProtocolError::CannotOpenFile);

    progress.SetStatusLine(job.texts().Text("IDS_TRANSFERT_ASK"));
    channel.SendCommand("AT+KPSR=\"" + item.objectName + "\"");
    char line[4096];
    if (!channel.ReadLine(line, sizeof line, 10000))
        Raise(ProtocolError::NoReply);
    const std::optional<int64_t> announced = ParseReadReplyLine(line);
    if (!announced) {
        AtChannel::CheckErrorLine(line);
        Raise(ProtocolError::UnexpectedReply);
    }

    // From here on the phone may be streaming: whatever goes wrong before the
    // closing sequence has been read takes it out of data mode first.
    std::string head;
    int64_t contentLength = 0;
    try {
        if (job.cancelled())
            Raise(ProtocolError::Cancelled);
        if (!IsObjectSize(*announced))
            Raise(ProtocolError::UnexpectedReply);
        const int64_t size = *announced;
        progress.SetRange(size);
        channel.WaitFor("CONNECT", 2000);
        progress.SetStatusLine(job.texts().Text("IDS_TRANSFERT_RECV"));
        const bool framed = connection.protocolVersion() >= 201 && job.kind != 2;
        contentLength = ReceiveData(job, part, size, framed, head);
        if (job.cancelled())
            Raise(ProtocolError::Cancelled);
        char closing[kClosing.size()];
        const int32_t got = channel.ReadBytes(reinterpret_cast<uint8_t *>(closing), sizeof closing, 5000);
        if (got == 0)
            Raise(ProtocolError::NoReply);
        if (std::string_view(closing, static_cast<size_t>(got)) != kClosing)
            Raise(ProtocolError::UnexpectedReply);
    } catch (const ProtocolError &) {
        LeaveDataMode(connection);
        throw;
    }

    progress.SetStatusLine(job.texts().Text("IDS_TRANSFERT_CLOSING"));
    if (!part.Close() || !part.Commit())
        Raise(ProtocolError::CannotOpenFile);
    PostProcess(job, item.path, item.typeId, head, contentLength, yesToAll);
}

}  // namespace

int32_t SingleObjectProvider(TransferJob &job, int32_t index, TransferItem &item) {
    if (index == 0)
        return 1;
    if (index == 1) {
        item.displayName = job.fileName;
        item.path = job.location.empty() || job.location.ends_with('/') ? job.location + job.fileName
                                                                        : job.location + "/" + job.fileName;
        item.objectName = job.objectName;
        item.typeId = job.typeId;
    }
    return 0;
}

void ReadObjectData(uint8_t *buffer, int32_t count, int64_t &received, int64_t size, TransferJob &job) {
    AtChannel &channel = AtChannel::Instance();
    TransferTexts &texts = job.texts();
    const std::string total = texts.Format("IDS_KILOBYTES_FORMAT", {(size + 1023) / 1024});
    while (count > 0) {
        const int32_t got = channel.ReadBytes(buffer, count, 3000);
        if (got == 0)
            Raise(ProtocolError::DataStalled);
        if (job.cancelled())
            Raise(ProtocolError::Cancelled);
        const std::string before = texts.Format("IDS_KILOBYTES_FORMAT", {(received + 1023) / 1024});
        const std::string amount = texts.Format("IDS_AMOUNT_RECEIVED", {before, total});
        received += got;
        job.progress().SetPosition(received);
        job.progress().SetInfoLine(amount);
        buffer += got;
        count -= got;
        if (channel.receiveOverflow == 1)
            Raise(ProtocolError::ReceiveOverflow);
    }
}

bool RetypeSavedFile(std::string &path, int32_t typeId, bool &yesToAll, TransferJob &job) {
    const wchar_t *wide = GetExtensionOfId(typeId);
    if (!wide)
        return false;
    std::string extension;
    for (; *wide; ++wide)
        extension += static_cast<char>(*wide);  // the table's extensions are ASCII
    const size_t dot = ExtensionDot(path);
    // Already named for what it is (saved as "ring.amr"): nothing to rename.
    if (dot != std::string::npos && SameLetters(std::string_view(path).substr(dot + 1), extension))
        return true;
    std::string newPath = WithoutExtension(path) + "." + extension;
    if (!yesToAll && Exists(newPath)) {
        const OverwriteReply reply = job.questions().AskOverwrite(newPath);
        switch (reply.answer) {
        case OverwriteAnswer::Yes:
            break;
        case OverwriteAnswer::YesToAll:
            yesToAll = true;
            break;
        case OverwriteAnswer::No:
            ::unlink(path.c_str());
            return false;
        case OverwriteAnswer::Cancel:
            ::unlink(path.c_str());
            Raise(ProtocolError::Cancelled);
        case OverwriteAnswer::Rename:
            if (reply.newPath.empty()) {
                ::unlink(path.c_str());
                return false;
            }
            newPath = reply.newPath;
            break;
        }
    }
    if (newPath == path)
        return true;
    if (!Retried(job, "rename " + path + " -> " + newPath,
                 [&] { return ::rename(path.c_str(), newPath.c_str()) == 0; }))
        return false;
    path = newPath;
    return true;
}

bool RetrieveObjects(TransferJob &job, PhoneConnection &connection) {
    objectNotFound = 0;
    if (!job.itemProvider)
        job.itemProvider = SingleObjectProvider;
    AtChannel &channel = AtChannel::Instance();
    channel.Clear();
    channel.receiveOverflow = 0;
    TransferProgress &progress = job.progress();
    TransferTexts &texts = job.texts();
    bool yesToAll = false;  // the overwrite question's answer for the whole operation
    try {
        TransferItem count;
        const int32_t n = job.itemProvider(job, 0, count);
        for (int32_t i = 1; i <= n; ++i) {
            progress.SetPosition(0);
            progress.SetStatusLine(texts.Text("IDS_TRANSFERT_OPENING"));
            progress.SetInfoLine("");
            if (n > 1)
                progress.SetCounterLine("(" + std::to_string(i) + "/" + std::to_string(n) + ")");
            TransferItem item;
            if (job.itemProvider(job, i, item) == 1)
                continue;
            Pause(100);
            progress.SetTopLine(item.displayName);
            RetrieveItem(job, connection, item, yesToAll);
            if (job.cancelled())
                break;
            job.itemProvider(job, -i, item);
        }
    } catch (const ProtocolError &error) {
        ShowProtocolError(error.code(), Operation::Retrieval, job.location, job.cancelled(), texts,
                          job.messages());
        return false;
    }
    return !job.cancelled();
}

}  // namespace phonora
