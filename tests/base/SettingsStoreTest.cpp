// The settings store's file format, read and written without the toolkit:
// groups and keys without regard to letter case, escapes and quotes, the
// environment's variables, numbers, and writes that keep the rest of the file.

#include "base/SettingsStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace phonora {
namespace {

namespace fs = std::filesystem;

// Makes a unique folder in the system's temporary directory and removes it with its contents at
// the end of the test.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "settings-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path_); }
    fs::path path_;
};

void WriteFile(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The user's file starts with a UTF-8 byte order mark and mixes CRLF and LF line ends. It has ;
// and # comments, a key before any group, a lower-case group, a line without "=", an unclosed
// group header and a key given twice.
TEST(SettingsStore, ReadsGroupsKeysAndValuesAsTheWindowsWriteThem) {
    TempFolder folder;
    const fs::path user = folder.path_ / "user.conf";
    const fs::path global = folder.path_ / "global.conf";
    WriteFile(global, "[Settings]\nwxLanguage=78\nShowSplash=0\n");
    WriteFile(user,
              "\xEF\xBB\xBF"
              "EXEPath=/opt/enc\r\n"
              "; a comment\r\n"
              "# another\n"
              "[settings]\n"
              "  wxlanguage =  58\n"
              "Path=\"  two spaces\\tand a tab\"\n"
              "Odd=a\\qb\\\\c\\\"d\n"
              "NoEquals\n"
              "[broken\n"
              "Later=1\n"
              "[IMEI]\n"
              "356938035643809=1f\n"
              "356938035643809=2e\n");
    SettingsStore store;
    store.Open(user.string(), global.string());
    // The user's value wins over the machine's, even though the user's file spells the group and
    // key in lower case.
    EXPECT_EQ(store.Number("Settings/wxLanguage"), 58);       // the user's file wins
    EXPECT_EQ(store.Number("SETTINGS/SHOWSPLASH"), 0);        // the machine's, any case
    EXPECT_EQ(store.Text("EXEPath"), "/opt/enc");             // no group
    EXPECT_EQ(store.Text("Settings/Path"), "  two spaces\tand a tab");
    EXPECT_EQ(store.Text("Settings/Odd"), "ab\\c\"d");        // unknown escapes stand for nothing
    // "[broken" has no closing bracket, so Later stays in the group [settings] opened before it.
    EXPECT_EQ(store.Text("Settings/Later"), "1");             // a broken header opens no group
    EXPECT_EQ(store.Text("IMEI/356938035643809"), "2e");      // the later line wins
    EXPECT_FALSE(store.Text("Settings/NoEquals"));
    EXPECT_FALSE(store.Text("Other/wxLanguage"));
}

// The value, trimmed of blanks, must be a whole decimal number that fits in a long. Trailing text,
// hexadecimal and overflow all give no number.
TEST(SettingsStore, NumbersAreTheWholeValue) {
    const struct {
        const char *text;
        std::optional<long> number;
    } cases[] = {
        {"78", 78}, {" 78 ", 78}, {"-3", -3}, {"", std::nullopt}, {"yes please", std::nullopt},
        {"12abc", std::nullopt}, {"0x10", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ParseSettingsNumber(c.text), c.number) << c.text;
}

// $NAME, ${NAME} and $(NAME) are filled in. An unset variable is left as written, a backslash
// keeps a dollar literal, and a lone $ or a backslash not before $ stays unchanged.
TEST(SettingsStore, EnvironmentVariablesAreFilledIn) {
    ::setenv("PHONORA_STORE_TEST", "/home/x", 1);
    ::unsetenv("PHONORA_STORE_UNSET");
    const struct {
        const char *text;
        const char *expanded;
    } cases[] = {
        {"$PHONORA_STORE_TEST/a", "/home/x/a"},
        {"${PHONORA_STORE_TEST}b", "/home/xb"},
        {"$(PHONORA_STORE_TEST)", "/home/x"},
        {"$PHONORA_STORE_UNSET/a", "$PHONORA_STORE_UNSET/a"},
        {"${PHONORA_STORE_UNSET}", "${PHONORA_STORE_UNSET}"},
        {"\\$PHONORA_STORE_TEST", "$PHONORA_STORE_TEST"},
        {"price $", "price $"},
        {"C:\\dir", "C:\\dir"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ExpandEnvironment(c.text), c.expanded) << c.text;
}

// Every value survives escaping and unescaping, and the escaped form never holds a line break. A
// leading blank forces quotes, while a quote inside an unquoted value is left as it is.
TEST(SettingsStore, ValuesComeBackAsTheyWereWritten) {
    for (const std::string value : {"", "plain", " leading", "trailing ", "\"quoted\"", "a\"b", "tab\there",
                                    "line\nbreak\r", "back\\slash", "été"}) {
        const std::string text = EscapeSettingsValue(value);
        EXPECT_EQ(text.find('\n'), std::string::npos) << value;
        EXPECT_EQ(UnescapeSettingsValue(text), value) << text;
    }
    EXPECT_EQ(EscapeSettingsValue(" x"), "\" x\"");
    EXPECT_EQ(EscapeSettingsValue("a\"b"), "a\"b");
}

TEST(SettingsStore, WritesKeepTheRestOfTheFile) {
    TempFolder folder;
    const fs::path user = folder.path_ / "user.conf";
    const fs::path global = folder.path_ / "global.conf";
    WriteFile(global, "[Settings]\nwxLanguage=78\n");
    WriteFile(user, "; kept\n[Settings]\nShowSplash=1\n\n[Other]\nUnknown=kept too\n# end\n");
    ::chmod(user.c_str(), 0640);
    SettingsStore store;
    store.Open(user.string(), global.string());
    // The key is matched regardless of case, and the file keeps its existing spelling
    // "ShowSplash".
    EXPECT_TRUE(store.Write("settings/showsplash", "0"));   // replaced in place, first spelling kept
    EXPECT_TRUE(store.Write("Settings/Path", " /a b"));      // a new key: after the group's last one
    EXPECT_TRUE(store.Write("IMEI/123", "1f"));              // a new group: after the last group
    // The value equals the machine's, so nothing is added to the user's file, yet the write still
    // reports success.
    EXPECT_TRUE(store.Write("Settings/wxLanguage", "78"));   // the machine's value already: nothing
    // Path goes right after the group's last key, before the blank line. [IMEI] goes after the
    // last group's last key, before the closing comment. Every other line stays as it was.
    EXPECT_EQ(ReadFile(user),
              "; kept\n[Settings]\nShowSplash=0\nPath=\" /a b\"\n\n[Other]\nUnknown=kept too\n"
              "[IMEI]\n123=1f\n# end\n");
    struct stat st {};
    ASSERT_EQ(::stat(user.c_str(), &st), 0);
    // The file's permission bits, 0640, survive the writes.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Nothing left beside the two files (no part file of the writes).
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path_), fs::directory_iterator()), 2);

    SettingsStore again;
    again.Open(user.string(), global.string());
    EXPECT_EQ(again.Text("Settings/Path"), " /a b");
    EXPECT_EQ(again.Number("Settings/ShowSplash"), 0);
    EXPECT_EQ(again.Text("imei/123"), "1f");
}

