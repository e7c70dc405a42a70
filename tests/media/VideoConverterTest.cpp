// The video conversion's pieces: which files and phones it is for, where the
// encoder is, the copy's name, the argument vector, progress, and running a
// child process (stand-in encoders are small scripts written by the tests).

#include "media/VideoConverter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace phonora;
namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/phonora-video-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const std::string &name, const std::string &content = "x",
                     bool executable = false) const {
        const std::string p = path + "/" + name;
        std::ofstream(p) << content;
        if (executable)
            ::chmod(p.c_str(), 0755);
        return p;
    }
    std::string path;
};

TEST(VideoConverter, WhichFilesAndPhones) {
    for (const char *video :
         {"holiday.AVI", "a.rm", "a.mkv", "a.ogm", "a.mpg", "a.MPEG", "a.mov", "a.wmv", "a.asf"})
        EXPECT_TRUE(IsVideoFile(video)) << video;
    for (const char *other : {"clip.mp4", "a.3gp", "avi", "dir.avi/clip", "a.avi.jpg", ""})
        EXPECT_FALSE(IsVideoFile(other)) << other;
    EXPECT_TRUE(IsVideoDevice("Quenzalore"));
    EXPECT_TRUE(IsVideoDevice("QUENZALORE"));
    EXPECT_FALSE(IsVideoDevice("Quenzalore2"));
    EXPECT_FALSE(IsVideoDevice("PS-100"));
}

TEST(VideoConverter, TargetNames) {
    TempDir dir;
    const std::string source = dir.path + "/clip.avi";
    EXPECT_EQ(VideoTargetPath(source), dir.path + "/clip.mp4");
    dir.file("clip.mp4");
    EXPECT_EQ(VideoTargetPath(source), dir.path + "/clip_1.mp4");
    dir.file("clip_1.mp4");
    EXPECT_EQ(VideoTargetPath(source), dir.path + "/clip_2.mp4");  // the suffix never accumulates
}

TEST(VideoConverter, FindingTheEncoder) {
    TempDir dir;
    const std::string bundled = dir.file("VDRX.EXE", "#!/bin/sh\n", true);
    // The configured path is missing: the program's own copy.
    EXPECT_EQ(FindMakerEncoder(dir.path + "/missing", dir.path), bundled);
    const std::string configured = dir.file("encoder", "#!/bin/sh\n", true);
    EXPECT_EQ(FindMakerEncoder(configured, dir.path), configured);
    // Not executable, or a folder: not found.
    ::chmod(bundled.c_str(), 0644);
    EXPECT_EQ(FindMakerEncoder("", dir.path), std::nullopt);
    EXPECT_EQ(FindMakerEncoder(dir.path, ""), std::nullopt);
    // ffmpeg from the PATH when the maker's encoder is missing; relative entries ignored.
    const std::string ffmpeg = dir.file("ffmpeg", "#!/bin/sh\n", true);
    EXPECT_EQ(FindFfmpeg("relative:" + dir.path), ffmpeg);
    EXPECT_EQ(FindFfmpeg("relative::"), std::nullopt);
    const auto found = FindVideoEncoder("", "/nonexistent", "/nonexistent:" + dir.path);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, VideoEncoder::Kind::Ffmpeg);
    EXPECT_EQ(FindVideoEncoder(configured, "", dir.path)->kind, VideoEncoder::Kind::Maker);
}

TEST(VideoConverter, ProgressFromFfmpeg) {
    EncoderProgress progress;
    EXPECT_EQ(progress.Feed("out_time_us=1000000"), std::nullopt);  // no duration yet
    EXPECT_EQ(progress.Feed("  Duration: 00:00:30.00, start: 0.000000, bitrate: 500 kb/s"), std::nullopt);
    EXPECT_DOUBLE_EQ(*progress.Feed("out_time_us=15000000"), 0.5);
    EXPECT_DOUBLE_EQ(*progress.Feed("out_time_us=45000000"), 1.0);
    EXPECT_EQ(progress.Feed("out_time_us=-5"), std::nullopt);
    EXPECT_DOUBLE_EQ(*progress.Feed("progress=end"), 1.0);
}

// The stand-in encoder writes its arguments, one per line, beside itself.
TEST(VideoConverter, ArgumentsArriveUnchanged) {
    TempDir dir;
    const std::string encoder = dir.file(
        "enc", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n",
        true);
    const std::string input = dir.path + "/-rf \"quoted\" $(name) 'x'.avi";
    const std::string output = dir.path + "/out put;.mp4";
    const auto arguments = VideoEncoderArguments({VideoEncoder::Kind::Maker, encoder}, input, output);
    EXPECT_EQ(arguments,
              (std::vector<std::string>{encoder, "-i", input, "-o", output, "--quality=-1", "--auto"}));
    const EncoderRun run = RunVideoEncoder(arguments, output, nullptr, nullptr);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0);
    std::ifstream args(dir.path + "/args");
    std::vector<std::string> seen;
    for (std::string line; std::getline(args, line);)
        seen.push_back(line);
    EXPECT_EQ(seen, std::vector<std::string>(arguments.begin() + 1, arguments.end()));
}

TEST(VideoConverter, ExitCodesLinesAndCancel) {
    TempDir dir;
    const std::string failing = dir.file("fail", "#!/bin/sh\necho one\necho two >&2\nexit 1\n", true);
    std::vector<std::string> lines;
    const EncoderRun failed = RunVideoEncoder({failing}, dir.path + "/o.mp4", nullptr,
                                              [&](const std::string &l) { lines.push_back(l); });
    EXPECT_TRUE(failed.started);
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));

    EXPECT_FALSE(RunVideoEncoder({dir.path + "/missing"}, "", nullptr, nullptr).started);

    // A cancel ends the child with a signal: SIGTERM first, which the first
    // stand-in notes before it goes; SIGKILL for one that ignores SIGTERM.
    // Left alone, each would end by itself with status 0 after a short sleep.
    const std::string output = dir.path + "/partial.mp4";
    const std::string ended = dir.path + "/ended";
    struct Case {
        const char *what;
        std::string script;
        bool notes;  // the stand-in wrote "TERM" into `ended`
    } cases[] = {
        {"ends on SIGTERM",
         "trap 'echo TERM > \"$(dirname \"$0\")/ended\"; kill $!; exit 143' TERM\n"
         "sleep 8 >/dev/null & wait\n",
         true},
        {"ignores SIGTERM", "trap '' TERM\nexec sleep 8\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(ended);
        const std::string slow = dir.file("slow", "#!/bin/sh\necho data > \"$1\"\n" + c.script, true);
        int asked = 0;
        const EncoderRun cancelled = RunVideoEncoder(
            {slow, output}, output, [&] { return ++asked > 5; }, nullptr);
        EXPECT_TRUE(cancelled.cancelled);
        EXPECT_EQ(cancelled.exitCode, c.notes ? 143 : -1) << "ended by the cancel's signal";
        EXPECT_EQ(fs::exists(ended), c.notes);
        EXPECT_FALSE(fs::exists(output));
    }
}

}  // namespace
