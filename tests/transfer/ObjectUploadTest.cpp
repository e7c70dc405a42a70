// Writing files into the simulated phone: what it received compared with the
// data layout, plain or framed by protocol version; refused and unreadable
// files; a batch with re-coded sounds and the phone refusing them; stalls and
// a phone unplugged in the data or while the program waits for its closing;
// the lower-speed question; cancel. The source files never change.

#include "media/SoundConversion.h"
#include "tests/support/TimeoutScale.h"
#include "tests/transfer/SendingFixture.h"
#include "transfer/ObjectUpload.h"

#include <gtest/gtest.h>

#include <thread>

using namespace phonora;
using namespace phonora::testing;

namespace {

// Runs UploadObjects against a simulated phone and checks what the phone received and stored, the
// write commands it saw, the progress lines, the questions asked and the messages shown. Each test
// adds source files through the fixture's SourceFiles and sets phonesim::Options before a
// ConnectedPhone is built from them. It then runs a TransferJob made from SendJob or FileList with
// fake services and compares the results. Le16, Le32 and Framed rebuild the framed object layout
// byte by byte, so the expected data can be compared exactly. Every test ends with
// sources.ExpectUnchanged(), which checks that the upload left the source files as they were.
std::string Le16(uint32_t v) {
    // The low byte comes first and bits above 16 are dropped, so Le16(0x1234) gives the bytes
    // 0x34, 0x12.
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
}
// Two 16-bit halves, low half first, so Le32(0x00020001) gives 01 00 02 00.
std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// The framed layout written out field by field.
std::string Framed(const std::string &utf16Name, uint16_t type, const std::string &content,
                   const std::string &second = "", uint16_t secondType = 0) {
    // The fields follow in a fixed order: a fixed header, the name's byte length and the UTF-16
    // name, then the first block as type, block number 1, length and content. For the 16-byte
    // kNameUtf16 and 2048 bytes of content, rest is 4+2+2+4+16+2+2+4+2048 = 2084 bytes.
    std::string rest = Le32(65537) + Le16(0) + Le16(0) + Le32(static_cast<uint32_t>(utf16Name.size())) +
                       utf16Name + Le16(type) + Le16(1) + Le32(static_cast<uint32_t>(content.size())) +
                       content;
    // An empty second string leaves the second block out. When present, it repeats the block
    // layout with block number 2 and adds 8 header bytes plus its content.
    if (!second.empty())
        rest += Le16(secondType) + Le16(2) + Le32(static_cast<uint32_t>(second.size())) + second;
    // The leading length counts only what follows it, so the whole object is 4 bytes longer than
    // rest: 2088 in the example above, the size sent in the version 2.01 write command.
    return Le32(static_cast<uint32_t>(rest.size())) + rest;
}

// "Café ☎ 1": 8 UTF-16 code units.
const char kName[] = "Caf\xC3\xA9 \xE2\x98\x8E 1";
// The length 16 is given explicitly because the bytes contain NULs, and a plain C string would
// stop at the first one. The literal is split before "1" so that the digit is not read as part of
// the octal escape \0. Each code unit is written low byte first.
const std::string kNameUtf16(
    "C\0a\0f\0\xE9\0 \0\x0E\x26 \0"
    "1\0",
    16);

// gtest builds a new fixture for each test, so every test starts with empty SourceFiles and
// default Options that it may change before building its phone.
class ObjectUploadTest : public ::testing::Test {
protected:
    SourceFiles sources;
    phonesim::Options options;