// Writing to a file that does not exist creates it with its group. A store filled by ReadOver
// keeps writes in memory only and returns false. A file in a missing folder cannot be written.
TEST(SettingsStore, ANewFileAndAStoreThatIsOnlyRead) {
    TempFolder folder;
    const fs::path user = folder.path_ / "new.conf";
    SettingsStore store;
    store.Open(user.string(), "");
    EXPECT_TRUE(store.Write("Settings/wxLanguage", "78"));
    EXPECT_EQ(ReadFile(user), "[Settings]\nwxLanguage=78\n");

    SettingsStore reader;
    reader.ReadOver(user.string());
    EXPECT_FALSE(reader.Write("Settings/wxLanguage", "58"));  // kept for the run only
    EXPECT_EQ(reader.Number("Settings/wxLanguage"), 58);
    EXPECT_EQ(ReadFile(user), "[Settings]\nwxLanguage=78\n");

    SettingsStore missingFolder;
    missingFolder.Open((folder.path_ / "no" / "such.conf").string(), "");
    EXPECT_FALSE(missingFolder.Write("Settings/wxLanguage", "78"));
}

TEST(SettingsStore, FilesOfTheVendorsFolder) {
    // The value is copied before setenv, since setenv may invalidate the pointer getenv returned.
    // It is restored at the end.
    const char *saved = std::getenv("XDG_CONFIG_HOME");
    const std::string keep = saved != nullptr ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(UserSettingsFile(), "/cfg/VELNO/Phonora.conf");
    EXPECT_EQ(UserSettingsFile("Vidorix"), "/cfg/VELNO/Vidorix.conf");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);  // only an absolute path counts
    EXPECT_EQ(UserSettingsFile(), std::string(std::getenv("HOME")) + "/.config/VELNO/Phonora.conf");
    EXPECT_EQ(GlobalSettingsFile(), "/etc/xdg/VELNO/Phonora.conf");
    if (saved != nullptr)
        ::setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

// A per-phone key name must be non-empty and free of slashes and blanks, and a 33-character name
// is refused. ParseHexFlags reads leading hex digits up to the first other character: "zz" gives
// 0, and nine digits clamp to 0xFFFFFFFF.
TEST(SettingsStore, PerPhoneKeysAndFlags) {
    EXPECT_TRUE(IsImeiKeyName("356938035643809"));
    for (const std::string &bad : {std::string(), std::string("12/34"), std::string("../x"), std::string("1 2"), std::string(33, '1')})
        EXPECT_FALSE(IsImeiKeyName(bad)) << bad;
    EXPECT_EQ(ParseHexFlags("1f"), 0x1Fu);
    EXPECT_EQ(ParseHexFlags("A0zz"), 0xA0u);
    EXPECT_EQ(ParseHexFlags("zz"), 0u);
    EXPECT_EQ(ParseHexFlags("123456789"), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace phonora
