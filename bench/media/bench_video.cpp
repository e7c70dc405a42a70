// Times the MP4 copy made before a video is sent (ConvertVideoForSending with
// ffmpeg as the encoder: the question answered by the "always" mode, the
// child process, its progress read into the gauge, the temporary name and the
// rename) beside the same ffmpeg command run directly, and prints the ratio,
// our overhead and the size of the result.
//
//   bench_video [seconds] [runs]      (default: a 30 s clip, 3 runs each)
//
// The input is made once in a temporary folder: a 320x240 test picture at
// 25 frames per second with a 440 Hz tone (ffmpeg's lavfi testsrc and sine),
// MPEG-4 video and PCM sound in an AVI. Each command runs `runs` times,
// alternating; the median wall time is shown.
#include "media/VideoConverter.h"
#include "transfer/SendPlan.h"
#include "transfer/TransferJob.h"
#include "transfer/VideoSending.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace phonora;

// A transfer without a window: the video conversion is always wanted.
class QuietServices : public TransferProgress,
                      public TransferQuestions,
                      public TransferMessages,
                      public TransferTexts,
                      public TransferSettings {
public:
    void OnProgress(const TransferStatus &status) override { last = status.done; }
    OverwriteReply AskOverwrite(const std::string &) override { return {}; }
    ConvertReply AskConvert(Conversion, const std::string &) override { return {true, false}; }
    bool OfferLowerSpeed(const std::string &) override { return false; }
    void ShowError(const std::string &text, const std::string &) override {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    ReportAnswer ReportUnexpectedError(const std::string &, int) override { return ReportAnswer::Abort; }
    void NotifyPhoneLost(const std::string &) override {}
    std::string Text(const std::string &key) override { return key; }
    std::string Format(const std::string &key, const std::vector<TextArg> &) override { return key; }
    ConverterMode GetConverterMode(Conversion) override { return ConverterMode::Always; }
    void SetConverterMode(Conversion, ConverterMode) override {}

    TransferServices services() { return {this, this, this, this, this}; }
    int64_t last = 0;
};

// Runs a command with its output thrown away; its exit status, -1 when it
// could not start.
int Run(const std::vector<std::string> &arguments) {
    std::vector<char *> argv;
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const char *path = std::getenv("PATH");
    const auto ffmpeg = FindFfmpeg(path ? path : "");
    if (!ffmpeg || seconds <= 0 || runs <= 0) {
        std::fprintf(stderr, "needs ffmpeg on the PATH; usage: bench_video [seconds] [runs]\n");
        return 2;
    }
    char pattern[] = "/tmp/phonora-bench-video-XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    const std::string clip = (folder / "clip.avi").string();
    const std::string duration = std::to_string(seconds);
    if (Run({*ffmpeg, "-nostdin", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=" + duration,
             "-f", "lavfi", "-i", "sine=frequency=440:duration=" + duration, "-c:v", "mpeg4", "-q:v", "4",
             "-c:a", "pcm_s16le", clip}) != 0) {
        std::fprintf(stderr, "could not make the test clip\n");
        return 1;
    }

    const VideoEncoder encoder{VideoEncoder::Kind::Ffmpeg, *ffmpeg};
    const std::string ours = (folder / "clip.mp4").string();
    const std::string direct = (folder / "direct.mp4").string();
    std::vector<double> oursMs, directMs;
    for (int run = 0; run < runs; ++run) {
        fs::remove(ours);
        QuietServices services;
        TransferJob job = TransferJob::ForSend(PlanSend({SendFile{clip, "clip", 0}}), services.services());
        auto start = Clock::now();
        const bool ok = ConvertVideoForSending(job, 0, "Quenzalore", encoder);
        oursMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!ok || job.sendItems[0].path != ours) {
            std::fprintf(stderr, "our conversion failed\n");
            return 1;
        }

        fs::remove(direct);
        start = Clock::now();
        const int status = Run(VideoEncoderArguments(encoder, clip, direct));
        directMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (status != 0) {
            std::fprintf(stderr, "ffmpeg run directly failed\n");
            return 1;
        }
    }

    const double o = Median(oursMs), d = Median(directMs);
    std::printf("video conversion of a %d s 320x240 clip (%s), median of %d runs\n", seconds, ffmpeg->c_str(),
                runs);
    std::printf("  input AVI:                 %10.1f KiB\n", fs::file_size(clip) / 1024.0);
    std::printf("  ConvertVideoForSending:    %10.1f ms\n", o);
    std::printf("  ffmpeg run directly:       %10.1f ms\n", d);
    std::printf("  ratio ours / direct:       %10.3f  (overhead %+.1f ms, %+.1f%%)\n", o / d, o - d,
                100.0 * (o - d) / d);
    std::printf("  MP4 size, ours / direct:   %10.1f / %.1f KiB\n", fs::file_size(ours) / 1024.0,
                fs::file_size(direct) / 1024.0);
    fs::remove_all(folder);
    return 0;
}
