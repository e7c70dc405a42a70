// Fetching objects from the simulated phone, in-process, with the in-memory
// transfer interfaces: plain and framed data, what every failure leaves on
// disk, cancel, the copies and renames that follow the content, and the
// overwrite questions.

#include "media/SoundConversion.h"
#include "protocol/AtChannel.h"
#include "protocol/ProtocolMessages.h"
#include "tests/support/ConnectedPhone.h"
#include "tests/support/TimeoutScale.h"
#include "tests/support/TransferFakes.h"
#include "transfer/ObjectCache.h"
#include "transfer/ObjectDeletion.h"
#include "transfer/ObjectListing.h"
#include "transfer/ObjectPreview.h"
#include "transfer/ObjectRetrieval.h"
#include "transfer/TransferPlan.h"
#include "transfer/TransferRunner.h"

#include <sys/resource.h>
#include <csignal>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <thread>

using namespace phonora;
using namespace phonora::testing;
namespace fs = std::filesystem;

namespace {

std::string Pattern(size_t size, unsigned seed = 1) {
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char &c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return out;
}

std::string ReadAll(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

class RetrievalTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/phonora-retrieval-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        options.protocolVersion = "2.00";
    }
    void TearDown() override { fs::remove_all(folder); }

    static void Put(ConnectedPhone &phone, const std::string &category, const std::string &name,
                    const std::string &typeName, int typeId, const std::string &data) {
        phonesim::StoredObject object;
        object.category = category;
        object.name = name;
        object.typeName = typeName;
        object.typeId = typeId;
        object.data = data;
        std::string error;
        ASSERT_TRUE(phone.sim().PutObject(object, &error)) << error;
    }

    // One object saved at a path the user chose (and agreed to replace).
    TransferJob Job(const std::string &objectName, int32_t typeId, const std::string &fileName,
                    int category = 1) {
        PhoneObject object;
        object.name = objectName;
        object.typeId = typeId;
        RetrievalItem item = PlanRetrievalTo(object, fileName, (folder / fileName).string(), category);
        item.replace = true;
        return TransferJob::ForRetrieve({item}, fakes->services());
    }

    TransferResult Run(ConnectedPhone &phone, TransferJob &job) {
        TransferOperations operations;
        operations.retrieve = RetrieveObjects;
        return RunTransfer(job, phone.connection(), operations);
    }

