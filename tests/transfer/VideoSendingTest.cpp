// The MP4 copy of a video before it is sent: when it is offered, what the job
// sends afterwards, failures and cancel, and one real conversion with ffmpeg.

#include "tests/support/TransferFakes.h"
#include "transfer/SendPlan.h"
#include "transfer/VideoSending.h"
#include "protocol/ProtocolError.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace phonora;
using namespace phonora::testing;
namespace fs = std::filesystem;

namespace {

// Fixture giving each test its own temporary folder, removed afterwards, plus shared fakes whose
// services every job from Job() uses; tests set modes and queued answers on those fakes before
// building a job.
class VideoSendingTest : public ::testing::Test {
protected:
    VideoSendingTest() {
        // mkdtemp fills in the six X's in place, so the pattern has to be a writable array; dir
        // keeps a copy of the finished name.
        char pattern[] = "/tmp/phonora-send-video-XXXXXX";
        dir = ::mkdtemp(pattern);
    }
    ~VideoSendingTest() override { fs::remove_all(dir); }

    std::string Write(const std::string &name, const std::string &content, bool executable = false) {
        const std::string path = dir + "/" + name;
        std::ofstream(path) << content;
        // Mode 0755 lets a script starting with "#!" be run directly as the encoder program.
        if (executable)
            ::chmod(path.c_str(), 0755);
        return path;
    }
    // A stand-in for the maker's encoder: copies its input to its output and exits with `code`.
    VideoEncoder Encoder(int code) {
        // The script copies its second argument into its fourth, so the copy holds the source
        // bytes and only the exit code decides success or failure.
        return {
            VideoEncoder::Kind::Maker,
            Write("VDRX.EXE", "#!/bin/sh\ncat \"$2\" > \"$4\"\nexit " + std::to_string(code) + "\n", true)};
    }
    TransferJob Job(const std::string &path) {
        // One file planned by PlanSend, named after the path's stem ("holiday" for holiday.AVI),
        // with type id 0.
        return TransferJob::ForSend(PlanSend({SendFile{path, fs::path(path).stem().string(), 0}}), fakes.services());
    }
    std::vector<std::string> Files() {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        // Sorted, so comparing against an expected list does not depend on the order the directory
        // is read in.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir;
    TransferFakes fakes;
};

TEST_F(VideoSendingTest, OfferedOnlyForVideosToTheVideoModel) {
    const VideoEncoder encoder = Encoder(0);
    const std::string avi = Write("holiday.AVI", "video");
    const std::string mp4 = Write("clip.mp4", "video");
    struct Case {
        const char *name;
        std::string path;
        std::string model;
        ConverterMode mode;
        bool asked;
        std::string sent;
    } cases[] = {
        {"another model", avi, "PS-100", ConverterMode::Ask, false, avi},
        {"not a listed video", mp4, "Quenzalore", ConverterMode::Ask, false, mp4},
        {"never", avi, "quenzalore", ConverterMode::Never, false, avi},
        {"asked, no", avi, "Quenzalore", ConverterMode::Ask, true, avi},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh fakes for each case, so one case's mode or question count never carries into the
        // next.
        TransferFakes local;
        local.settings.SetConverterMode(Conversion::Video, c.mode);
        TransferJob job = TransferJob::ForSend(PlanSend({SendFile{c.path, "x", 0}}), local.services());
        // No case converts, so each returns true and leaves the item's path as it was.
        EXPECT_TRUE(ConvertVideoForSending(job, 0, c.model, encoder));
        EXPECT_EQ(local.questions.asked().size(), c.asked ? 1u : 0u);
        EXPECT_EQ(job.sendItems[0].path, c.sent);
    }
    // Only the three files the test wrote: no copy was made in any case.
    EXPECT_EQ(Files(), (std::vector<std::string>{"VDRX.EXE", "clip.mp4", "holiday.AVI"}));
}

TEST_F(VideoSendingTest, YesSendsTheCopyBesideTheSource) {
    const std::string avi = Write("holiday.AVI", "video");
    // A file already named holiday.mp4 makes the copy take holiday_1.mp4 instead of overwriting
    // it.
    Write("holiday.mp4", "an older copy");
    // Yes for this file only; the mode is not remembered.
    fakes.questions.convert = {{true, false}};
    TransferJob job = Job(avi);
    ASSERT_TRUE(ConvertVideoForSending(job, 0, "Quenzalore", Encoder(0)));
    EXPECT_EQ(job.sendItems[0].path, dir + "/holiday_1.mp4");
    // The sent name follows the copy's stem, not the source's.
    EXPECT_EQ(job.sendItems[0].name, "holiday_1");
    EXPECT_EQ(job.sendItems[0].typeId, 232);
    EXPECT_EQ(Files(), (std::vector<std::string>{"VDRX.EXE", "holiday.AVI", "holiday.mp4", "holiday_1.mp4"}));
    std::ifstream source(avi);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(source), {}), "video");  // untouched
}