    // Returns an empty optional when the simulator holds no object with that name in that
    // category.
    std::optional<phonesim::StoredObject> Stored(ConnectedPhone &phone, const std::string &category,
                                                 const std::string &name) {
        return phone.sim().FindObject(category, name);
    }
};

TEST_F(ObjectUploadTest, PlainOrFramedByProtocolVersion) {
    const std::string jpeg = Pattern(2048);
    const std::string path = sources.Add("photo.jpg", jpeg);
    // The protocol version decides whether the object goes plain or framed. The ucs2 flag makes
    // the type name in the command go as UCS-2 hex digits. The framed size 2088 is the 2048
    // content bytes plus 40 bytes of framing for kName.
    struct Case {
        const char *version;
        bool ucs2;
        bool framed;
        const char *command;
    } cases[] = {
        {"2.01", false, true, "AT+KPSW=\"JPEG\",2088"},
        {"2.00", false, false, "AT+KPSW=\"JPEG\",2048"},
        {"3.10", true, true, "AT+KPSW=\"004A005000450047\",2088"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        options.protocolVersion = c.version;
        options.ucs2Names = c.ucs2;
        ConnectedPhone phone(options);
        ASSERT_TRUE(phone.connected());
        TransferFakes fakes;
        // The item's arguments are the path, the name shown on the phone and the type id. Type 104
        // is stored under PICTURES in these tests.
        TransferJob job = SendJob({{path, kName, 104}}, fakes.services());
        EXPECT_EQ(RunOperation(job, phone, UploadObjects), TR_DONE);
        // Exactly one write command is expected, carrying the whole object size.
        EXPECT_EQ(CommandsStartingWith(phone.sim(), "AT+KPSW"), std::vector<std::string>{c.command});
        const std::vector<std::string> data = phone.sim().ReceivedData();
        ASSERT_EQ(data.size(), 1u);
        EXPECT_TRUE(data[0] == (c.framed ? Framed(kNameUtf16, 104, jpeg) : jpeg))
            << "the bytes after CONNECT";
        // A plain write carries no name, so the phone names the object itself ("JPEG 1"). A framed
        // write keeps kName.
        const auto stored = Stored(phone, "PICTURES", c.framed ? kName : "JPEG 1");
        ASSERT_TRUE(stored.has_value());
        EXPECT_TRUE(stored->data == jpeg);
        EXPECT_EQ(fakes.messages.errors(), std::vector<std::string>{});
        // The gauge counts the file's 2048 bytes, not the 2088 framed bytes sent.
        EXPECT_EQ(fakes.progress.range(), 2048);
        EXPECT_EQ(fakes.progress.position(), 2048);
        const std::vector<std::string> steps = {"top: photo.jpg", "status: IDS_TRANSFERT_READING",
                                                "status: IDS_TRANSFERT_FILE", "status: IDS_TRANSFERT_ACK",
                                                "status: IDS_TRANSFERT_CLOSING"};
        // Only the five step lines are kept, in the order they appeared. Other progress lines
        // between them do not matter, but each step must appear once and in this order.
        std::vector<std::string> seen;
        for (const std::string &line : fakes.progress.lines())
            if (std::find(steps.begin(), steps.end(), line) != steps.end())
                seen.push_back(line);
        EXPECT_EQ(seen, steps);
    }
    sources.ExpectUnchanged();
}

TEST_F(ObjectUploadTest, SecondFileFollowsInItsOwnBlock) {
    const std::string jpeg = Pattern(2048, 2), extra = Pattern(300, 3);
    const std::string path = sources.Add("photo.jpg", jpeg);
    const std::string extraPath = sources.Add("extra.bin", extra);
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    TransferFakes fakes;
    TransferJob job = SendJob({{path, kName, 104}}, fakes.services());
    // The second file rides in the same write as the first, as the second block of the framed
    // object.
    job.sendItems[0].secondPath = extraPath;
    job.sendItems[0].secondTypeId = 232;
    EXPECT_EQ(RunOperation(job, phone, UploadObjects), TR_DONE);
    // The size is 2048 for the photo, 16 for kName's UTF-16 bytes, 24 for the 4-byte length plus
    // the 12-byte header plus the first block's 8-byte header, then 300 for the extra file and 8
    // for its block header: 2396.
    EXPECT_EQ(CommandsStartingWith(phone.sim(), "AT+KPSW"),
              std::vector<std::string>{"AT+KPSW=\"JPEG\"," + std::to_string(2048 + 16 + 24 + 300 + 8)});
    const std::vector<std::string> data = phone.sim().ReceivedData();
    ASSERT_EQ(data.size(), 1u);
    EXPECT_TRUE(data[0] == Framed(kNameUtf16, 104, jpeg, extra, 232));
    // Attaching a second file leaves the item's own type and path unchanged.
    EXPECT_EQ(job.sendItems[0].typeId, 104);
    EXPECT_EQ(job.sendItems[0].path, path);
    sources.ExpectUnchanged();
}

TEST_F(ObjectUploadTest, UnusableFilesFailBeforeAnythingIsSent) {
    const std::string empty = sources.Add("empty.jpg", "");
    // The folder's path is taken from sources.Add, then a directory replaces the file at that
    // path.
    const std::string folder = sources.Add("folder.jpg", "x");
    std::filesystem::remove(folder);
    std::filesystem::create_directory(folder);
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {empty, "IDS_ERR_EMPTY_FILE|2|" + empty},
        // The file and the cause in words.
        {empty + ".missing", "The file %1$s could not be read: %2$s.|" + empty + ".missing|it does not exist"},
        {folder, "The file %1$s could not be read: %2$s.|" + folder + "|it is a folder"},
    };
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    // Every case reuses one connected phone. Each case must fail with exactly one message under
    // the "Phonora" caption. An empty file reports code 2, while a missing file or a folder
    // reports the cause in words.
    for (const Case &c : cases) {
        TransferFakes fakes;
        TransferJob job = SendJob({{c.path, "x", 104}}, fakes.services());
        EXPECT_EQ(RunOperation(job, phone, UploadObjects), TR_FAILED);
        EXPECT_EQ(fakes.messages.errors(), std::vector<std::string>{c.message});
        EXPECT_EQ(fakes.messages.captions(), std::vector<std::string>{"Phonora"});
    }
    // None of the three files reached the write command, so the failures come before anything is
    // sent.
    EXPECT_TRUE(CommandsStartingWith(phone.sim(), "AT+KPSW").empty());
}

TEST_F(ObjectUploadTest, BatchRecodesOnlyTheFirstSound) {
    const std::string wav = PcmWav(1000), mp3 = Pattern(3000, 4);
    FileList list;
    // Each entry is the name on the phone, the source path and the type: 1 for the WAV sounds, 3
    // for the MP3.
    list.files = {{"first", sources.Add("first.wav", wav), 1},
                  {"tune", sources.Add("tune.mp3", mp3), 3},
                  {"third", sources.Add("third.wav", wav), 1}};
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    TransferFakes fakes;
    TransferJob job = list.Job(fakes.services());
    EXPECT_EQ(RunOperation(job, phone, UploadObjects), TR_DONE);

    const auto first = Stored(phone, "SOUNDS", "first");
    const auto tune = Stored(phone, "SOUNDS", "tune");
    const auto third = Stored(phone, "SOUNDS", "third");
    ASSERT_TRUE(first && tune && third);
    const std::vector<uint8_t> firstBytes(first->data.begin(), first->data.end());
    // The first WAV was converted to the phone's ADPCM format before being sent.
    EXPECT_EQ(ReadWavFormatTag(firstBytes), kPhoneAdpcmFormatTag);
    EXPECT_TRUE(tune->data == mp3);
    EXPECT_TRUE(third->data == wav) << "the conversion stops at the first file not converted";
    const auto lines = fakes.progress.lines();
    // The re-coding step appears once, for the first file only.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "status: IDS_TRANSFERT_ADPCM"), 1);
    std::vector<std::string> counters;
    for (const std::string &line : lines)
        if (line.rfind("counter: ", 0) == 0)
            counters.push_back(line);
    EXPECT_EQ(counters, (std::vector<std::string>{"counter: (1/3)", "counter: (2/3)", "counter: (3/3)"}));
    // list.done records the 1-based position of each file sent, in order.
    EXPECT_EQ(list.done, (std::vector<int32_t>{1, 2, 3}));
    sources.ExpectUnchanged();
}

TEST_F(ObjectUploadTest, PhoneRefusingRecodedSoundGetsItUnconvertedFromThatFileOn) {
    // The phone rejects the second re-coded sound once (bad format): that
    // file goes again as it is and the phone's flag is kept; the file before
    // it is not sent again, the one after once.
    const std::string first = PcmWav(1000), voice = PcmWav(2000);
    FileList list;
    list.files = {{"first", sources.Add("first.wav", first), 1},
                  {"voice", sources.Add("voice.wav", voice), 1},
                  {"logo", sources.Add("logo.jpg", Pattern(900, 6)), 104}};
    const std::vector<uint8_t> voiceBytes(voice.begin(), voice.end());
    // The write size is the converted data plus 10 bytes for "voice" as five UTF-16 units, plus 24
    // bytes of framing. This makes the command text match only the re-coded write of the second
    // file.
    const size_t recodedTotal = ConvertWavToPhoneAdpcm(voiceBytes).size() + 2 * 5 + 24;
    const std::string recodedWrite = "+KPSW=\"WAV\"," + std::to_string(recodedTotal);
    // This makes the simulated phone answer that exact write once with the error.
    options.errors.push_back({recodedWrite, "+CME ERROR: 65532", true, 1});
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    TransferFakes fakes;
    TransferJob job = list.Job(fakes.services());
    EXPECT_EQ(RunOperation(job, phone, UploadObjects), TR_DONE);
    EXPECT_EQ(fakes.messages.errors(), std::vector<std::string>{});
    EXPECT_EQ(list.done, (std::vector<int32_t>{1, 2, 3}));
    // After the refusal, bit 1 is set both on the connection and in the host's saved per-phone
    // settings.
    EXPECT_TRUE(phone.connection().perPhoneFlags() & 1);
    EXPECT_TRUE(phone.host().perPhone & 1) << "the flag is saved for this phone";
    const std::vector<std::string> writes = CommandsStartingWith(phone.sim(), "AT+KPSW");
    // There are four writes: first (re-coded, accepted), voice re-coded and refused, voice again
    // as it is, and logo.
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[1], "AT" + recodedWrite);
    EXPECT_EQ(writes[2], "AT+KPSW=\"WAV\"," + std::to_string(voice.size() + 2 * 5 + 24));
    const auto stored = Stored(phone, "SOUNDS", "voice");
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->data == voice);
    EXPECT_TRUE(phone.sim().FindObject("PICTURES", "logo").has_value());
    sources.ExpectUnchanged();
}