    // The names in the folder: a leftover hidden file would show here.
    std::set<std::string> Files() const {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    // A failure's message names the file it was for.
    std::string Message(const char *key, int code) const {
        return std::string(key) + "|" + std::to_string(code) + "|" + (folder / "saved.jpg").string();
    }

    phonesim::Options options;
    std::unique_ptr<TransferFakes> fakes = std::make_unique<TransferFakes>();
    fs::path folder;
};

TEST_F(RetrievalTest, PlainAndFramedObjectsAreSavedWhole) {
    struct Case {
        const char *what;
        const char *version;
        const char *category;
        const char *typeName;
        int typeId;
        size_t size;
        int number;        // the category's number, which decides the framing
        size_t announced;  // the "+KPSR: " number, which is the gauge's range
    } cases[] = {
        {"plain (version 2.00)", "2.00", "PICTURES", "JPEG", 104, 9000, 1, 9000},
        // The framed object holds a name block ("obj" in UTF-16) before the
        // content: only the content is saved.
        {"framed (version 2.01)", "2.01", "PICTURES", "JPEG", 104, 9000, 1, 8 + 8 + 6 + 8 + 9000},
        {"a vCard travels plain at 2.01", "2.01", "VCARDS", "VCRD", 220, 300, 6, 300},
        {"size 0: an empty file", "2.00", "PICTURES", "JPEG", 104, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        options.protocolVersion = c.version;
        ConnectedPhone phone(options);
        ASSERT_TRUE(phone.connected());
        const std::string data = Pattern(c.size);
        Put(phone, c.category, "obj", c.typeName, c.typeId, data);
        // A file the user chose to replace in the save dialog.
        WriteAll(folder / "saved.bin", "an older file");
        fakes = std::make_unique<TransferFakes>();

        TransferJob job = Job("obj", c.typeId, "saved.bin", c.number);
        EXPECT_EQ(Run(phone, job), TR_DONE);
        EXPECT_TRUE(ReadAll(folder / "saved.bin") == data);
        EXPECT_EQ(Files(), std::set<std::string>{"saved.bin"});
        EXPECT_TRUE(fakes->messages.errors().empty());
        EXPECT_EQ(fakes->progress.range(), static_cast<int64_t>(c.announced));
        EXPECT_EQ(fakes->progress.position(), static_cast<int64_t>(c.announced));
        const auto lines = fakes->progress.lines();
        const std::vector<std::string> steps = {"status: IDS_TRANSFERT_OPENING", "status: IDS_TRANSFERT_ASK",
                                                "status: IDS_TRANSFERT_RECV",
                                                "status: IDS_TRANSFERT_CLOSING"};
        std::vector<std::string> seen;
        for (const auto &line : lines)
            if (line.starts_with("status: "))
                seen.push_back(line);
        EXPECT_EQ(seen, steps);
        EXPECT_EQ(fakes->progress.last("top"), "saved.bin");
        if (c.announced > 4096) {
            // The whole amount, against the whole.
            const int64_t kb = (static_cast<int64_t>(c.announced) + 1023) / 1024;
            EXPECT_EQ(fakes->progress.last("info"), "IDS_AMOUNT_RECEIVED|IDS_KILOBYTES_FORMAT|" +
                                                        std::to_string(kb) + "|IDS_KILOBYTES_FORMAT|" +
                                                        std::to_string(kb));
        }
    }
}

TEST_F(RetrievalTest, EveryFailureLeavesTheFolderAsItWas) {
    const std::string data = Pattern(20000, 7);
    using phonesim::CutAction;
    struct Case {
        const char *what;
        const char *version;
        const char *category;  // where the object is filed
        std::vector<phonesim::ErrorRule> errors;
        std::vector<phonesim::Cutoff> cutoffs;
        std::string message;
        // The time-outs' scale: one row for each time-out waits the real one.
        int32_t scale = kQuickTimeouts;
        bool older = true;  // the user's file is there beforehand; without it no new file is left
    } cases[] = {
        {"framed data expected, plain data sent",
         "2.01",
         "VCARDS",
         {},
         {},
         Message("IDS_ERR_INVALID_FORMAT", 7)},
        {"closing bytes wrong",
         "2.00",
         "PICTURES",
         {{"+KPSR", "NO CARRIES", true}},
         {},
         Message("IDS_ERR_UNEXPECTED_REPLY", 129)},
        {"closing bytes missing",
         "2.00",
         "PICTURES",
         {{"+KPSR", "", true}},
         {},
         Message("IDS_ERR_MOBILE_LOST", 128),
         100},
        {"the phone stalls mid-data",
         "2.00",
         "PICTURES",
         {},
         {{"+KPSR", 1, 9000, CutAction::Silence}},
         Message("IDS_ERR_MOBILE_LOST", 6),
         100},
        {"unplugged before the +KPSR line",
         "2.00",
         "PICTURES",
         {},
         {{"+KPSR", 1, -1, CutAction::HangUp}},
         Message("IDS_ERR_MOBILE_LOST", 128),
         100},
        {"unplugged right after CONNECT",
         "2.00",
         "PICTURES",
         {},
         {{"+KPSR", 1, 0, CutAction::HangUp}},
         Message("IDS_ERR_MOBILE_LOST", 6)},
        {"unplugged after 1 byte",
         "2.00",
         "PICTURES",
         {},
         {{"+KPSR", 1, 1, CutAction::HangUp}},
         Message("IDS_ERR_MOBILE_LOST", 6),
         kQuickTimeouts,
         false},
        {"unplugged in the middle (framed)",
         "2.01",
         "PICTURES",
         {},
         {{"+KPSR", 1, 10000, CutAction::HangUp}},
         Message("IDS_ERR_MOBILE_LOST", 6),
         kQuickTimeouts,
         false},
        {"unplugged before the last byte",
         "2.00",
         "PICTURES",
         {},
         {{"+KPSR", 1, 19999, CutAction::HangUp}},
         Message("IDS_ERR_MOBILE_LOST", 6)},
        {"unplugged after the data, before the closing",
         "2.00",
         "PICTURES",
         {},
         {{"+KPSR", 1, 20000, CutAction::HangUp}},
         Message("IDS_ERR_MOBILE_LOST", 128)},
        {"unplugged inside the closing sequence",
         "2.00",
         "PICTURES",
         {},
         {{"+KPSR", 1, 20000 + 7, CutAction::HangUp}},
         Message("IDS_ERR_MOBILE_LOST", 128)},
        // Sizes from the phone are checked in 64 bits before anything is
        // waited on or read; the phone is then taken out of data mode.
        {"a size beyond 32 bits that wraps to a small one",
         "2.00",
         "PICTURES",
         {{"+KPSR", "+KPSR: 4294967297"}},
         {},
         Message("IDS_ERR_UNEXPECTED_REPLY", 129)},
        {"a negative size",
         "2.00",
         "PICTURES",
         {{"+KPSR", "+KPSR: -1"}},
         {},
         Message("IDS_ERR_UNEXPECTED_REPLY", 129)},
        {"the phone refuses the object",
         "2.00",
         "PICTURES",
         {{"+KPSR", "+CME ERROR: 65505"}},
         {},
         "IDS_ERR_SYNC_NOT_FOUND|65505"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        options.protocolVersion = c.version;
        options.errors = c.errors;
        options.cutoffs = c.cutoffs;
        ConnectedPhone phone(options);
        ASSERT_TRUE(phone.connected());
        Put(phone, c.category, "obj", "JPEG", 104, data);
        const std::string older = "the user's file, which must survive";
        fs::remove(folder / "saved.jpg");
        if (c.older)
            WriteAll(folder / "saved.jpg", older);
        fakes = std::make_unique<TransferFakes>();
        TimeoutScale scale(c.scale);

        TransferJob job = Job("obj", 104, "saved.jpg");
        EXPECT_EQ(Run(phone, job), TR_FAILED);
        EXPECT_EQ(fakes->messages.errors(), std::vector<std::string>{c.message});
        if (c.older) {
            EXPECT_TRUE(ReadAll(folder / "saved.jpg") == older);
            EXPECT_EQ(Files(), std::set<std::string>{"saved.jpg"});
        } else {
            EXPECT_EQ(Files(), std::set<std::string>{}) << "nothing partial, no new file";
        }
        if (c.message.starts_with("IDS_ERR_SYNC_NOT_FOUND")) {
            EXPECT_TRUE(job.outcome.objectMissing());
        }
        ASSERT_NE(job.outcome.failure(), nullptr);
        EXPECT_EQ(job.outcome.failure()->result == ItemResult::PhoneLost,
                  c.message.starts_with("IDS_ERR_MOBILE_LOST"));
    }
}

// An unplug is noticed through the port in every phase of a retrieval, with
// the phone's time-outs too long to end anything: the lost-phone message, the
// user's older file intact.
TEST_F(RetrievalTest, AnUnplugIsNoticedAtOnceInEveryPhase) {
    const std::string data = Pattern(20000, 3);
    const struct {
        const char *phase;
        int64_t atByte;  // -1: before the reply line
        int code;
    } rows[] = {
        {"asking", -1, 128},
        {"data", 9000, 6},
        {"closing", 20000 + 7, 128},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.phase);
        options.cutoffs = {{"+KPSR", 1, row.atByte, phonesim::CutAction::HangUp}};
        ConnectedPhone phone(options);
        ASSERT_TRUE(phone.connected());
        Put(phone, "PICTURES", "obj", "JPEG", 104, data);
        fs::remove(folder / "saved.jpg");
        WriteAll(folder / "saved.jpg", "older");
        fakes = std::make_unique<TransferFakes>();
        TransferJob job = Job("obj", 104, "saved.jpg");
        EXPECT_EQ(RunWithoutTimeouts([&] { return Run(phone, job); }), TR_FAILED);
        EXPECT_EQ(fakes->messages.errors(), std::vector<std::string>{Message("IDS_ERR_MOBILE_LOST", row.code)});
        ASSERT_NE(job.outcome.failure(), nullptr);
        EXPECT_EQ(job.outcome.failure()->result, ItemResult::PhoneLost);
        EXPECT_EQ(ReadAll(folder / "saved.jpg"), "older");
        EXPECT_EQ(Files(), std::set<std::string>{"saved.jpg"});
    }
}

// A disk that fills up while the object arrives: the failure names the file
// and the cause, the user's older file stays, nothing partial is left.
TEST_F(RetrievalTest, AFullDiskLeavesTheOlderFile) {
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    Put(phone, "PICTURES", "obj", "JPEG", 104, Pattern(20000, 3));
    const std::string older = "the user's file, which must survive";
    WriteAll(folder / "saved.jpg", older);
    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 10000;  // larger files fail with EFBIG, as on a full disk
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    TransferJob job = Job("obj", 104, "saved.jpg");
    const TransferResult result = Run(phone, job);
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(result, TR_FAILED);
    ASSERT_NE(job.outcome.failure(), nullptr);
    EXPECT_EQ(job.outcome.failure()->result, ItemResult::LocalFileError);
    EXPECT_EQ(job.outcome.failure()->error, EFBIG);
    EXPECT_EQ(fakes->messages.errors(),
              std::vector<std::string>{"The file %1$s could not be written: %2$s.|" + (folder / "saved.jpg").string() +
                                       "|it is too large for this file system"});
    EXPECT_TRUE(ReadAll(folder / "saved.jpg") == older);
    EXPECT_EQ(Files(), std::set<std::string>{"saved.jpg"});
}

TEST_F(RetrievalTest, CancelDuringTheDataLeavesThePhoneReady) {
    options.baud = 115200;  // 11520 bytes a second: the cancel comes mid-object
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    Put(phone, "PICTURES", "big", "JPEG", 104, Pattern(64 * 1024));
    Put(phone, "PICTURES", "small", "JPEG", 104, Pattern(700, 3));
    WriteAll(folder / "big.jpg", "older");

    TransferJob job = Job("big", 104, "big.jpg");
    TransferResult result = TR_DONE;
    std::thread worker([&] { result = Run(phone, job); });
    EXPECT_TRUE(fakes->progress.WaitForPosition(8192));
    job.Cancel();
    worker.join();
    EXPECT_EQ(result, TR_CANCELLED);
    EXPECT_TRUE(fakes->messages.errors().empty());
    EXPECT_EQ(ReadAll(folder / "big.jpg"), "older");
    EXPECT_EQ(Files(), std::set<std::string>{"big.jpg"});
    EXPECT_LT(fakes->progress.position(), 64 * 1024);

    // The phone left data mode: the next command is answered.
    TransferJob next = Job("small", 104, "small.jpg");
    EXPECT_EQ(Run(phone, next), TR_DONE);
    EXPECT_TRUE(fakes->messages.errors().empty()) << fakes->messages.errors()[0];
    EXPECT_TRUE(ReadAll(folder / "small.jpg") == Pattern(700, 3));
}

std::string Sample(ConnectedPhone &phone, const std::string &category, const std::string &name) {
    const auto object = phone.sim().FindObject(category, name);
    EXPECT_TRUE(object.has_value()) << name;
    return object ? object->data : std::string();
}

bool IsPcmWav(const std::string &bytes) {
    return bytes.size() > 44 &&
           ReadWavFormatTag({reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()}) == 1;
}

TEST_F(RetrievalTest, FilesFollowTheirContent) {
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    const std::string amr = Sample(phone, "SOUNDS", "Voice memo");
    const std::string adpcm = Sample(phone, "SOUNDS", "Recording");
    const std::string jpeg = Sample(phone, "PICTURES", "Café");
    const std::string bmp = "BM" + Pattern(300);
    ASSERT_TRUE(amr.starts_with("#!AMR\n"));
    struct Case {
        const char *what;
        const char *category;
        const char *typeName;
        int typeId;
        std::string data;
        const char *saveAs;
        std::vector<ConvertReply> answers;
        std::vector<std::string> questions;
        std::map<std::string, std::string> files;  // name -> content ("PCM": a PCM WAV)
    } cases[] = {
        {"WAV that is AMR: renamed, and a copy without a question",
         "SOUNDS",
         "WAV",
         1,
         amr,
         "ring.wav",
         {},
         {},
         {{"ring.amr", amr}, {"ring.wav", "PCM"}}},
        {"IMEL that is AMR: renamed, and the question",
         "USRRINGTONES",
         "IMEL",
         4,
         amr,
         "tune.imy",
         {{true, false}},
         {"convert 1 IDS_CONVERT_TO_PCM|AMR"},
         {{"tune.amr", amr}, {"tune.wav", "PCM"}}},
        {"IMEL that is AMR, copy declined",
         "USRRINGTONES",
         "IMEL",
         4,
         amr,
         "tune.imy",
         {{false, false}},
         {"convert 1 IDS_CONVERT_TO_PCM|AMR"},
         {{"tune.amr", amr}}},
        {"WAV that is AMR, already saved as .amr: kept as it is",
         "SOUNDS",
         "WAV",
         1,
         amr,
         "ring.amr",
         {},
         {},
         {{"ring.amr", amr}, {"ring.wav", "PCM"}}},
        {"AMR: the question, then the copy",
         "SOUNDS",
         "AMR",
         14,
         amr,
         "memo.amr",
         {{true, false}},
         {"convert 1 IDS_CONVERT_TO_PCM|AMR"},
         {{"memo.amr", amr}, {"memo.wav", "PCM"}}},
        {"phone-ADPCM WAV: the question, then the (PCM) copy",
         "SOUNDS",
         "WAV",
         1,
         adpcm,
         "rec.wav",
         {{true, false}},
         {"convert 0 IDS_CONVERT_TO_PCM|ADPCM"},
         {{"rec.wav", adpcm}, {"rec (PCM).wav", "PCM"}}},
        {"WBMP that is a JFIF JPEG", "PICTURES", "WBMP", 101, jpeg, "pic.wbmp", {}, {}, {{"pic.jpg", jpeg}}},
        {"WBMP that is a BMP", "PICTURES", "WBMP", 101, bmp, "pic.wbmp", {}, {}, {{"pic.bmp", bmp}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directory(folder);
        fakes = std::make_unique<TransferFakes>();
        fakes->questions.convert.assign(c.answers.begin(), c.answers.end());
        const std::string name = "obj" + std::to_string(&c - cases);
        Put(phone, c.category, name, c.typeName, c.typeId, c.data);

        TransferJob job = Job(name, c.typeId, c.saveAs);
        EXPECT_EQ(Run(phone, job), TR_DONE);
        EXPECT_EQ(fakes->questions.asked(), c.questions);
        EXPECT_TRUE(fakes->messages.errors().empty());
        std::set<std::string> expectedNames;
        for (const auto &[name, content] : c.files) {
            expectedNames.insert(name);
            const std::string saved = ReadAll(folder / name);
            if (content == "PCM")
                EXPECT_TRUE(IsPcmWav(saved)) << name;
            else
                EXPECT_EQ(saved, content) << name;
        }
        EXPECT_EQ(Files(), expectedNames);
    }
}

// What each answer to the overwrite question does, for a renamed file and for
// a PCM copy.
TEST_F(RetrievalTest, OverwriteAnswers) {
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    const std::string jpeg = Sample(phone, "PICTURES", "Café");
    const std::string amr = Sample(phone, "SOUNDS", "Voice memo");
    Put(phone, "PICTURES", "wbmp", "WBMP", 101, jpeg);
    Put(phone, "SOUNDS", "memo", "AMR", 14, amr);
    using A = OverwriteAnswer;
    struct Case {
        const char *what;
        bool copy;  // the AMR copy "x.wav" meets the existing file, else the retyped "x.jpg"
        OverwriteReply reply;
        TransferResult result;
        std::map<std::string, std::string> files;  // "OLD": the file that stood there; "NEW": what came
    } cases[] = {
        {"rename: yes", false, {A::Yes, ""}, TR_DONE, {{"x.jpg", "NEW"}}},
        {"rename: yes to all", false, {A::YesToAll, ""}, TR_DONE, {{"x.jpg", "NEW"}}},
        // Kept under the name it was listed with: never fetched, then lost.
        {"rename: no (the fetched file keeps its name)", false, {A::No, ""}, TR_DONE,
         {{"x.jpg", "OLD"}, {"x.wbmp", "NEW"}}},
        {"rename: cancel", false, {A::Cancel, ""}, TR_CANCELLED, {{"x.jpg", "OLD"}}},
        {"rename: a new name",
         false,
         {A::Rename, "NEWNAME"},
         TR_DONE,
         {{"x.jpg", "OLD"}, {"other.jpg", "NEW"}}},
        {"copy: yes", true, {A::Yes, ""}, TR_DONE, {{"x.amr", "AMR"}, {"x.wav", "NEW"}}},
        {"copy: no", true, {A::No, ""}, TR_DONE, {{"x.amr", "AMR"}, {"x.wav", "OLD"}}},
        {"copy: cancel", true, {A::Cancel, ""}, TR_CANCELLED, {{"x.amr", "AMR"}, {"x.wav", "OLD"}}},
        {"copy: a new name",
         true,
         {A::Rename, "NEWNAME"},
         TR_DONE,
         {{"x.amr", "AMR"}, {"x.wav", "OLD"}, {"other.wav", "NEW"}}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directory(folder);
        const std::string existing = c.copy ? "x.wav" : "x.jpg";
        WriteAll(folder / existing, "OLD");
        fakes = std::make_unique<TransferFakes>();
        if (c.reply.newPath == "NEWNAME")
            c.reply.newPath = (folder / (c.copy ? "other.wav" : "other.jpg")).string();
        fakes->questions.overwrite = {c.reply};
        fakes->settings.SetConverterMode(Conversion::AmrToPcm, ConverterMode::Always);

        TransferJob job = c.copy ? Job("memo", 14, "x.amr") : Job("wbmp", 101, "x.wbmp");
        EXPECT_EQ(Run(phone, job), c.result);
        EXPECT_EQ(fakes->questions.asked(),
                  std::vector<std::string>{"overwrite " + (folder / existing).string()});
        // Cancel ends the operation without a message.
        EXPECT_TRUE(fakes->messages.errors().empty());
        std::set<std::string> names;
        for (const auto &[name, what] : c.files) {
            names.insert(name);
            const std::string saved = ReadAll(folder / name);
            if (what == "OLD")
                EXPECT_EQ(saved, "OLD") << name;
            else if (what == "AMR")
                EXPECT_EQ(saved, amr) << name;
            else if (c.copy)
                EXPECT_TRUE(IsPcmWav(saved)) << name;
            else
                EXPECT_EQ(saved, jpeg) << name;
        }
        EXPECT_EQ(Files(), names);
    }
}

// Two objects, "a" and "b", fetched into a folder where some of their files
// stand already, with the same answer to every overwrite question: which
// questions come, which objects are asked of the phone, the result, and what
// lies on disk afterwards. Cancel stops the whole retrieval at once: no
// further question, no further object asked for.
TEST_F(RetrievalTest, OverwriteAnswersAcrossSeveralObjects) {
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    const std::string dataA = Pattern(3000, 7), dataB = Pattern(2000, 8);
    Put(phone, "PICTURES", "a", "JPEG", 104, dataA);
    Put(phone, "PICTURES", "b", "JPEG", 104, dataB);
    std::vector<ListedObject> objects;
    for (const char *name : {"a", "b"}) {
        PhoneObject object;
        object.name = name;
        object.typeId = 104;
        objects.push_back({1, object, name});
    }
    using A = OverwriteAnswer;
    struct Case {
        const char *existing;  // the files there before: "a", "b" or "ab"
        A answer;
        const char *asked;  // the files asked about, in order
        const char *read;   // the objects asked of the phone, in order
        TransferResult result;
        const char *a;  // what a.jpg holds afterwards: "A" (the object), "OLD", "" (no file)
        const char *b;
    } cases[] = {
        {"a", A::Yes, "a", "ab", TR_DONE, "A", "B"},
        {"a", A::YesToAll, "a", "ab", TR_DONE, "A", "B"},
        {"a", A::No, "a", "b", TR_DONE, "OLD", "B"},
        {"a", A::Cancel, "a", "", TR_CANCELLED, "OLD", ""},
        {"b", A::Yes, "b", "ab", TR_DONE, "A", "B"},
        {"b", A::YesToAll, "b", "ab", TR_DONE, "A", "B"},
        {"b", A::No, "b", "a", TR_DONE, "A", "OLD"},
        {"b", A::Cancel, "b", "a", TR_CANCELLED, "A", "OLD"},
        {"ab", A::Yes, "ab", "ab", TR_DONE, "A", "B"},
        {"ab", A::YesToAll, "a", "ab", TR_DONE, "A", "B"},
        {"ab", A::No, "ab", "", TR_DONE, "OLD", "OLD"},
        {"ab", A::Cancel, "a", "", TR_CANCELLED, "OLD", "OLD"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("existing ") + c.existing + ", answer " +
                     std::to_string(static_cast<int>(c.answer)));
        fs::remove_all(folder);
        fs::create_directory(folder);
        for (const char *name = c.existing; *name; ++name)
            WriteAll(folder / (std::string(1, *name) + ".jpg"), "OLD");
        fakes = std::make_unique<TransferFakes>();
        fakes->questions.overwrite = {{c.answer, ""}, {c.answer, ""}};
        phone.sim().ClearReceivedCommands();

        TransferJob job = TransferJob::ForRetrieve(PlanRetrieval(objects, folder.string()), fakes->services());
        EXPECT_EQ(Run(phone, job), c.result);

        std::vector<std::string> asked;
        for (const char *name = c.asked; *name; ++name)
            asked.push_back("overwrite " + (folder / (std::string(1, *name) + ".jpg")).string());
        EXPECT_EQ(fakes->questions.asked(), asked);
        std::vector<std::string> reads, expectedReads;
        for (const std::string &command : phone.sim().ReceivedCommands())
            if (command.starts_with("AT+KPSR="))
                reads.push_back(command);
        for (const char *name = c.read; *name; ++name)
            expectedReads.push_back(std::string("AT+KPSR=\"") + *name + "\"");
        EXPECT_EQ(reads, expectedReads);
        // A cancel is no failure to report.
        EXPECT_TRUE(fakes->messages.errors().empty());
        const auto onDisk = [&](const char *file, const char *what, const std::string &object) {
            const fs::path path = folder / file;
            if (std::string(what).empty())
                EXPECT_FALSE(fs::exists(path)) << file;
            else
                EXPECT_TRUE(ReadAll(path) == (std::string(what) == "OLD" ? std::string("OLD") : object))
                    << file;
        };
        onDisk("a.jpg", c.a, dataA);
        onDisk("b.jpg", c.b, dataB);
        // Nothing else: no part file left behind.
        std::set<std::string> expectedFiles;
        if (*c.a)
            expectedFiles.insert("a.jpg");
        if (*c.b)
            expectedFiles.insert("b.jpg");
        EXPECT_EQ(Files(), expectedFiles);
    }
}

// While an object arrives the dialog's line gives the amounts and, once
// the data has come for a while, the time left; once it is whole, only the
// amounts (nothing is left to wait for).
TEST_F(RetrievalTest, ReceivingShowsTheTimeLeftUntilTheObjectIsWhole) {
    options.baud = 57600;  // about 3 s for the object
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    Put(phone, "PICTURES", "big", "JPEG", 104, Pattern(20000));
    TransferJob job = Job("big", 104, "big.jpg");
    EXPECT_EQ(Run(phone, job), TR_DONE);
    std::vector<std::string> withTimeLeft;
    for (const std::string &line : fakes->progress.lines())
        if (line.starts_with("info: IDS_AMOUNT_AND_TIME_LEFT|IDS_AMOUNT_RECEIVED|"))
            withTimeLeft.push_back(line);
    EXPECT_FALSE(withTimeLeft.empty()) << ::testing::PrintToString(fakes->progress.lines());
    EXPECT_EQ(fakes->progress.last("info"),
              "IDS_AMOUNT_RECEIVED|IDS_KILOBYTES_FORMAT|20|IDS_KILOBYTES_FORMAT|20");
}

// A phone that sends a stray "OK" after one object's closing: the next
// object's command still gets its own answer.
TEST_F(RetrievalTest, AStrayLineAfterAnObjectDoesNotEndTheNext) {
    options.errors = {{"+KPSR", "NO CARRIER\r\n\r\nOK", true, 1}};
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    Put(phone, "PICTURES", "first", "JPEG", 104, Pattern(3000, 1));
    Put(phone, "PICTURES", "second", "JPEG", 104, Pattern(3000, 2));
    std::vector<ListedObject> objects;
    for (const char *name : {"first", "second"}) {
        PhoneObject object;
        object.name = name;
        object.typeId = 104;
        objects.push_back({1, object, name});
    }
    TransferJob job = TransferJob::ForRetrieve(PlanRetrieval(objects, folder.string()),
                                               fakes->services());
    EXPECT_EQ(Run(phone, job), TR_DONE) << ::testing::PrintToString(fakes->messages.errors());
    EXPECT_TRUE(ReadAll(folder / "first.jpg") == Pattern(3000, 1));
    EXPECT_TRUE(ReadAll(folder / "second.jpg") == Pattern(3000, 2));
}

// Objects of one name in one run (a JPEG and a WBMP holding a JPEG; an AMR
// sound and a WAV): the WBMP's JPEG form and the AMR's PCM copy get files of
// their own instead of replacing the other object's, with or without yes to
// all, and every item's outcome names the files it wrote.
TEST_F(RetrievalTest, FormsOfOneRunNeverReplaceEachOther) {
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    const std::string jpeg = Sample(phone, "PICTURES", "Café");
    const std::string amr = Sample(phone, "SOUNDS", "Voice memo");
    const std::string wav = Sample(phone, "SOUNDS", "Beep");
    Put(phone, "PICTURES", "pj", "JPEG", 104, "the JPEG object");
    Put(phone, "PICTURES", "pw", "WBMP", 101, jpeg);
    Put(phone, "SOUNDS", "ma", "AMR", 14, amr);
    Put(phone, "SOUNDS", "mw", "WAV", 1, wav);
    // The phone's names differ; the names shown (and so the files) do not.
    const std::pair<const char *, int32_t> listed[] = {{"pj", 104}, {"pw", 101}, {"ma", 14}, {"mw", 1}};
    std::vector<ListedObject> objects;
    for (const auto &[name, type] : listed) {
        PhoneObject object;
        object.name = name;
        object.typeId = type;
        objects.push_back({1, object, name[0] == 'p' ? "pic" : "memo"});
    }
    for (const bool yesToAll : {false, true}) {
        SCOPED_TRACE(yesToAll ? "yes to all" : "no question");
        fs::remove_all(folder);
        fs::create_directory(folder);
        fakes = std::make_unique<TransferFakes>();
        fakes->settings.SetConverterMode(Conversion::AmrToPcm, ConverterMode::Always);
        if (yesToAll) {
            // An older file answered with "All": every later question too.
            WriteAll(folder / "pic.jpg", "OLD");
            fakes->questions.overwrite = {{OverwriteAnswer::YesToAll, ""}};
        }
        TransferJob job =
            TransferJob::ForRetrieve(PlanRetrieval(objects, folder.string()), fakes->services());
        EXPECT_EQ(Run(phone, job), TR_DONE);
        EXPECT_EQ(fakes->questions.asked().size(), yesToAll ? 1u : 0u);
        EXPECT_EQ(Files(), (std::set<std::string>{"pic.jpg", "pic (2).jpg", "memo.amr", "memo.wav", "memo (2).wav"}));
        EXPECT_EQ(ReadAll(folder / "pic.jpg"), "the JPEG object");
        EXPECT_TRUE(ReadAll(folder / "pic (2).jpg") == jpeg);
        EXPECT_TRUE(ReadAll(folder / "memo.wav") == wav);
        EXPECT_TRUE(IsPcmWav(ReadAll(folder / "memo (2).wav")));
        ASSERT_EQ(job.outcome.items.size(), 4u);
        EXPECT_EQ(job.outcome.items[1].written, std::vector<std::string>{(folder / "pic (2).jpg").string()});
        EXPECT_EQ(job.outcome.items[2].written, (std::vector<std::string>{(folder / "memo.amr").string(),
                                                                          (folder / "memo (2).wav").string()}));
    }
}

TEST_F(RetrievalTest, SeveralObjectsWithYesToAll) {
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    const std::string jpeg = Sample(phone, "PICTURES", "Café");
    for (const char *name : {"a", "b", "c", "d"})
        Put(phone, "PICTURES", name, "WBMP", 101, jpeg);
    for (const char *name : {"a", "b", "d"})
        WriteAll(folder / (std::string(name) + ".jpg"), "OLD");
    fakes->questions.overwrite = {{OverwriteAnswer::YesToAll, ""}};

    // c is not asked for; the others are planned as .wbmp files.
    std::vector<ListedObject> objects;
    for (const char *name : {"a", "b", "d"}) {
        PhoneObject object;
        object.name = name;
        object.typeId = 101;
        objects.push_back({1, object, name});
    }
    TransferJob job = TransferJob::ForRetrieve(PlanRetrieval(objects, folder.string()),
                                               fakes->services());
    EXPECT_EQ(Run(phone, job), TR_DONE);
    // One question for the whole operation.
    EXPECT_EQ(fakes->questions.asked(), std::vector<std::string>{"overwrite " + (folder / "a.jpg").string()});
    EXPECT_EQ(Files(), (std::set<std::string>{"a.jpg", "b.jpg", "d.jpg"}));
    for (const char *name : {"a.jpg", "b.jpg", "d.jpg"})
        EXPECT_EQ(ReadAll(folder / name), jpeg) << name;
    ASSERT_EQ(job.outcome.items.size(), 3u);
    for (const ItemOutcome &item : job.outcome.items)
        EXPECT_EQ(item.result, ItemResult::Done);
    EXPECT_EQ(job.outcome.items[2].written, std::vector<std::string>{(folder / "d.jpg").string()});
    std::vector<std::string> counters;
    for (const auto &line : fakes->progress.lines())
        if (line.starts_with("counter: "))
            counters.push_back(line);
    EXPECT_EQ(counters, (std::vector<std::string>{"counter: (1/3)", "counter: (2/3)", "counter: (3/3)"}));
}

// A rename that fails goes to the unexpected-error reporter, which may retry,
// go on without it, or end the operation.
TEST_F(RetrievalTest, FailedRenameIsReported) {
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    const std::string jpeg = Sample(phone, "PICTURES", "Café");
    Put(phone, "PICTURES", "wbmp", "WBMP", 101, jpeg);
    struct Case {
        const char *what;
        std::vector<ReportAnswer> answers;
        TransferResult result;
        size_t reports;
    } cases[] = {
        {"retry, then ignore: the file keeps its name",
         {ReportAnswer::Retry, ReportAnswer::Ignore},
         TR_DONE,
         2},
        {"abort: the operation ends without another message", {ReportAnswer::Abort}, TR_FAILED, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directory(folder);
        fs::create_directory(folder / "x.jpg");  // no file can be renamed over a folder
        fakes = std::make_unique<TransferFakes>();
        fakes->questions.overwrite = {{OverwriteAnswer::Yes, ""}};
        fakes->messages.reportAnswers.assign(c.answers.begin(), c.answers.end());

        TransferJob job = Job("wbmp", 101, "x.wbmp");
        EXPECT_EQ(Run(phone, job), c.result);
        const auto reports = fakes->messages.reports();
        ASSERT_EQ(reports.size(), c.reports);
        EXPECT_TRUE(reports[0].starts_with("rename " + (folder / "x.wbmp").string()));
        EXPECT_TRUE(fakes->messages.errors().empty());
        EXPECT_EQ(ReadAll(folder / "x.wbmp"), jpeg);
        EXPECT_TRUE(fs::is_directory(folder / "x.jpg"));
    }
}

}  // namespace

namespace {

size_t ReadCommands(ConnectedPhone &phone) {
    size_t count = 0;
    for (const std::string &command : phone.sim().ReceivedCommands())
        count += command.starts_with("AT+KPSR") ? 1 : 0;
    return count;
}

}  // namespace

// A retrieval keeps what it fetched; the next retrieval of the same object
// takes it from the cache without asking the phone, with the same outcome,
// the same file and the same questions.
TEST_F(RetrievalTest, ACachedObjectIsCopiedWithoutAskingThePhone) {
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    const std::string data = Pattern(5000, 9);
    Put(phone, "PICTURES", "photo", "JPEG", 104, data);
    const ObjectCache cache((folder / "cache").string());
    auto Fetch = [&](const std::string &file, bool replace) {
        PhoneObject object;
        object.name = "photo";
        object.typeId = 104;
        object.size = static_cast<int64_t>(data.size());
        RetrievalItem item = PlanRetrievalTo(object, "photo", (folder / file).string(), 1);
        item.replace = replace;
        TransferJob job = TransferJob::ForRetrieve({item}, fakes->services());
        job.cache = &cache;
        const TransferResult result = Run(phone, job);
        return std::make_pair(result, job.outcome.items.at(0));
    };

    phone.sim().ClearReceivedCommands();
    const auto [first, fromPhone] = Fetch("first.jpg", true);
    EXPECT_EQ(first, TR_DONE);
    EXPECT_EQ(ReadCommands(phone), 1u);
    EXPECT_TRUE(cache.Read({phone.connection().imei(), "photo", 104, static_cast<int64_t>(data.size())}));

    // An existing file: the overwrite question comes as it would for the
    // phone; the answer is kept to.
    WriteAll(folder / "second.jpg", "older");
    fakes->questions.overwrite.push_back({OverwriteAnswer::Yes, {}});
    phone.sim().ClearReceivedCommands();
    const auto [second, fromCache] = Fetch("second.jpg", false);
    EXPECT_EQ(second, TR_DONE);
    EXPECT_EQ(ReadCommands(phone), 0u) << "the phone was asked again";
    EXPECT_EQ(fakes->questions.asked(), std::vector<std::string>{"overwrite " + (folder / "second.jpg").string()});
    EXPECT_TRUE(ReadAll(folder / "second.jpg") == data);
    EXPECT_EQ(fromCache.result, fromPhone.result);
    EXPECT_EQ(fromCache.bytes, fromPhone.bytes);
    EXPECT_EQ(fromCache.written, std::vector<std::string>{(folder / "second.jpg").string()});

    // A damaged entry is not served: the phone is asked again.
    for (const auto &entry : fs::directory_iterator(folder / "cache"))
        fs::resize_file(entry.path(), 100);
    phone.sim().ClearReceivedCommands();
    EXPECT_EQ(Fetch("third.jpg", true).first, TR_DONE);
    EXPECT_EQ(ReadCommands(phone), 1u);
    EXPECT_TRUE(ReadAll(folder / "third.jpg") == data);
}

// An object edited on the phone keeps its name, type and size: the cache's
// copy may stand for it only until the phone may have changed it. After a
// listing of its category, a deletion of its name or in another connection
// to the phone, a retrieval fetches it again and saves the phone's bytes.
TEST_F(RetrievalTest, ACachedCopyIsUsedOnlyWhileThePhoneCannotHaveChangedIt) {
    const std::string older = Pattern(4000, 31), newer = Pattern(4000, 32);
    struct Case {
        const char *what;
        std::function<void(ConnectedPhone &)> between;
        bool newConnection;
    } cases[] = {
        {"the category listed again (a reload)",
         [](ConnectedPhone &phone) {
             struct : ObjectListSink {
                 void OnObjectListed(const PhoneObject &, const std::string &, int32_t) override {}
             } sink;
             OperationLock lock(phone.connection());
             // Whether every name of the category is known to this phone
             // does not matter: a listing was asked for.
             ListCategory(phone.connection(), 1, sink);
         },
         false},
        {"the object deleted (and made again)",
         [this](ConnectedPhone &phone) {
             TransferJob job = TransferJob::ForDelete({DeleteItem{1, "photo", "photo", 104, 0}}, fakes->services());
             EXPECT_EQ(RunTransfer(job, phone.connection(), DefaultOperations()), TR_DONE);
         },
         false},
        {"a new connection", [](ConnectedPhone &) {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder / "cache");
        auto phone = std::make_unique<ConnectedPhone>(options);
        ASSERT_TRUE(phone->connected());
        Put(*phone, "PICTURES", "photo", "JPEG", 104, older);
        const ObjectCache cache((folder / "cache").string());
        auto Fetch = [&](const std::string &file) {
            PhoneObject object;
            object.name = "photo";
            object.typeId = 104;
            object.size = static_cast<int64_t>(older.size());
            RetrievalItem item = PlanRetrievalTo(object, "photo", (folder / file).string(), 1);
            item.replace = true;
            TransferJob job = TransferJob::ForRetrieve({item}, fakes->services());
            job.cache = &cache;
            phone->sim().ClearReceivedCommands();
            EXPECT_EQ(Run(*phone, job), TR_DONE);
            return ReadCommands(*phone);
        };
        EXPECT_EQ(Fetch("first.jpg"), 1u);
        EXPECT_EQ(Fetch("again.jpg"), 0u) << "a fresh copy is used";

        c.between(*phone);
        if (c.newConnection) {
            // The same phone (the same IMEI) taken again.
            phone.reset();
            phone = std::make_unique<ConnectedPhone>(options);
            ASSERT_TRUE(phone->connected());
        }
        Put(*phone, "PICTURES", "photo", "JPEG", 104, newer);  // edited on the phone, same size
        EXPECT_EQ(Fetch("edited.jpg"), 1u) << "the phone was not asked";
        EXPECT_TRUE(ReadAll(folder / "edited.jpg") == newer) << "older contents were saved";
    }
}

// The preview's fetch: from the phone into the cache (nothing left beside
// the entries), then from the cache without the phone; a cancel before or
// during it ends it with nothing kept, and the phone answers the next one.
TEST_F(RetrievalTest, PreviewFetchUsesTheCacheAndCanBeCancelled) {
    options.baud = 115200;
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    const std::string small = Pattern(3000, 4), big = Pattern(24 * 1024, 5);
    Put(phone, "PICTURES", "small", "JPEG", 104, small);
    Put(phone, "PICTURES", "big", "JPEG", 104, big);
    const ObjectCache cache((folder / "cache").string());
    KeyTexts texts;
    auto Object = [](const std::string &name, size_t size) {
        PhoneObject object;
        object.name = name;
        object.typeId = 104;
        object.size = static_cast<int64_t>(size);
        return object;
    };
    const std::string imei = phone.connection().imei();

    PreviewFetch first(Object("small", small.size()), 1, imei, cache, texts);
    PreviewResult result = first.Run(phone.connection(), DefaultOperations(), 0);
    ASSERT_EQ(result.status, PreviewResult::Status::Ready) << result.message;
    EXPECT_FALSE(result.fromCache);
    EXPECT_TRUE(std::string(result.content.begin(), result.content.end()) == small);
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder / "cache"))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{ObjectCache::EntryName(first.key())});

    phone.sim().ClearReceivedCommands();
    PreviewFetch again(Object("small", small.size()), 1, imei, cache, texts);
    result = again.Run(phone.connection(), DefaultOperations(), 0);
    EXPECT_EQ(result.status, PreviewResult::Status::Ready);
    EXPECT_TRUE(result.fromCache);
    EXPECT_TRUE(phone.sim().ReceivedCommands().empty());

    PreviewFetch early(Object("big", big.size()), 1, imei, cache, texts);
    early.Cancel();
    EXPECT_EQ(early.Run(phone.connection(), DefaultOperations(), 0).status, PreviewResult::Status::Cancelled);
    EXPECT_TRUE(phone.sim().ReceivedCommands().empty());

    PreviewFetch during(Object("big", big.size()), 1, imei, cache, texts);
    std::thread worker([&] { result = during.Run(phone.connection(), DefaultOperations(), 0); });
    ASSERT_TRUE(phone.sim().WaitForCommand("AT+KPSR=\"big\"", std::chrono::milliseconds(10000)));
    during.Cancel();
    worker.join();
    EXPECT_EQ(result.status, PreviewResult::Status::Cancelled);
    EXPECT_FALSE(cache.Read(during.key()));
    names.clear();
    for (const auto &entry : fs::directory_iterator(folder / "cache"))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{ObjectCache::EntryName(first.key())});

    // An object the phone no longer has: a failure with its message.
    PreviewFetch gone(Object("gone", 10), 1, imei, cache, texts);
    result = gone.Run(phone.connection(), DefaultOperations(), 0);
    EXPECT_EQ(result.status, PreviewResult::Status::Failed);
    EXPECT_FALSE(result.message.empty());

    PreviewFetch after(Object("big", big.size()), 1, imei, cache, texts);
    result = after.Run(phone.connection(), DefaultOperations(), 0);
    EXPECT_EQ(result.status, PreviewResult::Status::Ready) << result.message;
    EXPECT_TRUE(std::string(result.content.begin(), result.content.end()) == big);
}
