// Sending one file over the download-object commands to the simulated phone:
// the commands and bytes for UCS2 and 8-bit names, the size limit, a video
// for the video model, a second part through a restart, the lower-speed
// question, a stalled or unplugged phone, and cancel.

#include "tests/support/TimeoutScale.h"
#include "tests/transfer/SendingFixture.h"
#include "transfer/DownloadObject.h"
#include "transfer/VideoSending.h"

#include <sys/stat.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

using namespace phonora;
using namespace phonora::testing;

namespace {

// "Kalimba ☎": 9 UTF-16 code units.
const char kName[] = "Kalimba \xE2\x98\x8E";
const std::string kNameUtf16("K\0a\0l\0i\0m\0b\0a\0 \0\x0E\x26", 18);

class DownloadObjectTest : public ::testing::Test {
protected:
    SourceFiles sources;
    phonesim::Options options;
};

TEST_F(DownloadObjectTest, NameInUcs2OrInTheEightBitSet) {
    const std::string jpeg = Pattern(12000);
    const std::string path = sources.Add("k.jpg", jpeg);
    struct Case {
        bool phoneTakesUcs2;
        std::vector<std::string> commands;
        std::string nameBytes;
        std::string storedName;
    } cases[] = {
        {true,
         {"AT+KDOBJ?", "AT+KDOBJ=1,1", "AT+KDOBJ=2,1,6,0,18", "AT+KDOBJ=2,1,0,104,12000", "AT+KDOBJ=1,0"},
         kNameUtf16,
         kName},
        // Refused in UCS2: opened again and named in 8 bits, the character
        // outside the set replaced.
        {false,
         {"AT+KDOBJ?", "AT+KDOBJ=1,1", "AT+KDOBJ=2,1,6,0,18", "AT+KDOBJ=1,1", "AT+KDOBJ=2,1,3,0,9",
          "AT+KDOBJ=2,1,0,104,12000", "AT+KDOBJ=1,0"},
         "Kalimba ?",
         "Kalimba ?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.phoneTakesUcs2);
        options.kdobjUcs2Names = c.phoneTakesUcs2;
        ConnectedPhone phone(options);
        ASSERT_TRUE(phone.connected());
        TransferFakes fakes;
        TransferJob job = SendJob({{path, kName, 104}}, fakes.services());
        EXPECT_EQ(RunOperation(job, phone, SendDownloadObject), TR_DONE);
        EXPECT_EQ(CommandsStartingWith(phone.sim(), "AT+KDOBJ"), c.commands);
        const std::vector<std::string> data = phone.sim().ReceivedData();
        ASSERT_EQ(data.size(), 2u);
        EXPECT_EQ(data[0], c.nameBytes);
        EXPECT_TRUE(data[1] == jpeg);
        const auto stored = phone.sim().FindObject("PICTURES", c.storedName);
        ASSERT_TRUE(stored.has_value());
        EXPECT_TRUE(stored->data == jpeg);
        EXPECT_EQ(fakes.messages.errors(), std::vector<std::string>{});
        if (c.phoneTakesUcs2)
            continue;
        // The user sees the name the phone shows; the phone keeps 8-bit names.
        const auto lines = fakes.progress.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "info: IDS_NAME_ON_PHONE|Kalimba ?"), 1);
        EXPECT_EQ(phone.host().perPhone & kPhone8BitNames, kPhone8BitNames);
        phone.sim().ClearReceivedCommands();
        TransferJob again = SendJob({{path, "plain", 104}}, fakes.services());
        EXPECT_EQ(RunOperation(again, phone, SendDownloadObject), TR_DONE);
        EXPECT_EQ(CommandsStartingWith(phone.sim(), "AT+KDOBJ=2,1,")[0], "AT+KDOBJ=2,1,3,0,5");
    }
    sources.ExpectUnchanged();
}