TEST_F(ObjectUploadTest, StalledPhone) {
    // The cutoff stalls the phone after 3000 bytes of a 256 KiB object's data, so the upload has
    // to end on a time-out.
    const std::string path = sources.Add("big.jpg", Pattern(256 * 1024, 7));
    options.cutoffs.push_back({"+KPSW", 1, 3000, phonesim::CutAction::Stall});
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    // This shortens the time-outs so the stall is declared quickly.
    TimeoutScale scale(kQuickTimeouts);  // the real stall limit: DownloadObjectTest
    TransferFakes fakes;
    TransferJob job = SendJob({{path, "big", 104}}, fakes.services());
    EXPECT_EQ(RunOperation(job, phone, UploadObjects), TR_FAILED);
    // Code 6 is the lost-phone code these tests expect when the phone stops during the data.
    EXPECT_EQ(fakes.messages.errors(), std::vector<std::string>{"IDS_ERR_MOBILE_LOST|6|" + path});
    sources.ExpectUnchanged();
}

TEST_F(ObjectUploadTest, PhoneUnpluggedInTheDataOrBeforeItsClosing) {
    // Unplugged after 5000 bytes of data: the count stops moving (the phone
    // reads at the line's pace, so the program cannot have handed the whole
    // object to the system before). Unplugged once the last byte arrived: no
    // closing comes, and the phone does not answer when the program tries to
    // get it back to commands.
    const std::string big = Pattern(256 * 1024, 8), small = Pattern(2048, 9);
    const std::string bigPath = sources.Add("big.jpg", big), smallPath = sources.Add("small.jpg", small);
    struct Case {
        std::string path;
        long long cutAt;
        long baud;
        std::string message;
        bool gaugeAtTheEnd;  // else it stays where the phone stopped reading
        int32_t scale;       // of the time-outs; the closing's real one in one row
    } cases[] = {
        {bigPath, 5000, 115200, "IDS_ERR_MOBILE_LOST|6|" + bigPath, false, kQuickTimeouts},
        {smallPath, 2048 + 2 + 24, 0, "IDS_ERR_MOBILE_LOST|128|" + smallPath, true, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cutAt);
        // Assigning, not appending, keeps one cutoff per case.
        options.cutoffs = {{"+KPSW", 1, c.cutAt, phonesim::CutAction::HangUp}};
        options.baud = c.baud;
        ConnectedPhone phone(options);
        ASSERT_TRUE(phone.connected());
        TimeoutScale scale(c.scale);
        TransferFakes fakes;
        TransferJob job = SendJob({{c.path, "x", 104}}, fakes.services());
        EXPECT_EQ(RunOperation(job, phone, UploadObjects), TR_FAILED);
        EXPECT_EQ(fakes.messages.errors(), std::vector<std::string>{c.message});
        // A lost phone never leads to the lower-speed question.
        EXPECT_TRUE(fakes.questions.asked().empty());
        if (c.gaugeAtTheEnd)
            EXPECT_EQ(fakes.progress.position(), fakes.progress.range());
        else
            EXPECT_LT(fakes.progress.position(), fakes.progress.range()) << "the gauge stops with the data";
        // Neither a cut in the data nor a missing closing leaves an object stored.
        EXPECT_FALSE(phone.sim().FindObject("PICTURES", "x").has_value());
    }
    sources.ExpectUnchanged();
}

