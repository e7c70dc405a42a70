// Re-encoding a video to MP4 (H.264 video, AAC sound) before it is sent to
// the one phone model that plays only that form. The maker's encoder is used
// when it is installed; otherwise ffmpeg, when found, does the same job.
// Encoders run as child processes started with an argument vector, never
// through a shell.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace phonora {

// The path's extension is one of avi, rm, mkv, ogm, mpg, mpeg, mov, wmv, asf
// (letter case ignored).
bool IsVideoFile(const std::string &path);

// The model that needs its videos in MP4 (letter case ignored).
bool IsVideoDevice(const std::string &modelName);

struct VideoEncoder {
    enum class Kind { Maker, Ffmpeg };
    Kind kind = Kind::Maker;
    std::string path;  // absolute path of an executable regular file
};

// The maker's encoder: `configuredPath` (its own setting "EXEPath"), else
// "VDRX.EXE" in `programFolder`; found when it is an executable regular file.
std::optional<std::string> FindMakerEncoder(const std::string &configuredPath,
                                            const std::string &programFolder);

// ffmpeg on the PATH (an executable regular file), or nothing.
std::optional<std::string> FindFfmpeg(const std::string &pathVariable);

// The maker's encoder when installed, else ffmpeg when found.
std::optional<VideoEncoder> FindVideoEncoder(const std::string &configuredPath,
                                             const std::string &programFolder,
                                             const std::string &pathVariable);

// Where the MP4 copy of `source` goes: beside it with the extension "mp4",
// or name_1.mp4, name_2.mp4, ... when that exists.
std::string VideoTargetPath(const std::string &source);

// The encoder's argument vector (argv[0] is the encoder) turning `input` into
// `output`. Both paths must be absolute, so that no name is read as an option.
// ffmpeg: H.264 baseline profile level 3.0 at most 320x240 (aspect kept, even
// sides) and 15 frames per second, 384 kbit/s; AAC-LC 64 kbit/s, 22050 Hz,
// mono; the index at the front; progress on its standard output.
std::vector<std::string> VideoEncoderArguments(const VideoEncoder &encoder, const std::string &input,
                                               const std::string &output);

// Progress read from ffmpeg's output: the input's duration ("Duration:
// 00:00:30.00") and the position reached ("out_time_us=..."), both in
// microseconds; feed it every line (lines may end with "\r" or "\n").
class EncoderProgress {
public:
    // A fraction from 0 to 1 when known, else nothing.
    std::optional<double> Feed(const std::string &line);

private:
    int64_t durationUs_ = 0;
};

struct EncoderRun {
    bool started = false;
    bool cancelled = false;
    int exitCode = -1;  // -1 when killed by a signal or unknown
};

// Runs the encoder and waits for it, asking `cancelled` as it goes (when it
// says so, the child is ended and `output` removed). `onLine` receives each line the child writes
// on its standard output and error. The child inherits no descriptor but
// those three and runs at a lower priority.
EncoderRun RunVideoEncoder(const std::vector<std::string> &arguments, const std::string &output,
                           const std::function<bool()> &cancelled,
                           const std::function<void(const std::string &)> &onLine);

}  // namespace phonora