TEST_F(DownloadObjectTest, SizeLimitOfThePhone) {
    options.kdobjValue = 30000;
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    const std::string tooBig = sources.Add("big.jpg", Pattern(30000));
    const std::string fits = sources.Add("fits.jpg", Pattern(29999));
    TransferFakes fakes;
    TransferJob refused = SendJob({{tooBig, "big", 104}}, fakes.services());
    EXPECT_EQ(RunOperation(refused, phone, SendDownloadObject), TR_FAILED);
    EXPECT_EQ(fakes.messages.errors(), std::vector<std::string>{"IDS_ERR_NOT_ENOUGH_MEMORY|4|" + tooBig});
    EXPECT_TRUE(CommandsStartingWith(phone.sim(), "AT+KDOBJ=").empty());

    // A file far beyond the limit is refused before it is read (its length
    // never reaches the progress, which reports what was read).
    const std::string huge = sources.Add("huge.jpg", "");
    ASSERT_EQ(::truncate(huge.c_str(), 1LL << 30), 0);  // sparse: no disk used
    TransferFakes unread;
    TransferJob hugeJob = SendJob({{huge, "huge", 104}}, unread.services());
    EXPECT_EQ(RunOperation(hugeJob, phone, SendDownloadObject), TR_FAILED);
    ASSERT_NE(hugeJob.outcome.failure(), nullptr);
    EXPECT_EQ(hugeJob.outcome.failure()->result, ItemResult::Refused);
    for (const TransferStatus &status : unread.progress.statuses())
        EXPECT_LT(status.total, 1LL << 30);
    EXPECT_EQ(::truncate(huge.c_str(), 0), 0);

    TransferFakes more;
    TransferJob accepted = SendJob({{fits, "fits", 104}}, more.services());
    EXPECT_EQ(RunOperation(accepted, phone, SendDownloadObject), TR_DONE);
    EXPECT_TRUE(phone.sim().FindObject("PICTURES", "fits").has_value());
    sources.ExpectUnchanged();
}

// The size question's answer ends with its own "OK": a file refused on the
// limit must not leave that "OK" to be read as the answer to the next
// command. On a paced line it arrives after the refusal.
TEST_F(DownloadObjectTest, ARefusalLeavesNoAnswerBehind) {
    options.kdobjValue = 64;
    options.baud = 9600;
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    const std::string tooBig = sources.Add("big.jpg", Pattern(64));
    const std::string fits = sources.Add("fits.jpg", Pattern(63));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        TransferFakes fakes;
        TransferJob refused = SendJob({{tooBig, "big", 104}}, fakes.services());
        EXPECT_EQ(RunOperation(refused, phone, SendDownloadObject), TR_FAILED);
        ASSERT_NE(refused.outcome.failure(), nullptr);
        EXPECT_EQ(refused.outcome.failure()->result, ItemResult::Refused);
    }
    TransferFakes fakes;
    TransferJob accepted = SendJob({{fits, "fits", 104}}, fakes.services());
    EXPECT_EQ(RunOperation(accepted, phone, SendDownloadObject), TR_DONE);
    EXPECT_TRUE(phone.sim().FindObject("PICTURES", "fits").has_value());
}

TEST_F(DownloadObjectTest, AVideoForTheVideoModelGoesAsItsMp4Copy) {
    options.model = "Quenzalore";
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    const std::string clip = sources.Add("clip.avi", Pattern(5000));
    const std::string dir = clip.substr(0, clip.rfind('/'));
    // A stand-in encoder: copies the video, or fails.
    const auto encoder = [&](int code) {
        const std::string path = dir + "/.encoder" + std::to_string(code);
        std::ofstream(path) << "#!/bin/sh\ncat \"$2\" > \"$4\"\nexit " << code << "\n";
        ::chmod(path.c_str(), 0755);
        return VideoEncoder{VideoEncoder::Kind::Maker, path};
    };
    struct Case {
        int exitCode;
        TransferResult result;
        bool sent;
    } cases[] = {{1, TR_FAILED, false}, {0, TR_DONE, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.exitCode);
        SetVideoEncoder(encoder(c.exitCode));
        phone.sim().ClearReceivedCommands();
        TransferFakes fakes;
        fakes.settings.SetConverterMode(Conversion::Video, ConverterMode::Always);
        TransferJob job = SendJob({{clip, "clip", 231}}, fakes.services());
        EXPECT_EQ(RunOperation(job, phone, SendDownloadObject), c.result);
        // A failed encoder says so; nothing is sent.
        EXPECT_EQ(fakes.messages.errors(),
                  c.sent ? std::vector<std::string>{}
                         : std::vector<std::string>{"The video could not be converted to MP4, so it was not sent.|8|" +
                                                    clip});
        EXPECT_EQ(!CommandsStartingWith(phone.sim(), "AT+KDOBJ=2").empty(), c.sent);
    }
    SetVideoEncoder(std::nullopt);
    // The copy arrived as MP4 (type 232), and the source is as it was.
    const auto objects = phone.sim().Objects();
    EXPECT_TRUE(std::any_of(objects.begin(), objects.end(), [](const phonesim::StoredObject &o) {
        return o.typeId == 232 && o.data == Pattern(5000);
    }));
    std::ifstream source(clip, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(source), {}), Pattern(5000));
    EXPECT_TRUE(std::filesystem::exists(dir + "/clip.mp4"));
}

