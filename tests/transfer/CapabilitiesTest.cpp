// What the phone accepts: rows made from format lines, and the whole report
// against the simulated phone.

#include "tests/support/ConnectedPhone.h"
#include "tests/support/TransferFakes.h"
#include "transfer/Capabilities.h"

#include <gtest/gtest.h>

using namespace phonora;
using namespace phonora::testing;

namespace {

std::string NoDescription(const std::string &) { return ""; }

TEST(CapabilityRows, FromFormatLines) {
    struct Case {
        const char *line;
        bool sound;
        std::string html;
    } cases[] = {
        {"JPEG;PROGRESSIVE;-VECTOR:100:640:480:2;4;16", false,
         "<tr><td>IDS_FILE_FORMAT|JPG<br>(*.jpg;*.jpeg;*.jpe;*.jif)</td><td>IDS_KILOBYTES_FORMAT|100</td><td>"
         "IDS_KPSCAP_DIMENSIONS_UPTO|640|480</"
         "td><td>IDS_KPSCAP_COLORS_AVAILABLE|2IDS_KPSCAP_COLORS_SEPARATOR4"
         "IDS_KPSCAP_COLORS_SEPARATOR16<br>IDS_KPSCAP_PROPERTY_SUPPORTED|IDS_KPSCAP_PROPERTY_PROGRESSIVE"
         "<br>IDS_KPSCAP_PROPERTY_UNSUPPORTED|IDS_KPSCAP_PROPERTY_VECTOR</td></tr>"},
        {"WBMP::65537:10:1", false,
         "<tr><td>IDS_FILE_FORMAT|WBMP<br>(*.wbmp)</td><td>&#x221E;</td><td>IDS_KPSCAP_DIMENSIONS_UNLIMITED"
         "</td><td>IDS_KPSCAP_COLORS_BWONLY</td></tr>"},
        {"PNG:1", false,  // fields missing: empty or 0, the last cell blank
         "<tr><td>IDS_FILE_FORMAT|PNG<br>(*.png)</td><td>IDS_KILOBYTES_FORMAT|1</td><td>"
         "IDS_KPSCAP_DIMENSIONS_UPTO|0|0</td><td>&nbsp;</td></tr>"},
        {"MIDI:64:1:8000M16;16000S16", true,
         "<tr><td>IDS_FILE_FORMAT|MID<br>(*.mid;*.midi)</td><td>IDS_KILOBYTES_FORMAT|64</td><td>"
         "IDS_KPSCAP_SOUND_SINGLE_TRACK<br>IDS_KPSCAP_SAMPLING|8000|IDS_KPSCAP_SAMPLING_MONO|16<br>"
         "IDS_KPSCAP_SAMPLING|16000|IDS_KPSCAP_SAMPLING_STEREO|16<br></td></tr>"},
        {"AMR;FREQUENCY=8000-48000::", true,
         "<tr><td>IDS_FILE_FORMAT|AMR<br>(*.amr)</td><td>&#x221E;</td><td>"
         "IDS_KPSCAP_SOUNDS_FREQUENCY_RANGE|8000|48000</td></tr>"},
        {"VCRD:4:", false,
         "<tr><td>IDS_FILE_FORMAT|VCF<br>(*.vcf)</td><td>IDS_KILOBYTES_FORMAT|4</td><td>&nbsp;</td>"
         "<td>&nbsp;</td></tr>"},
        // Phone text is escaped, never markup.
        {"JPEG;<b>x</b>:1:1:1:<script>", false,
         "<tr><td>IDS_FILE_FORMAT|JPG<br>(*.jpg;*.jpeg;*.jpe;*.jif)</td><td>IDS_KILOBYTES_FORMAT|1</td><td>"
         "IDS_KPSCAP_DIMENSIONS_UPTO|1|1</td><td>IDS_KPSCAP_COLORS_AVAILABLE|&lt;script&gt;<br>"
         "IDS_KPSCAP_PROPERTY_SUPPORTED|&lt;b&gt;x&lt;/b&gt;</td></tr>"},
    };
    KeyTexts texts;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const FormatRow row = MakeFormatRow(c.line, texts, NoDescription);
        EXPECT_EQ(row.sound, c.sound);
        EXPECT_EQ(row.html, c.html);
    }
    // The desktop's description when it has one, escaped.
    const FormatRow described = MakeFormatRow("PNG:1", texts, [](const std::string &ext) {
        return ext == "png" ? std::string("PNG <image>") : std::string();
    });
    EXPECT_EQ(described.html.substr(0, 30), "<tr><td>PNG &lt;image&gt;<br>(");
}

