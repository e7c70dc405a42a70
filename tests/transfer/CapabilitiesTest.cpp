// What the phone accepts: rows made from format lines, and the whole report
// against the simulated phone.

#include "tests/support/ConnectedPhone.h"
#include "tests/support/TransferFakes.h"
#include "transfer/Capabilities.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace phonora;
using namespace phonora::testing;

namespace {

// Every extension gets an empty description, so each row names its format with the IDS_FILE_FORMAT
// key text instead of a desktop description.
std::string NoDescription(const std::string &) { return ""; }

// The size cell expected where the line gives no usable kilobyte limit: an empty size field in the
// AMR rows, 65537 in the WBMP row.
constexpr const char *kInfinity = "\xE2\x88\x9E";

// Each case runs one format line through MakeFormatRow and checks its section and cells. In the
// first line, text after the first ';' and before ':' lists properties, with '-' marking a refused
// one. The colon fields give 100 KB, 640 by 480, and colours 2;4;16, joined by the separator key.
TEST(CapabilityRows, FromFormatLines) {
    // Each FormatCell is built from a brace list of texts, so {} is a cell with no text at all
    // while {""} holds one empty text; the PNG, GIF, AMR and VCRD cases rely on that difference.
    struct Case {
        const char *line;
        FormatSection section;
        std::vector<FormatCell> cells;
    } cases[] = {
        {"JPEG;PROGRESSIVE;-VECTOR:100:640:480:2;4;16",
         FormatSection::Other,
         {{"IDS_FILE_FORMAT|JPG", "(*.jpg;*.jpeg;*.jpe;*.jif)"},
          {"IDS_KILOBYTES_FORMAT|100"},
          {"IDS_KPSCAP_DIMENSIONS_UPTO|640|480"},
          {"IDS_KPSCAP_COLORS_AVAILABLE|2IDS_KPSCAP_COLORS_SEPARATOR4IDS_KPSCAP_COLORS_SEPARATOR16",
           "IDS_KPSCAP_PROPERTY_SUPPORTED|IDS_KPSCAP_PROPERTY_PROGRESSIVE",
           "IDS_KPSCAP_PROPERTY_UNSUPPORTED|IDS_KPSCAP_PROPERTY_VECTOR"}}},
        {"WBMP::65537:10:1",
         FormatSection::Other,
         {{"IDS_FILE_FORMAT|WBMP", "(*.wbmp)"},
          {kInfinity},
          {"IDS_KPSCAP_DIMENSIONS_UNLIMITED"},
          {"IDS_KPSCAP_COLORS_BWONLY"}}},
        {"PNG:1",  // fields missing: empty or 0, no colours
         FormatSection::Other,
         {{"IDS_FILE_FORMAT|PNG", "(*.png)"},
          {"IDS_KILOBYTES_FORMAT|1"},
          {"IDS_KPSCAP_DIMENSIONS_UPTO|0|0"},
          {""}}},
        {"GIF;VECTOR:1:2:3:",  // no colours, a property: the colour line stays, empty
         FormatSection::Other,
         {{"IDS_FILE_FORMAT|GIF", "(*.gif)"},
          {"IDS_KILOBYTES_FORMAT|1"},
          {"IDS_KPSCAP_DIMENSIONS_UPTO|2|3"},
          {"", "IDS_KPSCAP_PROPERTY_SUPPORTED|IDS_KPSCAP_PROPERTY_VECTOR"}}},
        {"MIDI:64:1:8000M16;16000S16",
         FormatSection::Sounds,
         {{"IDS_FILE_FORMAT|MID", "(*.mid;*.midi)"},
          {"IDS_KILOBYTES_FORMAT|64"},
          {"IDS_KPSCAP_SOUND_SINGLE_TRACK", "IDS_KPSCAP_SAMPLING|8000|IDS_KPSCAP_SAMPLING_MONO|16",
           "IDS_KPSCAP_SAMPLING|16000|IDS_KPSCAP_SAMPLING_STEREO|16", ""}}},
        {"AMR;FREQUENCY=8000-48000::",
         FormatSection::Sounds,
         {{"IDS_FILE_FORMAT|AMR", "(*.amr)"}, {kInfinity}, {"IDS_KPSCAP_SOUNDS_FREQUENCY_RANGE|8000|48000"}}},
        {"WAV;-STEREO:8:2:8000Q",  // another mode, lower-cased; a property refused
         FormatSection::Sounds,
         {{"IDS_FILE_FORMAT|WAV", "(*.wav)"},
          {"IDS_KILOBYTES_FORMAT|8"},
          {"IDS_KPSCAP_SOUND_UPTO_TRACKS|2", "IDS_KPSCAP_SAMPLING|8000|q|",
           "IDS_KPSCAP_PROPERTY_UNSUPPORTED|stereo"}}},
        {"AMR::",  // nothing to say about the sound: an empty cell
         FormatSection::Sounds,
         {{"IDS_FILE_FORMAT|AMR", "(*.amr)"}, {kInfinity}, {}}},
        {"VCRD:4:",
         FormatSection::Other,
         {{"IDS_FILE_FORMAT|VCF", "(*.vcf)"}, {"IDS_KILOBYTES_FORMAT|4"}, {}, {}}},
        // Phone text stays text: no markup is made or undone here.
        {"JPEG;<b>x</b>:1:1:1:<script>",
         FormatSection::Other,
         {{"IDS_FILE_FORMAT|JPG", "(*.jpg;*.jpeg;*.jpe;*.jif)"},
          {"IDS_KILOBYTES_FORMAT|1"},
          {"IDS_KPSCAP_DIMENSIONS_UPTO|1|1"},
          {"IDS_KPSCAP_COLORS_AVAILABLE|<script>", "IDS_KPSCAP_PROPERTY_SUPPORTED|<b>x</b>"}}},
    };
    // A default KeyTexts; every expectation is written as a key with its arguments after '|',
    // which is how these rows come out with it.
    KeyTexts texts;
    for (const Case &c : cases) {
        // Names the format line in any failure, since all cases share one loop.
        SCOPED_TRACE(c.line);
        const FormatRow row = MakeFormatRow(c.line, texts, NoDescription);
        EXPECT_EQ(row.section, c.section);
        EXPECT_EQ(row.cells, c.cells);
    }
    // The desktop's description when it has one, as it is.
    const FormatRow described = MakeFormatRow("PNG:1", texts, [](const std::string &ext) {
        return ext == "png" ? std::string("PNG <image>") : std::string();
    });
    EXPECT_EQ(described.cells.at(0), (FormatCell{"PNG <image>", "(*.png)"}));
    EXPECT_EQ(described.patterns, "*.png");
}

// How many rows of a table show a format whose patterns begin with `first`.
size_t RowsOf(const std::vector<FormatRow> &table, const std::string &first) {
    // A row matches when its patterns equal `first` or start with `first` plus ';'. So "*.jpg"
    // counts "*.jpg;*.jpeg;*.jpe;*.jif" but not a pattern such as "*.jpgx".
    return std::count_if(table.begin(), table.end(), [&](const FormatRow &row) {
        return row.patterns == first || row.patterns.starts_with(first + ";");
    });
}

// Each test gets a simulated phone on protocol 3.10 that lists four categories, and may change
// `options` before building its ConnectedPhone.
class CapabilitiesTest : public ::testing::Test {
protected:
    CapabilitiesTest() {
        options.protocolVersion = "3.10";
        options.categories = {"PICTURES", "SOUNDS", "VIDEOMUSIC", "VCARDS"};
    }
    CapabilityReport Collect(ConnectedPhone &phone) {
        // Passes the connection's current generation so the report is wanted. The last argument,
        // which the NotWanted test fills with a still-wanted check, is null here.
        return CollectCapabilities(phone.connection(), phone.connection().generation(), texts, NoDescription,
                                   nullptr);
    }
    phonesim::Options options;
    KeyTexts texts;
};

TEST_F(CapabilitiesTest, TablesOfEveryCategory) {
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    const CapabilityReport report = Collect(phone);
    ASSERT_TRUE(report.complete());
    EXPECT_EQ(report.errorCode, 0);
    const CapabilityTables &tables = report.tables;
    EXPECT_EQ(RowsOf(tables.pictures, "*.jpg"), 1u);
    EXPECT_EQ(RowsOf(tables.pictures, "*.3gp"), 0u);
    // A video format such as 3GP lands in the `other` table, never in `pictures`.
    EXPECT_EQ(RowsOf(tables.other, "*.3gp"), 1u);  // a video format
    EXPECT_EQ(RowsOf(tables.sounds, "*.amr"), 1u);
    // MP3 is listed for sounds and videos with other sampling: two rows.
    EXPECT_EQ(RowsOf(tables.sounds, "*.mp3"), 2u);
    // Each row says its table.
    for (const auto &[table, section] :
         {std::pair{&tables.pictures, FormatSection::Pictures},
          std::pair{&tables.other, FormatSection::Other}, std::pair{&tables.sounds, FormatSection::Sounds}}) {
        EXPECT_FALSE(table->empty());
        for (const FormatRow &row : *table)
            EXPECT_EQ(row.section, section) << row.patterns;
    }
    EXPECT_NE(tables.patterns.find("*.jpg;*.jpeg;*.jpe;*.jif;"), std::string::npos);
    // Every pattern is followed by ';', the last one included.
    EXPECT_TRUE(tables.patterns.ends_with(";"));
    // Format categories are not asked.
    for (const std::string &command : phone.sim().ReceivedCommands())
        EXPECT_EQ(command.find("VCARDS"), std::string::npos) << command;
}

TEST_F(CapabilitiesTest, OnlyFormatCategoriesAskNothing) {
    options.categories = {"VCARDS", "VEVENT", "VTODO"};
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    // A non-zero mask shows the phone did report its categories, so the empty tables below come
    // from skipping format categories, not from having none.
    ASSERT_NE(phone.connection().categoryMask(), 0u);
    // Drops the connect-time commands so that only what Collect sends is checked.
    phone.sim().ClearReceivedCommands();
    const CapabilityReport report = Collect(phone);
    ASSERT_TRUE(report.complete());
    EXPECT_TRUE(report.tables.pictures.empty());
    EXPECT_TRUE(report.tables.other.empty());
    EXPECT_TRUE(report.tables.sounds.empty());
    EXPECT_EQ(report.tables.patterns, "");
    EXPECT_TRUE(phone.sim().ReceivedCommands().empty());
}

// Asking for SOUNDS twice into the same tables must not add a row twice. The rows go to `sounds`
// even though Other is passed, and `other` stays empty.
TEST_F(CapabilitiesTest, TheSameRowIsShownOnce) {
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    CapabilityTables tables;
    // Holds the connection for both queries; QueryCapabilities talks over the lock's link.
    OperationLock lock(phone.connection());
    ASSERT_EQ(QueryCapabilities(lock.link(), "SOUNDS", FormatSection::Other, tables, texts, NoDescription),
              0);
    const std::vector<FormatRow> once = tables.sounds;
    ASSERT_FALSE(once.empty());
    ASSERT_EQ(QueryCapabilities(lock.link(), "SOUNDS", FormatSection::Other, tables, texts, NoDescription),
              0);
    EXPECT_EQ(tables.sounds, once);
    EXPECT_TRUE(tables.other.empty());
    EXPECT_TRUE(tables.pictures.empty());
}

// Each case makes the capability query fail in one way and checks the status and code. "+CME
// ERROR: 4" gives 10004, while 65505 gives -31, that is 65505 minus 65536. Data-mode answers
// without a whole format line give 129. A silenced block gives 6 and a hang-up gives 128.
TEST_F(CapabilitiesTest, AFailedQueryGivesNoReportAndSaysWhy) {
    using Status = CapabilityReport::Status;
    struct Case {
        const char *name;
        std::vector<phonesim::ErrorRule> errors;
        std::vector<phonesim::Cutoff> cutoffs;
        Status status;
        int32_t code;
    } cases[] = {
        {"error answer", {{"+KPSCAP", "+CME ERROR: 4", false, 0}}, {}, Status::QueryFailed, 10004},
        {"an extended error", {{"+KPSCAP", "+CME ERROR: 65505", false, 0}}, {}, Status::QueryFailed, -31},
        {"no data mode", {{"+KPSCAP", "+KPSCAP: 5\r\nOK", false, 0}}, {}, Status::QueryFailed, 129},
        {"an empty block",
         {{"+KPSCAP", "+KPSCAP: 0\r\nCONNECT\r\nNO CARRIER", false, 0}},
         {},
         Status::QueryFailed,
         129},
        {"no whole format line",
         {{"+KPSCAP", "+KPSCAP: 4\r\nCONNECT\r\nJPEG\r\nNO CARRIER", false, 0}},
         {},
         Status::QueryFailed,
         129},
        {"block cut short", {}, {{"+KPSCAP", 2, 10, phonesim::CutAction::Silence}}, Status::PhoneLost, 6},
        {"phone gone", {}, {{"+KPSCAP", 1, -1, phonesim::CutAction::HangUp}}, Status::PhoneLost, 128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        options.errors = c.errors;
        options.cutoffs = c.cutoffs;
        ConnectedPhone phone(options);
        ASSERT_TRUE(phone.connected());
        const CapabilityReport report = Collect(phone);
        EXPECT_EQ(report.status, c.status);
        EXPECT_EQ(report.errorCode, c.code);
        // A failed report carries no tables, not even rows read before the failure.
        EXPECT_TRUE(report.tables.pictures.empty() && report.tables.patterns.empty());
    }
}

TEST_F(CapabilitiesTest, NothingForAnotherPhoneOrWhenNoLongerWanted) {
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    phone.sim().ClearReceivedCommands();
    // A generation other than the connection's current one makes the report NotWanted before any
    // command reaches the phone.
    EXPECT_EQ(CollectCapabilities(phone.connection(), phone.connection().generation() + 1, texts,
                                  NoDescription, nullptr)
                  .status,
              CapabilityReport::Status::NotWanted);
    EXPECT_TRUE(phone.sim().ReceivedCommands().empty());
    int asked = 0;
    // The check returns ++asked < 1, which is 1 < 1 and so false on its first call. Collection
    // stops after asking once, still before any command is sent.
    EXPECT_EQ(CollectCapabilities(phone.connection(), phone.connection().generation(), texts, NoDescription,
                                  [&] { return ++asked < 1; })
                  .status,
              CapabilityReport::Status::NotWanted);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(phone.sim().ReceivedCommands().empty());
}

}  // namespace
