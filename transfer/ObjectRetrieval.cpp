#include "transfer/ObjectRetrieval.h"

#include "VLNDetect.h"
#include "base/PathParts.h"
#include "media/SoundConversion.h"
#include "types/ObjectTypes.h"
#include "protocol/ObjectData.h"
#include "protocol/ProtocolError.h"
#include "protocol/ProtocolMessages.h"
#include "base/LocalFiles.h"
#include "transfer/ObjectCache.h"
#include "transfer/SendingSupport.h"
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
            ProtocolError::Raise(ProtocolError::Cancelled);
        case ReportAnswer::Fail:
            throw ProtocolError(ProtocolError::CannotOpenFile, errno, what.substr(what.find(' ') + 1));
        }
    }
}

// Where a file goes when something stands at `path`: the overwrite question
// (unless the user said yes to all). True to replace it, false to keep it;
// `path` may change (rename). Cancel ends the whole operation.
enum class Placement { Replace, Keep };
Placement AskPlacement(TransferJob &job, std::string &path, bool &yesToAll) {
    if (yesToAll)
        return Placement::Replace;
    const OverwriteReply reply = job.questions().AskOverwrite(path);
    switch (reply.answer) {
    case OverwriteAnswer::Yes:
        return Placement::Replace;
    case OverwriteAnswer::YesToAll:
        yesToAll = true;
        return Placement::Replace;
    case OverwriteAnswer::No:
        return Placement::Keep;
    case OverwriteAnswer::Cancel:
        job.Cancel();  // the whole transfer stops
        ProtocolError::Raise(ProtocolError::Cancelled);
    case OverwriteAnswer::Rename:
        if (reply.newPath.empty())
            return Placement::Keep;
        path = reply.newPath;
        return Placement::Replace;  // the chooser asked about its own choice
    }
    return Placement::Keep;
}

// Puts a finished part file at its target: over a file only with the
// user's yes (given before, or asked now for a file that appeared in the
// meantime). Failed leaves errno set.
enum class Placed { Done, Kept, Failed };
Placed PutWhole(TransferJob &job, PartFile &part, bool replace, bool &yesToAll) {
    for (;;) {
        switch (part.Commit(replace)) {
        case PartFile::Put::Done:
            return Placed::Done;
        case PartFile::Put::Failed:
            return Placed::Failed;
        case PartFile::Put::Exists:
            break;
        }
        std::string path = part.target();
        if (AskPlacement(job, path, yesToAll) == Placement::Keep)
            return Placed::Kept;
        part.Retarget(path);
        replace = true;
    }
}

// The same for the object itself: false when the user kept the file there;
// a failure ends the item.
bool Commit(TransferJob &job, PartFile &part, bool replace, bool &yesToAll) {
    const Placed placed = PutWhole(job, part, replace, yesToAll);
    if (placed == Placed::Failed)
        throw ProtocolError(ProtocolError::CannotOpenFile, errno, part.target());
    return placed == Placed::Done;
}

// Writes a copy at its planned path: asked about when a file is there
// (unless yes to all), written beside it and put in place whole. Returns the
// path written, or "" when the user kept the file that was there.
std::string WriteCopy(TransferJob &job, std::string path, const std::vector<uint8_t> &data, bool &yesToAll) {
    bool replace = false;
    if (PathTaken(path)) {
        if (AskPlacement(job, path, yesToAll) == Placement::Keep)
            return "";
        replace = true;
    }
    // One attempt writes and puts in place; a retry starts it over.
    std::string written;
    Retried(job, "write " + path, [&] {
        PartFile copy(path);
        if (!copy.Create() || !copy.Write(data.data(), data.size()))
            return false;
        const Placed placed = PutWhole(job, copy, replace, yesToAll);
        if (placed == Placed::Done)
            written = copy.target();
        return placed != Placed::Failed;
    });
    return written;
}