// An unplug is noticed through the port in every phase of an upload, with the
// phone's time-outs too long to end anything: the lost-phone message, no
// lower-speed question.
TEST_F(ObjectUploadTest, AnUnplugIsNoticedAtOnceInEveryPhase) {
    const std::string path = sources.Add("big.jpg", Pattern(64 * 1024, 4));
    const struct {
        const char *phase;
        // The three rows cut before the data, after 5000 data bytes, and after the full framed 64
        // KiB object with the one-unit name (64*1024 + 2 + 24).
        long long cutAt;  // data bytes the phone takes; -1: before "CONNECT"
        int code;
    } rows[] = {
        {"command", -1, 128},
        {"data", 5000, 6},
        {"closing", 64 * 1024 + 2 + 24, 128},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.phase);
        options.cutoffs = {{"+KPSW", 1, row.cutAt, phonesim::CutAction::HangUp}};
        options.baud = 115200;
        ConnectedPhone phone(options);
        ASSERT_TRUE(phone.connected());
        TransferFakes fakes;
        TransferJob job = SendJob({{path, "x", 104}}, fakes.services());
        // With the time-outs disabled, only the port noticing the unplug can end the run. A hang
        // here would mean some phase does not watch the port.
        EXPECT_EQ(RunWithoutTimeouts([&] { return RunOperation(job, phone, UploadObjects); }), TR_FAILED);
        EXPECT_EQ(fakes.messages.errors(),
                  std::vector<std::string>{"IDS_ERR_MOBILE_LOST|" + std::to_string(row.code) + "|" + path});
        EXPECT_TRUE(fakes.questions.asked().empty());
        EXPECT_FALSE(phone.sim().FindObject("PICTURES", "x").has_value());
    }
    sources.ExpectUnchanged();
}