TEST_F(VideoSendingTest, FailureAndCancelLeaveNothing) {
    const std::string avi = Write("clip.avi", "video");
    // Always, so no question is queued or needed.
    fakes.settings.SetConverterMode(Conversion::Video, ConverterMode::Always);
    {
        TransferJob job = Job(avi);
        // The script exits 1, so the conversion fails, the item keeps the source path and the
        // outcome records ConversionFailed.
        EXPECT_FALSE(ConvertVideoForSending(job, 0, "Quenzalore", Encoder(1)));  // exit code 1
        EXPECT_EQ(job.sendItems[0].path, avi);
        ASSERT_NE(job.outcome.failure(), nullptr);
        EXPECT_EQ(job.outcome.failure()->code, ProtocolError::ConversionFailed);
    }
    {
        // No encoder: nothing to ask, and the video goes as it is.
        TransferJob job = Job(avi);
        // Counted first, so questions from earlier blocks do not affect the check.
        const size_t asked = fakes.questions.asked().size();
        EXPECT_TRUE(ConvertVideoForSending(job, 0, "Quenzalore", std::nullopt));
        EXPECT_EQ(job.sendItems[0].path, avi);
        EXPECT_EQ(fakes.questions.asked().size(), asked);
    }
    {
        // The stand-in notes the SIGTERM that ends it; left alone it would
        // end by itself after a short sleep, noting nothing.
        const VideoEncoder slow{
            VideoEncoder::Kind::Maker,
            Write("slow",
                  "#!/bin/sh\necho part > \"$4\"\n"
                  "trap 'echo TERM > \"$(dirname \"$0\")/ended\"; kill $!; exit 143' TERM\n"
                  "sleep 8 >/dev/null & wait\n",
                  true)};
        TransferJob job = Job(avi);
        // Cancels after 300 ms, while the script is still sleeping.
        std::thread cancel([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            job.Cancel();
        });
        EXPECT_FALSE(ConvertVideoForSending(job, 0, "Quenzalore", slow));
        cancel.join();
    }
    // "ended" shows the cancel sent SIGTERM to the script; neither failed run left an output file
    // in the folder.
    EXPECT_EQ(Files(), (std::vector<std::string>{"VDRX.EXE", "clip.avi", "ended", "slow"}));
}

// What a program writes, run the way encoders are run.
std::string Output(const std::vector<std::string> &arguments) {
    std::string out;
    // Each line the program reports is appended with a newline, so the caller gets the whole
    // output as one string.
    RunVideoEncoder(arguments, "", nullptr, [&](const std::string &line) { out += line + "\n"; });
    return out;
}

TEST_F(VideoSendingTest, RealConversionWithFfmpeg) {
    // Looks ffmpeg up along PATH; with PATH unset the search gets an empty string and the test is
    // skipped.
    const auto ffmpeg = FindFfmpeg(std::getenv("PATH") ? std::getenv("PATH") : "");
    if (!ffmpeg)
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string avi = dir + "/-test clip.avi";  // a leading dash and a blank
    // Builds a 2-second 640x480 test picture with a 440 Hz tone from lavfi sources, so no input
    // file is needed; the source is MPEG-4 video with PCM audio.
    Output({*ffmpeg, "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
            "testsrc=size=640x480:rate=25:duration=2", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
            "-c:v", "mpeg4", "-c:a", "pcm_s16le", avi});
    ASSERT_TRUE(fs::exists(avi));
    fakes.settings.SetConverterMode(Conversion::Video, ConverterMode::Always);
    TransferJob job = Job(avi);
    ASSERT_TRUE(ConvertVideoForSending(job, 0, "Quenzalore", VideoEncoder{VideoEncoder::Kind::Ffmpeg, *ffmpeg}));
    // The copy sits beside the source under the same stem with .mp4; no file is in the way, so no
    // "_1" is added.
    EXPECT_EQ(job.sendItems[0].path, dir + "/-test clip.mp4");
    // Progress stands at 1000 once the conversion has finished.
    EXPECT_EQ(fakes.progress.position(), 1000);
    const std::string probe =
        Output({fs::path(*ffmpeg).parent_path().string() + "/ffprobe", "-v", "error", "-show_entries",
                "stream=codec_name,profile,width,height:format=format_name", "-of", "compact", job.sendItems[0].path});
    // The copy must be H.264 Constrained Baseline at 320x240 with AAC sound, in an MP4 container.
    EXPECT_NE(probe.find("codec_name=h264|profile=Constrained Baseline|width=320|height=240"),
              std::string::npos)
        << probe;
    EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
    EXPECT_NE(probe.find("format_name=mov,mp4"), std::string::npos) << probe;
}

}  // namespace
