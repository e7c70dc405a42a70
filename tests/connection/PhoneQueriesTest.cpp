// Version and category queries against a phone that answers from a transcript.

#include "types/ObjectTypes.h"
#include "connection/PhoneQueries.h"
#include "tests/support/PtyPair.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace phonora;

namespace {

// One step of the transcript: the phone reads exactly as many bytes as the command has, so a
// longer or shorter command shows up as a mismatch or a timeout.
struct Exchange {
    std::string command;  // what the program must send
    std::string reply;    // what the phone answers
};

// Plays the phone: for each exchange, waits for the command, then answers.
// Stops at the first command that does not come.
class TranscriptPhone {
public:
    // The script is captured by value, so the caller's vector may go away, but pty is captured by
    // reference and must outlive this object; the fixture's PtyPair outlives each test's local
    // phone. An empty reply writes nothing, which models silence.
    TranscriptPhone(PtyPair &pty, std::vector<Exchange> script)
        : thread_([this, &pty, script] {
              for (const Exchange &e : script) {
                  // Each read waits up to three seconds; whatever did arrive is still recorded in
                  // heard_ before the comparison.
                  const std::string got = pty.read(e.command.size(), std::chrono::milliseconds(3000));
                  heard_ += got;
                  if (got != e.command)
                      return;
                  pty.write(e.reply);
              }
          }) {}
    // Joining here keeps the thread from outliving pty when a test never calls join().
    ~TranscriptPhone() { join(); }
    // Returns everything the program sent, so tests must call this before comparing; joinable()
    // makes a second call, and the destructor's call, harmless.
    const std::string &join() {
        if (thread_.joinable())
            thread_.join();
        return heard_;
    }

private:
    // Declared before thread_ so it is constructed before the thread starts appending to it.
    std::string heard_;
    std::thread thread_;
};

class PhoneQueriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Opens the program's end of the pair; O_NOCTTY keeps the test process from taking the pty
        // as its controlling terminal, and an ASSERT failure here skips the test body.
        fd = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { ::close(fd); }
    PtyPair pty;
    int fd = -1;
};

// One line both asks for the version and switches the character set, so the phone must answer it
// as a single command.
const char kVersionCmd[] = "AT+KPSV;+CSCS=\"UCS2\"\r";

struct VersionCase {
    const char *name;
    std::vector<Exchange> script;
    int32_t version;
    uint32_t flags;
};

class QueryVersionCases : public PhoneQueriesTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(QueryVersionCases, ReadsVersionAndFlags) {
    const VersionCase &c = GetParam();
    TranscriptPhone phone(pty, c.script);
    // 99 is a value no case expects, so a QueryVersion that leaves flags untouched fails,
    // including on the error paths, where the table expects 0.
    uint32_t flags = 99;
    EXPECT_EQ(QueryVersion(fd, flags), c.version);
    EXPECT_EQ(flags, c.flags);
    std::string expected;
    for (const Exchange &e : c.script)
        expected += e.command;
    // Comparing the concatenated commands checks the order and that no extra command followed, for
    // example AT+IFC only when the version reply carries MU.
    EXPECT_EQ(phone.join(), expected);  // nothing more, nothing less was asked
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueryVersionCases,
    ::testing::Values(
        VersionCase{"v150_send_only", {{kVersionCmd, "\r\n+KPSV: 1.50\r\n\r\nOK\r\n"}}, 150, 0},
        VersionCase{"v205", {{kVersionCmd, "\r\n+KPSV: 2.05\r\n\r\nOK\r\n"}}, 205, kPhoneSendReceive},
        VersionCase{"one_digit_minor_ignored",
                    {{kVersionCmd, "\r\n+KPSV: 2.5\r\n\r\nOK\r\n"}},
                    200,
                    kPhoneSendReceive},
        VersionCase{"echoed",
                    {{kVersionCmd, "AT+KPSV;+CSCS=\"UCS2\"\r\r\n+KPSV: 3.10\r\n\r\nOK\r\n"}},
                    310,
                    kPhoneSendReceive},
        VersionCase{"ucs2_with_flow_control",
                    {{kVersionCmd, "\r\n+KPSV: 3.10 MU\r\n\r\nOK\r\n"}, {"AT+IFC=2,2\r", "\r\nOK\r\n"}},
                    310,
                    kPhoneSendReceive | kPhoneUcs2Names},
        VersionCase{"ucs2_flow_control_refused",
                    {{kVersionCmd, "\r\n+KPSV: 3.10 MU\r\n\r\nOK\r\n"}, {"AT+IFC=2,2\r", "\r\nERROR\r\n"}},
                    0,
                    kPhoneSendReceive | kPhoneUcs2Names},
        VersionCase{"unknown_command", {{kVersionCmd, "\r\nERROR\r\n"}}, -1, 0},
        VersionCase{"cme_error", {{kVersionCmd, "\r\n+CME ERROR: 4\r\n"}}, -1, 0},
        VersionCase{"silence", {{kVersionCmd, ""}}, 0, 0},
        VersionCase{"other_line", {{kVersionCmd, "\r\nHELLO\r\n"}}, 0, 0}),
    [](const ::testing::TestParamInfo<VersionCase> &info) { return std::string(info.param.name); });