TEST_F(DownloadObjectTest, RestartKeepsTheFirstPartAndItsType) {
    // A re-coded sound with a second part; the phone rejects the second part
    // as badly formed once: everything goes again from the file, unconverted,
    // the first part still announced with the sound's type.
    const std::string wav = PcmWav(1000), extra = Pattern(500, 2);
    const std::string path = sources.Add("voice.wav", wav);
    const std::string extraPath = sources.Add("extra.bin", extra);
    options.errors.push_back({"+KDOBJ=2,1,5,", "+CME ERROR: 65532", true, 1});
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    TransferFakes fakes;
    TransferJob job = SendJob({{path, "voice", 1}}, fakes.services());
    job.sendItems[0].secondPath = extraPath;
    job.sendItems[0].secondSelector = 5;
    job.sendItems[0].secondTypeId = 104;
    EXPECT_EQ(RunOperation(job, phone, SendDownloadObject), TR_DONE);
    EXPECT_EQ(fakes.messages.errors(), std::vector<std::string>{});

    const std::vector<std::string> parts = CommandsStartingWith(phone.sim(), "AT+KDOBJ=2,1,");
    std::vector<std::string> contentParts, secondParts;
    for (const std::string &p : parts) {
        if (p.rfind("AT+KDOBJ=2,1,0,", 0) == 0)
            contentParts.push_back(p);
        if (p.rfind("AT+KDOBJ=2,1,5,", 0) == 0)
            secondParts.push_back(p);
    }
    ASSERT_EQ(contentParts.size(), 2u);
    EXPECT_EQ(contentParts[0].rfind("AT+KDOBJ=2,1,0,1,", 0), 0u) << contentParts[0];
    EXPECT_NE(contentParts[0], contentParts[1]) << "the first try was re-coded";
    EXPECT_EQ(contentParts[1], "AT+KDOBJ=2,1,0,1," + std::to_string(wav.size()));
    EXPECT_EQ(secondParts, (std::vector<std::string>(2, "AT+KDOBJ=2,1,5,104,500")));
    EXPECT_EQ(job.sendItems[0].typeId, 1);
    EXPECT_EQ(job.sendItems[0].secondSelector, 5);
    EXPECT_EQ(job.sendItems[0].secondTypeId, 104);
    EXPECT_TRUE(phone.host().perPhone & 1);
    const auto stored = phone.sim().FindObject("SOUNDS", "voice");
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->data == wav);
    sources.ExpectUnchanged();
}

TEST_F(DownloadObjectTest, LowerSpeedOfferedOnlyOnAFastSerialLine) {
    // The phone does not answer after the content part once.
    const std::string jpeg = Pattern(4000, 10);
    const std::string path = sources.Add("photo.jpg", jpeg);
    options.errors.push_back({"+KDOBJ=2,1,0,", "", true, 1});
    const std::string question = "lower speed IDS_MAYBE_BAD_CABLE|128|" + path;
    struct Case {
        const char *name;
        int speed;
        uint32_t flags;
        bool answer;
        bool asked;
        TransferResult result;
        int32_t speedAfter;
        int32_t scale;  // of the time-outs: one row waits the real one out
    } cases[] = {
        {"serial 115200, yes", 115200, DF_KDOBJ, true, true, TR_DONE, 19200, 100},
        {"serial 115200, no", 115200, DF_KDOBJ, false, true, TR_FAILED, 115200, kQuickTimeouts},
        {"serial 19200", 19200, DF_KDOBJ, true, false, TR_FAILED, 19200, kQuickTimeouts},
        {"usb", 115200, DF_KDOBJ | DF_USB | DF_NO_STATUS_LINES, true, false, TR_FAILED, 115200,
         kQuickTimeouts},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedPhone phone(options, c.speed, c.flags);
        ASSERT_TRUE(phone.connected());
        ASSERT_EQ(phone.connection().baudRate(), c.speed);
        TimeoutScale scale(c.scale);
        TransferFakes fakes;
        fakes.questions.lowerSpeed = {c.answer};
        TransferJob job = SendJob({{path, "photo", 104}}, fakes.services());
        EXPECT_EQ(RunOperation(job, phone, SendDownloadObject), c.result);
        EXPECT_EQ(fakes.questions.asked(),
                  c.asked ? std::vector<std::string>{question} : std::vector<std::string>{});
        EXPECT_EQ(phone.connection().baudRate(), c.speedAfter);
        const auto stored = phone.sim().FindObject("PICTURES", "photo");
        if (c.result == TR_DONE) {
            // Everything went again at the lower speed, from the opening.
            EXPECT_EQ(fakes.messages.errors(), std::vector<std::string>{});
            EXPECT_EQ(phone.sim().Speed(), 19200);
            EXPECT_EQ(CommandsStartingWith(phone.sim(), "AT+KDOBJ=2,1,0,").size(), 2u);
            ASSERT_TRUE(stored.has_value());
            EXPECT_TRUE(stored->data == jpeg);
        } else {
            EXPECT_EQ(fakes.messages.errors(), std::vector<std::string>{"IDS_ERR_MOBILE_LOST|128|" + path});
            EXPECT_FALSE(stored.has_value());
        }
    }
    sources.ExpectUnchanged();
}

