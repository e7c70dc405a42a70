/*
 * Makes the MP4 copy of a video before a download-object send. A process-wide encoder lookup,
 * guarded by a mutex, is set by the front end and asked anew at each conversion. The connection
 * overload reads the model name and that lookup, then passes both to the worker overload. The
 * worker overload asks the user and runs the encoder into a hidden partial file, with progress on
 * the job's gauge. It then hard-links the result into place and rewrites the send item to describe
 * the copy.
 */
#include "transfer/VideoSending.h"

#include "base/PathParts.h"
#include "protocol/ProtocolError.h"
#include "base/LocalFiles.h"
#include "types/ObjectTypes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

namespace phonora {
namespace {

// A relative path keeps its file name but has its folder resolved by realpath, which also resolves
// symbolic links; when that fails, the path is returned as given. realpath allocates its result
// with malloc, hence std::free.
std::string Absolute(const std::string &path) {
    if (!path.empty() && path[0] == '/')
        return path;
    char *resolved = ::realpath(FolderOf(path).c_str(), nullptr);
    if (!resolved)
        return path;
    std::string folder = resolved;
    std::free(resolved);
    return JoinPath(folder, FileNameOf(path));
}

// The gauge counts thousandths of the encode: a fraction of 0.25 read from the encoder's output
// reports 250.
constexpr int64_t kGaugeRange = 1000;

std::mutex g_encoderLock;
std::function<std::optional<VideoEncoder>()> g_lookup;

}  // namespace

void SetVideoEncoderLookup(std::function<std::optional<VideoEncoder>()> lookup) {
    std::lock_guard<std::mutex> guard(g_encoderLock);
    g_lookup = std::move(lookup);
}

void SetVideoEncoder(std::optional<VideoEncoder> encoder) {
    // The optional is captured by value, so every later lookup returns the same encoder, or none.
    SetVideoEncoderLookup([encoder = std::move(encoder)] { return encoder; });
}

std::optional<VideoEncoder> ConfiguredVideoEncoder() {
    std::function<std::optional<VideoEncoder>()> lookup;
    {
        std::lock_guard<std::mutex> guard(g_encoderLock);
        lookup = g_lookup;
    }
    // Outside the lock: the lookup reads files.
    return lookup ? lookup() : std::nullopt;
}

bool ConvertVideoForSending(TransferJob &job, size_t index, PhoneConnection &connection) {
    if (job.sendItems.at(index).conversion != SendConversion::Mp4Copy)
        return true;  // no encoder is looked for
    return ConvertVideoForSending(job, index, connection.modelName(), ConfiguredVideoEncoder());
}

bool ConvertVideoForSending(TransferJob &job, size_t index, const std::string &modelName,
                            const std::optional<VideoEncoder> &encoder) {
    SendItem &item = job.sendItems.at(index);
    // Only the video model needs the copy. Without an encoder there is
    // nothing to ask: the video goes as it is, whatever the setting says.
    if (item.conversion != SendConversion::Mp4Copy || !IsVideoDevice(modelName) || !encoder)
        return true;
    if (!job.ShouldConvert(
            Conversion::Video,
            job.texts().Text("Do you want to convert this video to MP4 (h264/AAC) format before "
                             "transfering ?")))
        return true;

    const std::string source = Absolute(item.path);
    const std::string target = VideoTargetPath(source);
    // The partial file sits in the same folder as the target, so the link below stays within one
    // folder: a target named clip.mp4 is encoded as .clip.mp4.partial.mp4.
    const std::string partial = JoinPath(FolderOf(target), "." + FileNameOf(target) + ".partial.mp4");
    job.ReportItem(static_cast<int32_t>(index) + 1, static_cast<int32_t>(job.sendItems.size()), FileNameOf(source),
                   TransferPhase::Converting);
    job.ReportTotal(kGaugeRange);

    EncoderProgress reading;
    const EncoderRun run = RunVideoEncoder(
        VideoEncoderArguments(*encoder, source, partial), partial, [&job] { return job.cancelled(); },
        [&](const std::string &line) {
            if (const auto fraction = reading.Feed(line))
                job.ReportDone(static_cast<int64_t>(std::lround(*fraction * kGaugeRange)));
        });
    struct stat st {};
    const bool made = run.started && !run.cancelled && run.exitCode == 0 &&
                      ::stat(partial.c_str(), &st) == 0 && st.st_size > 0;
    // Into place without replacing a file that appeared meanwhile.
    if (!made || ::link(partial.c_str(), target.c_str()) != 0) {
        ::unlink(partial.c_str());
        ItemOutcome failed;
        // A cancel seen by the encoder run or set on the job counts as a cancel. Any other
        // failure, including a link refused because the target already exists, is a conversion
        // failure reported against the source path.
        failed.result = run.cancelled || job.cancelled() ? ItemResult::Cancelled : ItemResult::ProtocolError;
        failed.code = ProtocolError::ConversionFailed;
        failed.path = source;
        job.SetItemOutcome(index, failed);
        return false;
    }
    ::unlink(partial.c_str());
    item.path = target;
    const std::string name = FileNameOf(target);
    // Drops the last four characters, the .mp4 of a name such as clip.mp4, leaving clip.
    item.name = name.substr(0, name.size() - 4);
    std::wstring extension = L"mp4";
    // The first row carrying mp4 gives id 232. With conversion set to None, a later call returns
    // at its first check.
    item.typeId = GetTypeIdFromExtension(extension.c_str());
    item.conversion = SendConversion::None;
    return true;
}

}  // namespace phonora