struct CategoryCase {
    const char *name;
    int32_t version;
    uint32_t flagsIn;
    bool allowFormats;
    std::vector<Exchange> script;
    uint32_t mask;
    uint32_t flagsOut;
    // std::nullopt means no list was read, while an empty vector means a list came back but no
    // name was recognized.
    AnnouncedNames announced;  // as the type table writes them; nothing without a list
};

class QueryCategoriesCases : public PhoneQueriesTest, public ::testing::WithParamInterface<CategoryCase> {};

TEST_P(QueryCategoriesCases, BuildsTheMask) {
    const CategoryCase &c = GetParam();
    TranscriptPhone phone(pty, c.script);
    uint32_t flags = c.flagsIn;
    // Pre-filled so a case expecting nullopt proves the function clears the output rather than
    // leaving it alone.
    AnnouncedNames announced{{"left from before"}};
    EXPECT_EQ(QueryCategories(fd, c.version, c.allowFormats, flags, &announced), c.mask);
    EXPECT_EQ(flags, c.flagsOut);
    EXPECT_EQ(announced, c.announced);
    std::string expected;
    for (const Exchange &e : c.script)
        expected += e.command;
    EXPECT_EQ(phone.join(), expected);
}

constexpr uint32_t SR = kPhoneSendReceive;
constexpr uint32_t MU = kPhoneUcs2Names;
const char kList[] = "AT+KPSL=?\r";

INSTANTIATE_TEST_SUITE_P(
    Table, QueryCategoriesCases,
    ::testing::Values(
        CategoryCase{"send_only_phone", 310, 0, false, {}, 0, 0, std::nullopt},
        CategoryCase{"v2_assumes_default", 205, SR, false, {}, kDefaultCategoryMask, SR, std::nullopt},
        CategoryCase{"v3_list",
                     310,
                     SR,
                     false,
                     {{kList, "\r\n+KPSL: (\"PICTURES\",\"SOUNDS\",\"USRRINGTONES\")\r\n\r\nOK\r\n"}},
                     (1u << 1) | (1u << 3) | (1u << 5),
                     SR,
                     {{"PICTURES", "SOUNDS", "USRRINGTONES"}}},
        CategoryCase{"blank_before_colon_and_second_photo_name",
                     310,
                     SR,
                     false,
                     {{kList, "\r\n+KPSL : ( \"PHOTO\" ,\"VIDEOMUSIC\",\"VTODO\")\r\n\r\nOK\r\n"}},
                     (1u << 1) | (1u << 4) | (1u << 7),
                     SR,
                     {{"PHOTO", "VIDEOMUSIC", "VTODO"}}},
        CategoryCase{"only_formats_not_allowed_is_send_only",
                     310,
                     SR,
                     false,
                     {{kList, "\r\n+KPSL: (\"VCARDS\",\"VEVENT\")\r\n\r\nOK\r\n"}},
                     (1u << 6) | (1u << 7),
                     0,
                     {{"VCARDS", "VEVENT"}}},
        CategoryCase{"only_formats_allowed",
                     310,
                     SR,
                     true,
                     {{kList, "\r\n+KPSL: (\"VCARDS\",\"VEVENT\")\r\n\r\nOK\r\n"}},
                     (1u << 6) | (1u << 7),
                     SR,
                     {{"VCARDS", "VEVENT"}}},
        CategoryCase{"unknown_names_and_case",
                     310,
                     SR,
                     false,
                     {{kList, "\r\n+KPSL: (\"pictures\",\"GAMES\")\r\n\r\nOK\r\n"}},
                     0,
                     0,
                     std::vector<std::string>{}},
        CategoryCase{
            "ucs2_names",
            310,
            SR | MU,
            false,
            {{kList, "\r\n+KPSL: (\"00500048004F0054004F\",\"0053004F0055004E00440053\")\r\n\r\nOK\r\n"}},
            (1u << 1) | (1u << 3),
            SR | MU,
            {{"PHOTO", "SOUNDS"}}},
        CategoryCase{"malformed_reply_keeps_default",
                     310,
                     SR,
                     false,
                     {{kList, "\r\n+KPSL: 1\r\n\r\nOK\r\n"}},
                     kDefaultCategoryMask,
                     SR,
                     std::nullopt},
        CategoryCase{
            "no_reply_keeps_default", 310, SR, false, {{kList, ""}}, kDefaultCategoryMask, SR, std::nullopt}),
    [](const ::testing::TestParamInfo<CategoryCase> &info) { return std::string(info.param.name); });

}  // namespace
