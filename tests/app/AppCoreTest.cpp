// Settings, language numbering and the shipped catalogs: the toolkit's base
// library only, no display.
#include "app/AppLocale.h"
#include "app/ConverterChoice.h"
#include "app/Languages.h"
#include "app/Settings.h"
#include "app/Text.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <wx/init.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

namespace fs = std::filesystem;

namespace {

// Points XDG_CONFIG_HOME at a fresh directory for one test, so the settings store reads and writes
// there; the destructor closes the store before deleting the directory, so the next test starts
// with no file.
class TempHome {
public:
    TempHome() {
        char pattern[] = "/tmp/phonora-core-test-XXXXXX";
        // mkdtemp replaces the XXXXXX in the writable pattern in place and returns it.
        path_ = mkdtemp(pattern);
        wxSetEnv("XDG_CONFIG_HOME", path_.string());
    }
    ~TempHome() {
        CloseConfiguration();
        fs::remove_all(path_);
    }
    // The per-user file the store is expected to write under the config home.
    fs::path configFile() const { return path_ / "VELNO" / "Phonora.conf"; }

private:
    fs::path path_;
};

std::string ReadAll(const fs::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// With no file present, each getter returns its built-in default, and an unknown IMEI reads as no
// flags.
TEST(Settings, DefaultsWhenNothingIsStored) {
    TempHome home;
    OpenConfiguration();
    EXPECT_EQ(LanguageSetting(), 0);
    EXPECT_EQ(ShowSplashSetting(), 1);
    EXPECT_TRUE(AllowMultipleSendSetting());
    EXPECT_FALSE(AllowVCardsVCalsSetting());
    EXPECT_EQ(PathSetting(), wxStandardPaths::Get().GetDocumentsDir());
    EXPECT_EQ(DisableSoundsSetting(), 0);
    EXPECT_EQ(CategorySetting(), 1);
    EXPECT_EQ(ReadPerPhoneFlags("356938035643809"), 0u);
}

// Checks that a write reaches the file immediately, that the folder is closed to other users, and
// that values survive a close and reopen.
TEST(Settings, StoredPerUserUnderXdgConfigHomeAndKept) {
    TempHome home;
    OpenConfiguration();
    WriteConfigInt(Key::ShowSplash, 0);
    WriteConfigInt(Key::Language, 78);
    // Written at once, not only when the store closes.
    const std::string text = ReadAll(home.configFile());
    EXPECT_NE(text.find("ShowSplash=0"), std::string::npos) << text;
    // Other users must have no read, write or execute right on the settings folder.
    EXPECT_EQ(fs::status(home.configFile().parent_path()).permissions() & fs::perms::others_all,
              fs::perms::none);

    // Reopening reads the values back from the file rather than from the open store.
    CloseConfiguration();
    OpenConfiguration();
    EXPECT_EQ(ShowSplashSetting(), 0);
    EXPECT_EQ(LanguageSetting(), 78);
}

TEST(Settings, KeysIgnoreLetterCase) {
    TempHome home;
    OpenConfiguration();
    WriteCategorySetting(3);          // written as "Settings/Category"
    EXPECT_EQ(CategorySetting(), 3);  // read as "Settings/category"
    // Even the raw reader, with the path in capitals, finds the value.
    EXPECT_EQ(ReadConfigInt("SETTINGS/CATEGORY", 0), 3);
}

TEST(Settings, UnreadableNumbersGiveTheDefault) {
    TempHome home;
    fs::create_directories(home.configFile().parent_path());
    // ShowSplash holds text that is not a number, so its default 1 comes back, while the next
    // line's number is still read.
    std::ofstream(home.configFile()) << "[Settings]\nShowSplash=yes please\nwxLanguage=78\n";
    OpenConfiguration();
    EXPECT_EQ(ShowSplashSetting(), 1);
    EXPECT_EQ(LanguageSetting(), 78);
}

TEST(Settings, PerPhoneFlagsAsLowerCaseHex) {
    TempHome home;
    OpenConfiguration();
    // Flags are stored as lower-case hexadecimal text, so 0x1f is written "1f".
    WritePerPhoneFlags("356938035643809", 0x1f);
    EXPECT_EQ(ReadConfigText("IMEI/356938035643809", ""), "1f");
    EXPECT_EQ(ReadPerPhoneFlags("356938035643809"), 0x1fu);

    struct Case {
        const char *stored;
        std::uint32_t value;
    } const cases[] = {
        {"0", 0}, {"1", 1}, {"1F", 31}, {"10x", 16}, {"zz", 0}, {"", 0}, {"ffffffffff", 0xffffffffu}};
    for (const auto &c : cases)
        EXPECT_EQ(ParseHexFlags(c.stored), c.value) << c.stored;
}

// The IMEI comes from the phone: it must not be able to name another key.
TEST(Settings, AnImeiThatIsNotAKeyIsNeitherReadNorWritten) {
    TempHome home;
    OpenConfiguration();
    // An IMEI with ".." or a slash must reach neither Settings/ShowSplash nor a nested IMEI key;
    // the reads below show that nothing was written.
    WritePerPhoneFlags("../Settings/ShowSplash", 0);
    WritePerPhoneFlags("12/34", 5);
    EXPECT_EQ(ShowSplashSetting(), 1);
    EXPECT_EQ(ReadConfigText("IMEI/12/34", "none"), "none");
    // Setting ShowSplash directly to "0" and then reading flags through the escaping IMEI proves
    // that the read also refuses the path instead of reaching that key.
    WriteConfigText("Settings/ShowSplash", "0");
    EXPECT_EQ(ReadPerPhoneFlags("../Settings/ShowSplash"), 0u);
}

TEST(Settings, ConverterRecordsSaveTheirMode) {
    TempHome home;
    OpenConfiguration();
    // A new record starts at Ask, stores under Settings/ followed by its keyName, and saves Always
    // as 2.
    ConverterChoice amr;
    amr.keyName = "AMR2PCM";
    EXPECT_EQ(amr.mode, ConverterChoice::Ask);
    EXPECT_EQ(amr.Key(), "Settings/AMR2PCM");
    amr.mode = ConverterChoice::Always;
    amr.Save();
    EXPECT_EQ(ReadConfigInt(Key::Amr2Pcm, -1), 2);
}

TEST(Languages, StoredNumbersKeepTheirMeaning) {
    // 78 is French in the stored numbering (in the running toolkit it is
    // another language).
    const int french = ToolkitLanguageFromWx28(78);
    ASSERT_NE(french, wxLANGUAGE_UNKNOWN);
    EXPECT_EQ(wxLocale::GetLanguageCanonicalName(french), "fr_FR");
    EXPECT_TRUE(wxLocale::GetLanguageName(french).StartsWith("French"));
    // The raw toolkit number 78 is not French, so a stored number passed straight to the toolkit
    // would pick the wrong language.
    EXPECT_NE(wxLocale::GetLanguageCanonicalName(78).BeforeFirst('_'), "fr");

    // 0 stands for the system default; 1 and numbers outside the table have no toolkit language.
    EXPECT_EQ(ToolkitLanguageFromWx28(0), wxLANGUAGE_DEFAULT);
    EXPECT_EQ(ToolkitLanguageFromWx28(1), wxLANGUAGE_UNKNOWN);
    EXPECT_EQ(ToolkitLanguageFromWx28(100000), wxLANGUAGE_UNKNOWN);
    EXPECT_EQ(wxLocale::GetLanguageCanonicalName(ToolkitLanguageFromWx28(87)), "de_DE");
    EXPECT_EQ(wxLocale::GetLanguageCanonicalName(ToolkitLanguageFromWx28(80)), "fr_CA");
    // 2.8 spelled Serbia "sr_SR"; the toolkit knows it as "sr_RS".
    EXPECT_TRUE(wxLocale::GetLanguageCanonicalName(ToolkitLanguageFromWx28(162)).StartsWith("sr"));
}

TEST(Languages, ToolkitLanguagesMapBack) {
    EXPECT_EQ(Wx28FromToolkitLanguage(wxLANGUAGE_FRENCH), 78);
    EXPECT_EQ(Wx28FromToolkitLanguage(wxLANGUAGE_FRENCH_FRANCE), 78);
    EXPECT_EQ(Wx28FromToolkitLanguage(wxLANGUAGE_FRENCH_CANADIAN), 80);
    EXPECT_EQ(Wx28FromToolkitLanguage(wxLANGUAGE_ENGLISH_US), 58);
    EXPECT_EQ(Wx28FromToolkitLanguage(wxLANGUAGE_DEFAULT), 0);
    EXPECT_EQ(Wx28FromToolkitLanguage(wxLANGUAGE_UNKNOWN), 1);
}

TEST(Languages, EveryStoredLanguageMapsBackToItsCanonicalName) {
    int mapped = 0;
    // Rows without a canonical name, or without a toolkit language, are skipped; each other row
    // must map to the toolkit and back to a row with the same language part before the underscore.
    for (const Wx28Language &row : Wx28Languages()) {
        if (!*row.canonical)
            continue;
        const int toolkit = ToolkitLanguageFromWx28(row.id);
        if (toolkit == wxLANGUAGE_UNKNOWN)
            continue;
        ++mapped;
        const Wx28Language *back = FindWx28Language(Wx28FromToolkitLanguage(toolkit));
        ASSERT_NE(back, nullptr) << row.id;
        // Two 2.8 entries may share a canonical name (English, English (U.K.)).
        EXPECT_EQ(wxString(back->canonical).BeforeFirst('_'), wxString(row.canonical).BeforeFirst('_'))
            << row.id;
    }
    // Requiring more than 200 mapped rows keeps the loop from passing because almost nothing
    // mapped.
    EXPECT_GT(mapped, 200);
}

// --- The shipped catalogs ---------------------------------------------------

enum Arg { I, S };

// Every key the program looks up with arguments, with the kinds the callers
// pass, in order. A translation may use any of them, in any order, and no
// other.
const std::map<std::string, std::vector<Arg>> &KeysWithArguments() {
    static const std::map<std::string, std::vector<Arg>> keys = {
        {"IDS_AMOUNT_RECEIVED", {S, S}},
        {"IDS_AMOUNT_AND_TIME_LEFT", {S, S}},
        {"IDS_CONFIRM_DELETE_MANY", {I}},
        {"IDS_CONFIRM_DELETE_ONE", {S}},
        {"IDS_CONVERT_TO_PCM", {S}},
        {"IDS_CPIN_PH_NET_PIN", {S}},
        {"IDS_CPIN_PH_SIM_PIN", {S}},
        {"IDS_CPIN_SIM_PIN", {S}},
        {"IDS_MOBILE_WITHOUT_SIM", {S}},
        {"IDS_NO_KDOBJ_SUPPORT", {S, S}},
        // Protocol errors: the code; retrieval and sending add the file.
        {"IDS_ERR_GENERIC", {I}},
        {"IDS_ERR_MOBILE_LOST", {I}},
        {"IDS_ERR_UNEXPECTED_REPLY", {I}},
        {"IDS_ERR_NOT_SUPPORTED", {I}},
        {"IDS_ERR_CME_UNKNOWN", {I}},
        {"IDS_ERR_ERROR_ON_RETRIEVE", {I}},
        {"IDS_ERR_CANNOT_OPEN_FILE", {I, S}},
        {"IDS_ERR_EMPTY_FILE", {I, S}},
        {"IDS_ERR_CANNOT_READ_FILE", {I, S}},
        {"IDS_ERR_NOT_ENOUGH_MEMORY", {I, S}},
        {"IDS_ERR_INVALID_FORMAT", {I, S}},
        {"IDS_ERR_ERROR_ON_TRANSFERT", {I, S}},
        {"IDS_ERR_DFOM_TOO_BIG", {I}},
        {"IDS_ERR_DFOM_BAD_TYPE", {I}},
        {"IDS_ERR_DFOM_BAD_FORMAT", {I}},
        {"IDS_ERR_DFOM_GENERIC", {I}},
        {"IDS_ERR_SYNC_EMPTY_LIST", {I}},
        {"IDS_ERR_SYNC_NOT_FOUND", {I}},
        {"IDS_ERR_SYNC_GENERIC", {I}},
        {"Mobile phone respond \"unsupported content error during synchronisation\" (Err:%1$d).\n", {I}},
        {"IDS_FILE_FORMAT", {S}},
        {"IDS_FORMATS_MOBILE", {S}},
        {"IDS_KILOBYTES_FORMAT", {I}},
        {"IDS_KPSCAP_COLORS_AVAILABLE", {S}},
        {"IDS_KPSCAP_DIMENSIONS_UPTO", {I, I}},
        {"IDS_KPSCAP_PROPERTY_SUPPORTED", {S}},
        {"IDS_KPSCAP_PROPERTY_UNSUPPORTED", {S}},
        {"IDS_KPSCAP_SAMPLING", {S, S, S}},
        {"IDS_KPSCAP_SOUNDS_FREQUENCY_RANGE", {S, S}},
        {"IDS_KPSCAP_SOUND_UPTO_TRACKS", {S}},
        {"IDS_LICENSE", {S, S, S}},
        {"IDS_MAYBE_BAD_CABLE", {I, S}},
        {"IDS_MINUTES_LEFT", {I}},
        {"IDS_SECONDS_LEFT", {I}},
        {"IDS_SAVE_FILES_IN", {I}},
        {"IDS_SAVE_FILTERS", {S, S, S}},
        {"IDS_SHOW_PHOTO", {I, I}},
        {"IDR_HTML_KPSCAP", {S, S, S}},
        {"This directory already contains a file named '%s'.\nDo you want to replace the existing file with "
         "the "
         "file from the mobile ?",
         {S}},
        {"%1$ls - Unexpected error", {S}},
        {"%4$ls\nIn: %1$s line %2$d\n%3$s\nValue: %5$d (0x%5$X)\n\nPlease contact the author with this "
         "information\n(Press Ctrl-C to copy this text)",
         {S, I, S, S, I}},
    };
    return keys;
}

// Keys shown as they are (no arguments).
const std::vector<std::string> &PlainKeys() {
    // These texts are looked up without arguments, so any format specification in them would be
    // left unfilled.
    static const std::vector<std::string> keys = {
        "IDS_ABOUTBOX", "IDS_VELNO", "IDS_VELNO_COM", "IDS_LANGUAGE_WARNING", "IDS_SENDRECEIVE",
        "IDS_SENDONLY", "IDS_ERR_CANNOT_OPEN_PORT", "IDS_UPLOAD_TITLE", "IDS_DOWNLOAD_TITLE",
        "IDS_DELETE_TITLE", "IDS_TRANSFERT_OPENING", "IDS_TRANSFERT_ASK", "IDS_TRANSFERT_RECV",
        "IDS_TRANSFERT_CLOSING", "IDS_TRANSFERT_READING", "IDS_TRANSFERT_ADPCM", "IDS_TRANSFERT_FILE",
        "IDS_TRANSFERT_TITLE", "IDS_TRANSFERT_ACK", "IDS_TRANSFERT_DELETE", "IDS_TRANSFERT_STOPPING",
        "IDS_MOBILE_LOST_DLG", "IDS_FORMATS_ALL", "IDS_FORMATS_PICTURES", "IDS_FORMATS_ANIMATIONS",
        "IDS_FORMATS_SOUNDS", "IDS_FORMATS_VCARDS", "IDS_FORMATS_VCALENDARS", "IDS_UNKNOWN_FORMAT",
        "IDS_MY_PICTURES", "IDS_MY_ANIMATIONS", "IDS_MY_SOUNDS", "IDS_MY_VIDEOMUSIC", "IDS_MY_RINGTONES",
        "IDS_COLUMN_TITLE", "IDS_COLUMN_SIZE", "IDS_COLUMN_TYPE", "IDS_LOADING_LIST",
        "IDS_CONFIRM_DELETE_CAPTION", "IDS_SAVE_OBJECT_AS", "IDS_TSS_NEVER", "IDS_TSS_ASK", "IDS_TSS_ALWAYS",
        "IDS_KPSCAP_DIMENSIONS_UNLIMITED", "IDS_KPSCAP_COLORS_BWONLY", "IDS_KPSCAP_COLORS_SEPARATOR",
        "IDS_KPSCAP_PROPERTY_PROGRESSIVE", "IDS_KPSCAP_PROPERTY_COMPRESSION0", "IDS_KPSCAP_PROPERTY_VECTOR",
        "IDS_KPSCAP_SOUND_SINGLE_TRACK", "IDS_KPSCAP_SAMPLING_MONO", "IDS_KPSCAP_SAMPLING_STEREO",
        // English-text keys of the windows.
        "Automatic detection of mobile phone...", "(plug your mobile phone now if not already done)",
        "Mobile phone type:", "on port:", "Possible transfers:", "speed:", "Send...", "Receive...",
        "Se&ttings", "&Quit", "Show Help File", "List of available objects", "Settings", "Use of Phonora",
        "Object formats supported by this mobile", "Language: ", "&Show this screen at startup", "&OK",
        "&Cancel", "Select &all", "&Retrieve...", "&Delete...", "&Close", "Preparing transfert...",
        "Confirm file replace", "&Yes", "&No", "&All", "&Rename", "&Skip",
        "&Do not ask this question anymore",
        "Do you want to convert this video to MP4 (h264/AAC) format before transfering ?",
        "&Create a WAV/PCM version of AMR sounds:", "Create a WAV/PCM version of A&DPCM sounds:",
        "Convert video to MP4:", "&Language:", "&Help", "An unexpected error has occured !", "&Abort",
        "&Retry", "&Ignore"};
    return keys;
}

// The detection codes that have a status line (key 4096 + code), with the
// speed, the model and the vendor as arguments.
const int kStatusCodes[] = {0,  1,  2,  3,  48, 49, 50,  51,  52,  53, 64,
                            80, 81, 96, 97, 98, 99, 112, 113, 114, 128};

// Returns an empty string when every specification reads an argument within 1..args.size() with a
// conversion of that argument's kind, else one note per problem; for example "%2$d" against {I, S}
// gives " argument 2 is a text;".
std::string CheckFormat(const wxString &text, const std::vector<Arg> &args) {
    std::string problems;
    for (const FormatSpec &spec : ParseFormatSpecs(text.ToStdWstring())) {
        // An out-of-range number is reported and its kind is not checked, since args has no entry
        // for it.
        if (spec.argument < 1 || static_cast<size_t>(spec.argument) > args.size()) {
            problems += " reads argument " + std::to_string(spec.argument) + " of " +
                        std::to_string(args.size()) + ";";
            continue;
        }
        const Arg kind = args[static_cast<size_t>(spec.argument) - 1];
        if (kind == I && !IsIntegerConversion(spec.conversion))
            problems += " argument " + std::to_string(spec.argument) + " is a number;";
        if (kind == S && !IsTextConversion(spec.conversion))
            problems += " argument " + std::to_string(spec.argument) + " is a text;";
    }
    return problems;
}

// Runs once for "en" and once for "fr", selecting stored language 78 for French and 58 otherwise;
// SetUp asserts that the catalog actually loaded is the one named, so a missing French catalog
// fails instead of checking English twice.
class Catalogs : public testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        locale_ = std::make_unique<AppLocale>(PHONORA_TEST_DATA_DIR);
        locale_->SelectLanguage(std::string(GetParam()) == "fr" ? 78 : 58);
        ASSERT_EQ(locale_->CatalogLanguage(), GetParam());
    }
    void TearDown() override { locale_.reset(); }
    std::unique_ptr<AppLocale> locale_;
};