// The whole saved file. `strict` (the phone-ADPCM check): a file that cannot
// be opened, is empty or reads short raises; otherwise (the AMR copy) those
// give nothing.
std::optional<std::vector<uint8_t>> ReadSavedFile(TransferJob &job, const std::string &path, bool strict) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (strict)
            ProtocolError::Raise(ProtocolError::CannotOpenFile);
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }  // read only: nothing is lost if closing fails
    } closer{fd};
    struct stat st;
    if (!Retried(job, "fstat " + path, [&] { return ::fstat(fd, &st) == 0; }))
        ProtocolError::Raise(ProtocolError::CannotReadFile);
    if (st.st_size == 0) {
        if (strict)
            ProtocolError::Raise(ProtocolError::EmptyFile);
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
            ProtocolError::Raise(ProtocolError::CannotReadFile);
        return std::nullopt;
    }
    return data;
}

// The PCM copy of a phone-ADPCM sound saved at `path`.
void AdpcmCopy(TransferJob &job, const std::string &path, const RetrievalItem &item, bool &yesToAll,
               ItemOutcome &outcome) {
    const auto data = ReadSavedFile(job, path, true);
    if (ReadWavFormatTag(*data) != kPhoneAdpcmFormatTag)
        return;
    if (!job.ShouldConvert(Conversion::AdpcmToPcm,
                           job.texts().Format("IDS_CONVERT_TO_PCM", {std::string("ADPCM")})))
        return;
    const std::vector<uint8_t> pcm = ConvertWavToPcmWav(*data);
    if (pcm.empty() || item.pcmCopy.empty())
        return;
    job.ReportPhase(TransferPhase::Converting);
    if (std::string written = WriteCopy(job, item.pcmCopy, pcm, yesToAll); !written.empty())
        outcome.written.push_back(std::move(written));
}

// The PCM copy of an AMR sound saved at `path`, written at `copyPath`.
void AmrCopy(TransferJob &job, const std::string &path, const std::string &copyPath, bool ask, bool &yesToAll,
             ItemOutcome &outcome) {
    if (ask && !job.ShouldConvert(Conversion::AmrToPcm,
                                  job.texts().Format("IDS_CONVERT_TO_PCM", {std::string("AMR")})))
        return;
    const auto data = ReadSavedFile(job, path, false);
    if (!data || copyPath.empty())
        return;
    const std::vector<uint8_t> pcm = ConvertAmrToPcmWav(*data);
    if (pcm.empty())
        return;
    job.ReportPhase(TransferPhase::Converting);
    if (std::string written = WriteCopy(job, copyPath, pcm, yesToAll); !written.empty())
        outcome.written.push_back(std::move(written));
}

std::string RetypedPath(const RetrievalItem &item, int32_t typeId) {
    for (const auto &[id, path] : item.retyped) {
        if (id == typeId)
            return path;
    }
    return "";
}

// After an object was saved at outcome.written[0]: the retyping by content
// and the copies, each at the path the plan reserved for it.
void PostProcess(TransferJob &job, const RetrievalItem &item, std::string_view head, int64_t contentLength,
                 bool &yesToAll, ItemOutcome &outcome) {
    const std::string saved = outcome.written.front();
    int32_t typeId = item.typeId;
    if (typeId == kTypeWav)
        AdpcmCopy(job, saved, item, yesToAll, outcome);
    bool askAmr = true;
    std::string amrCopy = item.pcmCopy;
    if (contentLength >= 10) {
        static constexpr std::string_view kJfif("\xFF\xD8\xFF\xE0\x00\x10\x4A\x46\x49\x46", 10);
        if ((typeId == kTypeWav || typeId == kTypeImel) && head.starts_with("#!AMR\n")) {
            if (!RetypeSavedFile(job, outcome, RetypedPath(item, kTypeAmr), yesToAll))
                return;
            // A sound listed as WAV was meant to be played: its copy comes
            // without a question, at the name the WAV object had (free once
            // the object moved; beside it when it was saved as .amr already).
            askAmr = typeId == kTypeImel;
            if (typeId == kTypeWav)
                amrCopy = outcome.written.front() != saved ? saved : WithoutExtension(saved) + ".wav";
            typeId = kTypeAmr;
        } else if (typeId == kTypeWbmp) {
            if (head.starts_with(kJfif))
                RetypeSavedFile(job, outcome, RetypedPath(item, kTypeJpeg), yesToAll);
            else if (head.starts_with("BM"))
                RetypeSavedFile(job, outcome, RetypedPath(item, kTypeBmp), yesToAll);
            return;
        }
    }
    if (typeId == kTypeAmr)
        AmrCopy(job, outcome.written.front(), amrCopy, askAmr, yesToAll, outcome);
}