class CapabilitiesTest : public ::testing::Test {
protected:
    CapabilitiesTest() {
        options.protocolVersion = "3.10";
        options.categories = {"PICTURES", "SOUNDS", "VIDEOMUSIC", "VCARDS"};
    }
    std::optional<CapabilityTables> Collect(ConnectedPhone &phone) {
        return CollectCapabilities(phone.connection(), phone.connection().generation(), texts, NoDescription,
                                   nullptr);
    }
    phonesim::Options options;
    KeyTexts texts;
};

TEST_F(CapabilitiesTest, TablesOfEveryCategory) {
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    const auto tables = Collect(phone);
    ASSERT_TRUE(tables);
    EXPECT_NE(tables->pictureRows.find("(*.jpg;*.jpeg;*.jpe;*.jif)"), std::string::npos);
    EXPECT_EQ(tables->pictureRows.find("(*.3gp"), std::string::npos);
    EXPECT_NE(tables->otherRows.find("(*.3gp"), std::string::npos);  // a video format
    EXPECT_NE(tables->soundRows.find("(*.amr)"), std::string::npos);
    // MP3 is listed for sounds and videos with other sampling: two rows.
    const size_t mp3 = tables->soundRows.find("(*.mp3)");
    ASSERT_NE(mp3, std::string::npos);
    EXPECT_NE(tables->soundRows.find("(*.mp3)", mp3 + 1), std::string::npos);
    EXPECT_NE(tables->patterns.find("*.jpg;*.jpeg;*.jpe;"), std::string::npos);
    // Format categories are not asked.
    for (const std::string &command : phone.sim().ReceivedCommands())
        EXPECT_EQ(command.find("VCARDS"), std::string::npos) << command;
}

TEST_F(CapabilitiesTest, TheSameRowIsShownOnce) {
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    std::string rows, soundRows, patterns;
    OperationLock lock(phone.connection());
    ASSERT_TRUE(QueryCapabilities("SOUNDS", rows, soundRows, patterns, texts, NoDescription));
    const std::string once = soundRows;
    ASSERT_TRUE(QueryCapabilities("SOUNDS", rows, soundRows, patterns, texts, NoDescription));
    EXPECT_EQ(soundRows, once);
    EXPECT_EQ(rows, "");
}

TEST_F(CapabilitiesTest, AnyFailedQueryGivesNoReport) {
    struct Case {
        const char *name;
        std::vector<phonesim::ErrorRule> errors;
        std::vector<phonesim::Cutoff> cutoffs;
    } cases[] = {
        {"error answer", {{"+KPSCAP", "+CME ERROR: 4", false, 0}}, {}},
        {"block cut short", {}, {{"+KPSCAP", 2, 10, phonesim::CutAction::Silence}}},
        {"phone gone", {}, {{"+KPSCAP", 1, -1, phonesim::CutAction::HangUp}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        options.errors = c.errors;
        options.cutoffs = c.cutoffs;
        ConnectedPhone phone(options);
        ASSERT_TRUE(phone.connected());
        EXPECT_FALSE(Collect(phone));
    }
}

TEST_F(CapabilitiesTest, NothingForAnotherPhoneOrWhenNoLongerWanted) {
    ConnectedPhone phone(options);
    ASSERT_TRUE(phone.connected());
    phone.sim().ClearReceivedCommands();
    EXPECT_FALSE(CollectCapabilities(phone.connection(), phone.connection().generation() + 1, texts,
                                     NoDescription, nullptr));
    EXPECT_TRUE(phone.sim().ReceivedCommands().empty());
    int asked = 0;
    EXPECT_FALSE(
        CollectCapabilities(phone.connection(), 0, texts, NoDescription, [&] { return ++asked < 1; }));
    EXPECT_EQ(asked, 1);
}

}  // namespace