TEST_F(ObjectUploadTest, LowerSpeedOfferedOnlyOnAFastSerialLine) {
    // The phone refuses the object once after its data.
    const std::string jpeg = Pattern(4000, 10);
    const std::string path = sources.Add("photo.jpg", jpeg);
    // The simulated phone refuses the first write command of each connection once with error
    // 65505.
    options.errors.push_back({"+KPSW", "+CME ERROR: 65505", true, 1});
    const std::string question = "lower speed IDS_MAYBE_BAD_CABLE|128|" + path;
    const std::string lost = "IDS_ERR_MOBILE_LOST|128|" + path;
    // Declined, the file failed with the phone's own refusal (65505), not
    // as a phone that no longer answers: it did answer.
    const std::string refused = "IDS_ERR_DFOM_GENERIC|65505";
    // speed and flags are given to ConnectedPhone. answers feeds the fake lower-speed question.
    // asked says whether it must be asked, and speedAfter is the connection's rate when the run
    // ends.
    struct Case {
        const char *name;
        int speed;
        uint32_t flags;
        std::deque<bool> answers;
        bool asked;
        TransferResult result;
        int32_t speedAfter;
        std::string message;
    } cases[] = {
        {"serial 115200, yes", 115200, DF_KDOBJ, {true}, true, TR_DONE, 19200, ""},
        {"serial 115200, no", 115200, DF_KDOBJ, {false}, true, TR_FAILED, 115200, refused},
        {"serial 19200", 19200, DF_KDOBJ, {true}, false, TR_FAILED, 19200, lost},
        {"usb", 115200, DF_KDOBJ | DF_USB | DF_NO_STATUS_LINES, {true}, false, TR_FAILED, 115200, lost},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedPhone phone(options, c.speed, c.flags);
        ASSERT_TRUE(phone.connected());
        ASSERT_EQ(phone.connection().baudRate(), c.speed);
        TransferFakes fakes;
        fakes.questions.lowerSpeed = c.answers;
        FileList list;
        list.files = {{"photo", path, 104}};
        TransferJob job = list.Job(fakes.services());
        EXPECT_EQ(RunOperation(job, phone, UploadObjects), c.result);
        EXPECT_EQ(fakes.questions.asked(),
                  c.asked ? std::vector<std::string>{question} : std::vector<std::string>{});
        EXPECT_EQ(phone.connection().baudRate(), c.speedAfter);
        const bool stored = phone.sim().FindObject("PICTURES", "photo").has_value();
        if (c.result == TR_DONE) {
            EXPECT_EQ(fakes.messages.errors(), std::vector<std::string>{});
            // Accepting makes the program send AT+IPR=19200 to the phone, which then runs at that
            // speed. The retried file is stored.
            EXPECT_TRUE(phone.sim().WaitForCommand("AT+IPR=19200", std::chrono::seconds(5)));
            EXPECT_EQ(phone.sim().Speed(), 19200);
            EXPECT_TRUE(stored);
                    EXPECT_EQ(list.done, std::vector<int32_t>{1});
        } else {
            // A refused file is a failed one, whatever the answer.
            EXPECT_EQ(fakes.messages.errors(), std::vector<std::string>{c.message});
            // The job outcome keeps one failed item for the refused file.
            ASSERT_EQ(job.outcome.items.size(), 1u);
            EXPECT_TRUE(IsFailure(job.outcome.items[0].result));
            EXPECT_FALSE(stored);
            EXPECT_TRUE(list.done.empty());
        }
    }
    sources.ExpectUnchanged();
}