// The time left once the data has come for a while (an estimate from the
// first moment is far off), as the bytes arrive.
constexpr int64_t kEstimateAfterMs = 1000;

class TimeLeft {
public:
    void Update(TransferJob &job, int64_t received, int64_t total) {
        const int64_t elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
                .count();
        if (received <= 0 || elapsed < kEstimateAfterMs)
            return;
        const int64_t left =
            sending::SecondsLeft(static_cast<uint64_t>(total), static_cast<uint64_t>(received), elapsed);
        if (left != job.status().secondsLeft)
            job.ReportSecondsLeft(left);
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The object's data after "CONNECT": written to `part` (and appended to
// `kept` when given), its first bytes kept in `head`; returns the content's
// length.
int64_t ReceiveData(TransferJob &job, PhoneLink &link, PartFile &part, int64_t size, bool framed,
                    std::string &head, std::vector<uint8_t> *kept) {
    uint8_t buffer[kPieceBytes];
    int64_t received = 0;
    TimeLeft timeLeft;
    auto save = [&](std::span<const uint8_t> bytes) {
        timeLeft.Update(job, received, size);
        if (head.size() < 10)
            head.append(reinterpret_cast<const char *>(bytes.data()),
                        std::min<size_t>(10 - head.size(), bytes.size()));
        if (!part.Write(bytes.data(), bytes.size()))
            throw ProtocolError(ProtocolError::CannotOpenFile, errno, part.target());
        if (kept)
            kept->insert(kept->end(), bytes.begin(), bytes.end());
    };
    if (!framed) {
        while (received < size) {
            const auto count = static_cast<int32_t>(std::min<int64_t>(size - received, kPieceBytes));
            ReadObjectData(link, buffer, count, received, job);
            save({buffer, static_cast<size_t>(count)});
        }
        return size;
    }
    FramedObjectReader reader(size);
    if (reader.status() == FramedObjectReader::Status::Invalid)
        ProtocolError::Raise(ProtocolError::InvalidFormat);
    while (received < size) {
        const auto count = static_cast<int32_t>(std::min<int64_t>(size - received, kPieceBytes));
        ReadObjectData(link, buffer, count, received, job);
        const FramedObjectReader::Piece piece = reader.Feed({buffer, static_cast<size_t>(count)});
        if (piece.status == FramedObjectReader::Status::Invalid)
            ProtocolError::Raise(ProtocolError::InvalidFormat);
        save(piece.content);
    }
    return reader.contentLength();
}

// The object from the job's cache into `part`, as the phone would have
// given it; false when the cache has no sound copy of it that is fresh (the
// phone's object cannot have changed since it was fetched).
bool ReceiveFromCache(TransferJob &job, const PhoneConnection &connection, const RetrievalItem &item,
                      const CacheKey &key, PartFile &part, std::string &head, int64_t &contentLength) {
    if (!job.cache || !CacheFreshness::IsFresh(connection.generation(), item.category, key))
        return false;
    const std::optional<std::vector<uint8_t>> content = job.cache->Read(key);
    if (!content)
        return false;
    if (job.cancelled())
        ProtocolError::Raise(ProtocolError::Cancelled);
    job.ReportTotal(key.size);
    job.ReportPhase(TransferPhase::Receiving);
    if (!part.Write(content->data(), content->size()))
        throw ProtocolError(ProtocolError::CannotOpenFile, errno, part.target());
    head.assign(reinterpret_cast<const char *>(content->data()), std::min<size_t>(10, content->size()));
    contentLength = static_cast<int64_t>(content->size());
    job.ReportDone(key.size);
    return true;
}

// The object asked of the phone and received into `part`; kept in the
// job's cache once it arrived whole.
void ReceiveFromPhone(TransferJob &job, PhoneConnection &connection, const RetrievalItem &item,
                      const CacheKey &key, PartFile &part, std::string &head, int64_t &contentLength) {
    PhoneLink &link = connection.link();
    job.ReportPhase(TransferPhase::Asking);
    // Emptied first: a line left over from the previous object (a late
    // "OK") must not pass for this one's answer.
    link.Command("AT+KPSR=\"" + item.objectName + "\"");
    char line[4096];
    if (!link.ReadLine(line, sizeof line, 10000))
        ProtocolError::Raise(ProtocolError::NoReply);
    const std::optional<int64_t> announced = ParseReadReplyLine(line);
    if (!announced) {
        PhoneLink::CheckErrorLine(line);
        ProtocolError::Raise(ProtocolError::UnexpectedReply);
    }

    // From here on the phone may be streaming: whatever goes wrong before the
    // closing sequence has been read takes it out of data mode first.
    std::vector<uint8_t> kept;
    const bool keep = job.cache && ObjectCache::Keyable(key) && *announced >= 0 &&
                      static_cast<uint64_t>(*announced) <= job.cache->limit();
    try {
        if (job.cancelled())
            ProtocolError::Raise(ProtocolError::Cancelled);
        if (!IsObjectSize(*announced))
            ProtocolError::Raise(ProtocolError::UnexpectedReply);
        const int64_t size = *announced;
        job.ReportTotal(size);
        link.WaitFor("CONNECT", 2000);
        job.ReportPhase(TransferPhase::Receiving);
        const bool framed =
            connection.protocolVersion() >= 201 && RetrievalKindOf(item.category) != RetrievalKind::Formats;
        contentLength = ReceiveData(job, link, part, size, framed, head, keep ? &kept : nullptr);
        if (job.cancelled())
            ProtocolError::Raise(ProtocolError::Cancelled);
        char closing[kClosing.size()];
        const int32_t got = link.ReadBytes(reinterpret_cast<uint8_t *>(closing), sizeof closing, 5000);
        if (got == 0)
            ProtocolError::Raise(ProtocolError::NoReply);
        if (std::string_view(closing, static_cast<size_t>(got)) != kClosing)
            ProtocolError::Raise(ProtocolError::UnexpectedReply);
    } catch (const ProtocolError &) {
        link.LeaveReceiving();
        throw;
    }
    if (keep && job.cache->Store(key, kept))
        CacheFreshness::Fetched(connection.generation(), item.category, key);
}

// One item: taken from the cache or asked of the phone, received beside its
// destination, put in place when whole, then post-processed. `replace`: the
// user agreed to replace the file at `path`.
ItemOutcome RetrieveItem(TransferJob &job, PhoneConnection &connection, const RetrievalItem &item,
                         const std::string &path, bool replace, bool &yesToAll) {
    PartFile part(path);
    if (!part.Create())
        throw ProtocolError(ProtocolError::CannotOpenFile, errno, path);

    const CacheKey key{connection.imei(), item.objectName, item.typeId, item.size};
    std::string head;
    int64_t contentLength = 0;
    if (!ReceiveFromCache(job, connection, item, key, part, head, contentLength))
        ReceiveFromPhone(job, connection, item, key, part, head, contentLength);

    job.ReportPhase(TransferPhase::Closing);
    ItemOutcome outcome;
    outcome.bytes = contentLength;
    if (!Commit(job, part, replace, yesToAll)) {
        outcome.result = ItemResult::Skipped;
        outcome.path = path;
        return outcome;
    }
    outcome.result = ItemResult::Done;
    outcome.written.push_back(part.target());
    if (!job.exactBytes)
        PostProcess(job, item, head, contentLength, yesToAll, outcome);
    return outcome;
}

}  // namespace

void ReadObjectData(PhoneLink &link, uint8_t *buffer, int32_t count, int64_t &received, TransferJob &job) {
    while (count > 0) {
        const int32_t got = link.ReadBytes(buffer, count, 3000);
        if (got == 0)
            ProtocolError::Raise(ProtocolError::DataStalled);
        if (job.cancelled())
            ProtocolError::Raise(ProtocolError::Cancelled);
        received += got;
        job.ReportDone(received);
        buffer += got;
        count -= got;
        if (link.Overflowed())
            ProtocolError::Raise(ProtocolError::ReceiveOverflow);
    }
}

bool RetypeSavedFile(TransferJob &job, ItemOutcome &outcome, const std::string &planned, bool &yesToAll) {
    std::string &path = outcome.written.front();
    if (planned.empty() || planned == path)
        return !planned.empty();  // already named for what it is
    std::string newPath = planned;
    bool replace = false;
    // Cancel there ends the transfer, and the object it was about goes.
    auto ask = [&] {
        try {
            return AskPlacement(job, newPath, yesToAll);
        } catch (const ProtocolError &) {
            ::unlink(path.c_str());
            outcome.written.clear();
            throw;
        }
    };
    if (PathTaken(newPath)) {
        // Kept: the object stays under the name it was listed with.
        if (ask() == Placement::Keep)
            return false;
        replace = true;
    }
    for (;;) {
        const PartFile::Put put = PutInPlace(path, newPath, replace);
        if (put == PartFile::Put::Done)
            break;
        if (put == PartFile::Put::Exists) {
            // Something appeared there meanwhile.
            if (ask() == Placement::Keep)
                return false;
            replace = true;
            continue;
        }
        const int error = errno;
        switch (job.messages().ReportUnexpectedError("rename " + path + " -> " + newPath, error)) {
        case ReportAnswer::Retry:
            continue;
        case ReportAnswer::Ignore:
            return false;
        case ReportAnswer::Abort:
            ProtocolError::Raise(ProtocolError::Cancelled);
        case ReportAnswer::Fail:
            throw ProtocolError(ProtocolError::CannotOpenFile, error, newPath);
        }
    }
    path = newPath;
    return true;
}

bool RetrieveObjects(TransferJob &job, PhoneConnection &connection) {
    connection.link().ResetOverflow();
    const std::vector<RetrievalItem> &items = job.retrievalItems;
    const auto n = static_cast<int32_t>(items.size());
    // Part files of earlier runs into these folders that were killed.
    std::vector<std::string> folders;
    for (const RetrievalItem &item : items) {
        const std::string folder = FolderOf(item.path);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
            RemoveStaleParts(folder);
        }
    }
    bool yesToAll = false;  // the overwrite question's answer for the whole operation
    for (int32_t i = 0; i < n && !job.cancelled(); ++i) {
        const RetrievalItem &item = items[static_cast<size_t>(i)];
        std::string path = item.path;
        job.ReportItem(i + 1, n, FileNameOf(path), TransferPhase::Opening);
        try {
            // Asked before the object is: a file the user keeps costs no transfer.
            bool replace = item.replace;
            if (!replace && PathTaken(path)) {
                if (AskPlacement(job, path, yesToAll) == Placement::Keep) {
                    job.SetItemOutcome(static_cast<size_t>(i),
                                       ItemOutcome{ItemResult::Skipped, 0, 0, path, {}, 0});
                    continue;
                }
                replace = true;
            }
            Pause(100);
            job.SetItemOutcome(static_cast<size_t>(i),
                               RetrieveItem(job, connection, item, path, replace, yesToAll));
        } catch (const ProtocolError &error) {
            job.SetItemOutcome(static_cast<size_t>(i),
                               OutcomeOfError(connection.link().Explained(error), Operation::Retrieval, path,
                                              job.cancelled()));
            return false;
        }
    }
    return !job.cancelled();
}

}  // namespace phonora
