/*
 * Picks and runs a video encoder that re-codes a file to MP4 for one phone model. FindVideoEncoder
 * prefers the maker's encoder and falls back to ffmpeg, and VideoEncoderArguments builds the
 * argument vector for the chosen kind. VideoTargetPath picks an unused output name beside the
 * source. RunVideoEncoder runs the child, while EncoderProgress turns ffmpeg's output lines into a
 * fraction done.
 */
#include "media/VideoConverter.h"

#include "base/LocalFiles.h"
#include "base/PathParts.h"
#include "media/ChildProcess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace phonora {
namespace {

std::string Lower(std::string text) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "hh:mm:ss.cc" in microseconds, or -1.
int64_t ParseClock(const std::string &text) {
    int hours = 0, minutes = 0;
    double seconds = 0;
    // sscanf stops after the seconds, so text after them, such as the rest of ffmpeg's Duration
    // line, is ignored; e.g. "00:00:30.00" gives 30 x 10^6 = 30000000.
    if (std::sscanf(text.c_str(), "%d:%d:%lf", &hours, &minutes, &seconds) != 3 || hours < 0 || minutes < 0 ||
        seconds < 0)
        return -1;
    // Hours are widened to 64 bits before scaling, so the microsecond product is computed in 64
    // bits.
    return (static_cast<int64_t>(hours) * 3600 + minutes * 60) * 1000000 +
           static_cast<int64_t>(seconds * 1e6);
}

}  // namespace

bool IsVideoFile(const std::string &path) {
    static const std::array<const char *, 9> kVideo = {"avi",  "rm",  "mkv", "ogm", "mpg",
                                                       "mpeg", "mov", "wmv", "asf"};
    // The extension is lowered before comparing, so "MOV" and "mov" both match.
    const std::string extension = Lower(ExtensionOf(path));
    for (const char *video : kVideo)
        if (extension == video)
            return true;
    return false;
}

bool IsVideoDevice(const std::string &modelName) { return Lower(modelName) == "quenzalore"; }

std::optional<std::string> FindMakerEncoder(const std::string &configuredPath,
                                            const std::string &programFolder) {
    // The configured path wins over the bundled copy; the bundled one is tried only when a program
    // folder was given.
    if (IsExecutableFile(configuredPath))
        return configuredPath;
    const std::string bundled = programFolder + "/VDRX.EXE";
    if (!programFolder.empty() && IsExecutableFile(bundled))
        return bundled;
    return std::nullopt;
}

std::optional<std::string> FindFfmpeg(const std::string &pathVariable) {
    return FindOnPath("ffmpeg", pathVariable);
}

std::optional<VideoEncoder> FindVideoEncoder(const std::string &configuredPath,
                                             const std::string &programFolder,
                                             const std::string &pathVariable) {
    if (auto maker = FindMakerEncoder(configuredPath, programFolder))
        return VideoEncoder{VideoEncoder::Kind::Maker, *maker};
    if (auto ffmpeg = FindFfmpeg(pathVariable))
        return VideoEncoder{VideoEncoder::Kind::Ffmpeg, *ffmpeg};
    return std::nullopt;
}

std::string VideoTargetPath(const std::string &source) {
    const std::string stem = WithoutExtension(source);
    std::string target = stem + ".mp4";
    // Tries name.mp4, then name_1.mp4, name_2.mp4 and so on until PathTaken reports a free name.
    for (int counter = 1; PathTaken(target); ++counter)
        target = stem + "_" + std::to_string(counter) + ".mp4";
    return target;
}

std::vector<std::string> VideoEncoderArguments(const VideoEncoder &encoder, const std::string &input,
                                               const std::string &output) {
    if (encoder.kind == VideoEncoder::Kind::Maker)
        return {encoder.path, "-i", input, "-o", output, "--quality=-1", "--auto"};
    // "-nostdin" keeps ffmpeg from reading input, and "0:a:0?" makes the audio stream optional, so
    // silent videos still convert. The first scale fits the picture inside 320x240 and the second
    // rounds both sides down to even numbers. "-progress pipe:1" writes the out_time_us and
    // progress lines that EncoderProgress::Feed reads.
    return {encoder.path,
            "-nostdin",
            "-hide_banner",
            "-y",
            "-i",
            input,
            "-map",
            "0:v:0",
            "-map",
            "0:a:0?",
            "-c:v",
            "libx264",
            "-profile:v",
            "baseline",
            "-level",
            "3.0",
            "-pix_fmt",
            "yuv420p",
            "-vf",
            "scale=w=320:h=240:force_original_aspect_ratio=decrease,scale=trunc(iw/2)*2:trunc(ih/2)*2",
            "-r",
            "15",
            "-b:v",
            "384k",
            "-c:a",
            "aac",
            "-b:a",
            "64k",
            "-ar",
            "22050",
            "-ac",
            "1",
            "-movflags",
            "+faststart",
            "-progress",
            "pipe:1",
            "-nostats",
            "-f",
            "mp4",
            output};
}

std::optional<double> EncoderProgress::Feed(const std::string &line) {
    const size_t duration = line.find("Duration: ");
    if (duration != std::string::npos) {
        // The offset 10 skips "Duration: "; a clock that fails to parse, or reads 0, leaves the
        // previous duration in place.
        const int64_t us = ParseClock(line.substr(duration + 10));
        if (us > 0)
            durationUs_ = us;
        return std::nullopt;
    }
    // Positions are ignored until a duration is known, since it is the divisor; 12 is the length
    // of "out_time_us=".
    if (line.starts_with("out_time_us=") && durationUs_ > 0) {
        const long long at = std::atoll(line.c_str() + 12);
        if (at < 0)
            return std::nullopt;
        // Clamped to 1 so a position past the stated duration never reports more than done; e.g.
        // 15000000 of 30000000 gives 0.5.
        return std::min(1.0, static_cast<double>(at) / static_cast<double>(durationUs_));
    }
    if (line == "progress=end")
        return 1.0;
    return std::nullopt;
}

EncoderRun RunVideoEncoder(const std::vector<std::string> &arguments, const std::string &output,
                           const std::function<bool()> &cancelled,
                           const std::function<void(const std::string &)> &onLine) {
    const ChildRun child = RunChild(arguments, cancelled, onLine, 10);
    EncoderRun run{child.started, child.cancelled, child.exitCode};
    // A cancelled run can leave a partial output file, which is removed here.
    if (run.cancelled && !output.empty())
        ::unlink(output.c_str());
    return run;
}

}  // namespace phonora