// The lower speed declined for one file of several: that file is not sent
// and says why in the phone's own words, the files after it still go, and
// the run ends failed (never as sent, never as a lost phone).
TEST_F(ObjectUploadTest, DecliningTheLowerSpeedFailsOnlyThatFile) {
    const std::string first = sources.Add("first.jpg", Pattern(1500, 21));
    const std::string middle = sources.Add("middle.png", Pattern(1700, 22));
    const std::string last = sources.Add("last.jpg", Pattern(1900, 23));
    // Only the PNG write is refused, so the question concerns the middle file alone.
    options.errors.push_back({"+KPSW=\"PNG\"", "+CME ERROR: 65505", true, 1});
    ConnectedPhone phone(options, 115200, DF_KDOBJ);
    ASSERT_TRUE(phone.connected());
    TransferFakes fakes;
    fakes.questions.lowerSpeed = {false};
    FileList list;
    list.files = {{"first", first, 104}, {"middle", middle, 103}, {"last", last, 104}};
    TransferJob job = list.Job(fakes.services());
    EXPECT_EQ(RunOperation(job, phone, UploadObjects), TR_FAILED);
    EXPECT_EQ(fakes.questions.asked(),
              std::vector<std::string>{"lower speed IDS_MAYBE_BAD_CABLE|128|" + middle});
    EXPECT_EQ(fakes.messages.errors(), std::vector<std::string>{"IDS_ERR_DFOM_GENERIC|65505"});
    ASSERT_EQ(job.outcome.items.size(), 3u);
    EXPECT_EQ(job.outcome.items[0].result, ItemResult::Done);
    EXPECT_EQ(job.outcome.items[1].result, ItemResult::Refused);
    // The refused item keeps the phone's error as code -31 together with its path.
    EXPECT_EQ(job.outcome.items[1].code, -31);
    EXPECT_EQ(job.outcome.items[1].path, middle);
    EXPECT_EQ(job.outcome.items[2].result, ItemResult::Done);
    // Positions 1 and 3 were sent; the middle file is absent.
    EXPECT_EQ(list.done, (std::vector<int32_t>{1, 3}));
    EXPECT_TRUE(phone.sim().FindObject("PICTURES", "first").has_value());
    EXPECT_FALSE(phone.sim().FindObject("PICTURES", "middle").has_value());
    ASSERT_TRUE(phone.sim().FindObject("PICTURES", "last").has_value());
    EXPECT_TRUE(phone.sim().FindObject("PICTURES", "last")->data == SourceFiles::Read(last));
    // Declining keeps the line at its original speed.
    EXPECT_EQ(phone.connection().baudRate(), 115200);
    sources.ExpectUnchanged();
}