// The text of `key` in the program's own catalog, or nothing when it has none.
std::optional<wxString> Catalogued(const wxString &key) {
    // When there is no program catalog, every key counts as not catalogued.
    const std::string *text = ProgramCatalog() ? ProgramCatalog()->Find(key.utf8_string()) : nullptr;
    return text ? std::optional<wxString>(wxString::FromUTF8(*text)) : std::nullopt;
}

TEST_P(Catalogs, EveryKeyHasATextWithTheRightArguments) {
    for (const auto &[key, args] : KeysWithArguments()) {
        const std::optional<wxString> text = Catalogued(wxString::FromUTF8(key));
        ASSERT_TRUE(text.has_value()) << "not in the catalog: " << key;
        EXPECT_EQ(CheckFormat(*text, args), "") << key << " -> " << text->utf8_str();
    }
    for (const std::string &key : PlainKeys()) {
        const std::optional<wxString> text = Catalogued(wxString::FromUTF8(key));
        ASSERT_TRUE(text.has_value()) << "not in the catalog: " << key;
        EXPECT_TRUE(ParseFormatSpecs(text->ToStdWstring()).empty()) << key << " -> " << text->utf8_str();
    }
    // A status line's key is 4096 + code (code 112 is key "4208"), and it takes the speed, the
    // model and the vendor as I, S, S.
    for (const int code : kStatusCodes) {
        const wxString key = wxString::Format("%d", 4096 + code);
        const std::optional<wxString> text = Catalogued(key);
        ASSERT_TRUE(text.has_value()) << "no status line for code " << code;
        EXPECT_EQ(CheckFormat(*text, {I, S, S}), "") << key << " -> " << text->utf8_str();
    }
}