TEST_F(DownloadObjectTest, StalledOrUnpluggedPhone) {
    // Stalled or unplugged in the content: the count stops moving (the phone
    // reads at the line's pace). Unplugged once the last byte arrived: no
    // answer comes.
    const std::string big = Pattern(256 * 1024, 8), small = Pattern(2048, 9);
    const std::string bigPath = sources.Add("big.jpg", big), smallPath = sources.Add("small.jpg", small);
    using phonesim::CutAction;
    struct Case {
        const char *what;
        std::string path;
        phonesim::Cutoff cutoff;
        long baud;
        std::string message;
        int32_t scale;
    };
    // Rows added one by one: g++ 12 at -O3 takes the clean-up of an
    // array's rows for a read of rows not yet made ("may be used
    // uninitialized").
    std::vector<Case> cases;
    cases.push_back({"stalled, real stall limit", bigPath, {"+KDOBJ=2,1,0,", 1, 3000, CutAction::Stall}, 0,
                     "IDS_ERR_MOBILE_LOST|6|" + bigPath, 100});
    cases.push_back({"stalled", bigPath, {"+KDOBJ=2,1,0,", 1, 3000, CutAction::Stall}, 0,
                     "IDS_ERR_MOBILE_LOST|6|" + bigPath, kQuickTimeouts});
    cases.push_back({"unplugged in the content", bigPath, {"+KDOBJ=2,1,0,", 1, 5000, CutAction::HangUp}, 115200,
                     "IDS_ERR_MOBILE_LOST|6|" + bigPath, kQuickTimeouts});
    cases.push_back({"unplugged after the content", smallPath, {"+KDOBJ=2,1,0,", 1, 2048, CutAction::HangUp}, 0,
                     "IDS_ERR_MOBILE_LOST|128|" + smallPath, kQuickTimeouts});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        options.cutoffs = {c.cutoff};
        options.baud = c.baud;
        ConnectedPhone phone(options);
        ASSERT_TRUE(phone.connected());
        TimeoutScale scale(c.scale);
        TransferFakes fakes;
        TransferJob job = SendJob({{c.path, "x", 104}}, fakes.services());
        EXPECT_EQ(RunOperation(job, phone, SendDownloadObject), TR_FAILED);
        EXPECT_EQ(fakes.messages.errors(), std::vector<std::string>{c.message});
        EXPECT_TRUE(fakes.questions.asked().empty());
        EXPECT_FALSE(phone.sim().FindObject("PICTURES", "x").has_value());
    }
    sources.ExpectUnchanged();
}

TEST_F(DownloadObjectTest, CancelDuringTheContent) {
    const std::string path = sources.Add("big.jpg", Pattern(64 * 1024, 11));
    const std::string after = sources.Add("after.jpg", Pattern(1000, 12));
    options.baud = 115200;  // about six seconds of data
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    TransferFakes fakes;
    TransferJob job = SendJob({{path, "big", 104}}, fakes.services());
    TransferResult result = TR_DONE;
    std::thread worker([&] { result = RunOperation(job, phone, SendDownloadObject); });
    ASSERT_TRUE(fakes.progress.WaitForPosition(8192));
    job.Cancel();
    worker.join();
    EXPECT_EQ(result, TR_CANCELLED);
    EXPECT_EQ(fakes.messages.errors(), std::vector<std::string>{});
    EXPECT_FALSE(phone.sim().FindObject("PICTURES", "big").has_value());

    // The phone is back in command mode: the next file goes through.
    TransferFakes next;
    TransferJob again = SendJob({{after, "after", 104}}, next.services());
    EXPECT_EQ(RunOperation(again, phone, SendDownloadObject), TR_DONE);
    EXPECT_EQ(next.messages.errors(), std::vector<std::string>{});
    const auto stored = phone.sim().FindObject("PICTURES", "after");
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->data == Pattern(1000, 12));
    sources.ExpectUnchanged();
}

}  // namespace