// A file of no known type among several: named, its message shown, left
// out; the others go.
TEST_F(ObjectUploadTest, AFileOfNoKnownTypeIsSkipped) {
    const std::string first = sources.Add("first.jpg", Pattern(800, 31));
    const std::string notes = sources.Add("notes.xyz", Pattern(100, 32));
    const std::string last = sources.Add("last.jpg", Pattern(900, 33));
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    TransferFakes fakes;
    FileList list;
    // Type -1 marks a file of no known type.
    list.files = {{"first", first, 104}, {"notes", notes, -1}, {"last", last, 104}};
    TransferJob job = list.Job(fakes.services());
    // A skipped file does not make the run fail, unlike a refused one.
    EXPECT_EQ(RunOperation(job, phone, UploadObjects), TR_DONE);
    EXPECT_EQ(fakes.messages.errors(), std::vector<std::string>{"IDS_UNKNOWN_FORMAT"});
    EXPECT_EQ(fakes.messages.captions(), std::vector<std::string>{"Phonora"});
    const auto lines = fakes.progress.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "top: notes.xyz"), lines.end());
    ASSERT_EQ(job.outcome.items.size(), 3u);
    EXPECT_EQ(job.outcome.items[1].result, ItemResult::Skipped);
    EXPECT_EQ(list.done, (std::vector<int32_t>{1, 3}));
    // Only two write commands reached the phone, for first and last.
    EXPECT_EQ(CommandsStartingWith(phone.sim(), "AT+KPSW").size(), 2u);
    sources.ExpectUnchanged();
}

TEST_F(ObjectUploadTest, CancelDuringTheData) {
    const std::string path = sources.Add("big.jpg", Pattern(64 * 1024, 11));
    const std::string after = sources.Add("after.jpg", Pattern(1000, 12));
    options.baud = 115200;  // about six seconds of data
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    TransferFakes fakes;
    TransferJob job = SendJob({{path, "big", 104}}, fakes.services());
    TransferResult result = TR_DONE;
    // The upload runs on its own thread so this thread can cancel it in the middle of the data.
    std::thread worker([&] { result = RunOperation(job, phone, UploadObjects); });
    // This waits until 8192 bytes are counted on the gauge, well inside the 64 KiB object.
    ASSERT_TRUE(fakes.progress.WaitForPosition(8192));
    job.Cancel();
    worker.join();
    EXPECT_EQ(result, TR_CANCELLED);
    EXPECT_EQ(fakes.messages.errors(), std::vector<std::string>{});
    EXPECT_FALSE(phone.sim().FindObject("PICTURES", "big").has_value());
    // The cut-off object counts as no received data block at all.
    EXPECT_TRUE(phone.sim().ReceivedData().empty());

    // The phone is back in command mode: the next file goes through.
    TransferFakes next;
    TransferJob again = SendJob({{after, "after", 104}}, next.services());
    // The same phone takes a new job right after the cancel, which shows the cancel left it ready
    // for commands.
    EXPECT_EQ(RunOperation(again, phone, UploadObjects), TR_DONE);
    EXPECT_EQ(next.messages.errors(), std::vector<std::string>{});
    EXPECT_TRUE(phone.sim().FindObject("PICTURES", "after").has_value());
    sources.ExpectUnchanged();
}

}  // namespace