TEST_P(Catalogs, TextsAreFilledWithoutLeftovers) {
    // Fills the status line for code 112 with a speed, a model and the vendor text, then checks
    // that the model appears and that no % is left unexpanded.
    const wxString line = TrFormat(wxString::Format("%d", 4096 + 112), 115200, "Quenzalore", Tr("IDS_VELNO"));
    EXPECT_NE(line.find("Quenzalore"), wxString::npos) << line.utf8_str();
    EXPECT_EQ(line.find('%'), wxString::npos) << line.utf8_str();
    const wxString terms = TrFormat("IDS_LICENSE", Tr("IDS_VELNO"), Tr("IDS_VELNO_COM"), Tr("IDS_VELNO_COM"));
    EXPECT_NE(terms.find("www.velno.com"), wxString::npos);
    EXPECT_EQ(terms.find('%'), wxString::npos);
    const wxString page = TrFormat("IDR_HTML_KPSCAP", "<tr>1</tr>", "<tr>2</tr>", "<tr>3</tr>");
    EXPECT_NE(page.find("<tr>3</tr>"), wxString::npos);
    // The KPSCAP page has to keep its literal width="100%" while its three arguments are filled
    // in, so this text may still contain %.
    EXPECT_NE(page.find("width=\"100%\""), wxString::npos);
}

// Every TEST_P above runs for both shipped catalogs.
INSTANTIATE_TEST_SUITE_P(Shipped, Catalogs, testing::Values("en", "fr"));

TEST(AppLocale, FrenchTextsWithStoredLanguage78) {
    AppLocale locale(PHONORA_TEST_DATA_DIR);
    locale.SelectLanguage(78);
    EXPECT_EQ(locale.Language28(), 78);
    EXPECT_EQ(locale.CatalogLanguage(), "fr");
    // The program's catalog follows the stored number 78, not the toolkit's own number 78.
    EXPECT_EQ(Tr("IDS_ABOUTBOX"), wxString::FromUTF8("Conditions d'utilisation"));
    // The toolkit's own catalog follows.
    EXPECT_EQ(wxGetTranslation("Cancel"), "Annuler");
}

TEST(AppLocale, LanguagesWithoutCatalogShowEnglishNotKeys) {
    AppLocale locale(PHONORA_TEST_DATA_DIR);
    // 0, English, German and an unknown number all end on the English catalog, which shows English
    // text rather than the key.
    for (int language : {0, 58, 87 /* German */, 100000 /* unknown */}) {
        locale.SelectLanguage(language);
        EXPECT_EQ(locale.CatalogLanguage(), "en") << language;
        EXPECT_EQ(Tr("IDS_ABOUTBOX"), "Terms of use") << language;
    }
    locale.SelectLanguage(87);
    // A language with no catalog is still remembered as the one chosen.
    EXPECT_EQ(locale.Language28(), 87);
}

// Detection threads look texts up for their status lines while the user may
// switch the language: a lookup never reads catalogs that are being freed
// (under AddressSanitizer a lookup into freed catalogs stops the test), and
// lookups made after a switch read the new language.
TEST(AppLocale, SwitchingTheLanguageWhileAThreadLooksTextsUp) {
    AppLocale locale(PHONORA_TEST_DATA_DIR);
    locale.SelectLanguage(58);
    std::atomic<bool> stop{false};
    std::atomic<long> lookups{0};
    std::atomic<int> french{0}, english{0};
    // Counts which language each lookup returned; a text that is neither the French nor the
    // English one fails the test.
    std::thread reader([&] {
        while (!stop) {
            const wxString text = Tr("IDS_SENDONLY");
            // Also formats the status line for code 1 (key "4097") with its three arguments, so
            // formatted lookups are raced too.
            const wxString line = TrFormat("4097", 115200L, wxString("PS-100"), wxString("VELNO"));
            if (text == "Envoi seulement")
                ++french;
            else if (text == "Send only")
                ++english;
            else
                ADD_FAILURE() << "unexpected text " << text.utf8_string();
            EXPECT_FALSE(line.empty());
            ++lookups;
        }
    });
    // Sixty switches alternate French (even i) and English (odd i), and the last one selects
    // English.
    for (int i = 0; i < 60; ++i) {
        locale.SelectLanguage(i % 2 == 0 ? 78 : 58);
        // Two more lookups: the second began after the switch.
        const long seen = lookups;
        while (lookups < seen + 2)
            std::this_thread::yield();
    }
    stop = true;
    reader.join();
    // Both counts must be non-zero, so the reader saw each language at least once.
    EXPECT_GT(french, 0);
    EXPECT_GT(english, 0);
}

TEST(AppLocale, MissingCatalogsShowTheKeys) {
    // No catalog directory exists, so every lookup returns its key unchanged.
    AppLocale locale("/nonexistent/phonora");
    locale.SelectLanguage(78);
    EXPECT_EQ(Tr("IDS_ABOUTBOX"), "IDS_ABOUTBOX");
    EXPECT_EQ(Tr("Send..."), "Send...");
}

}  // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    // Starts the toolkit's base library for the whole run; then the log target is replaced by one
    // that writes to stderr, and the old target is deleted.
    wxInitializer toolkit;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    return RUN_ALL_TESTS();
}
