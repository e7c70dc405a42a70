// The program's settings store, read and written without the toolkit, by the
// windows and the command line alike.
//
// A store is an INI-style text file per user with a machine-wide file read as
// its fallback: vendor "VELNO", application "Phonora" keeps
// $XDG_CONFIG_HOME/VELNO/Phonora.conf (default ~/.config) over
// /etc/xdg/VELNO/Phonora.conf. The file format is the one the windowed program
// has always written:
//   - "[Group]" lines open a group, "name=value" lines hold values, lines that
//     start with ';' or '#' are comments; names before the first group belong
//     to no group ("EXEPath" of the video encoder's store);
//   - a key is "Group/name"; group and name compare without regard to letter
//     case, and a later line of the same key wins;
//   - in a value, "\n", "\r", "\t", "\\" and "\"" stand for their characters,
//     a value that starts with a blank or a quote is written in quotes, and
//     "$NAME", "${NAME}" and "$(NAME)" read as the environment variable when
//     it is set ("\$" keeps a dollar sign);
//   - a number is the whole value (blanks around it aside); anything else
//     reads as the default.
// Writing changes the per-user file only: its other lines (comments, groups
// and keys the program does not know) are kept, and the file is replaced as a
// whole, so that a reader never sees half of it.
//
// A SettingsStore is not locked: the windows keep one behind their own lock,
// the command line reads one at start-up.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace phonora {

// The per-user and machine-wide files of application `application` of vendor
// "VELNO" ("Phonora", "Vidorix"). XDG_CONFIG_HOME counts only when it is an
// absolute path.
std::string UserSettingsFile(const std::string &application = "Phonora");
std::string GlobalSettingsFile(const std::string &application = "Phonora");
// The application's folder in the user's cache: $XDG_CACHE_HOME/VELNO/<application>
// (XDG_CACHE_HOME only when absolute; default ~/.cache).
std::string UserCacheFolder(const std::string &application = "Phonora");

class SettingsStore {
public:
    // Reads the machine-wide file and the user's over it; missing or
    // unreadable files are stores without values. Writes go to `userFile`;
    // an empty `userFile` gives a store that is only read.
    void Open(const std::string &userFile, const std::string &globalFile);
    // Reads one more file over the values there (its values win); it is
    // never written.
    void ReadOver(const std::string &file);

    // The value of `key` with the environment's variables filled in.
    std::optional<std::string> Text(const std::string &key) const;
    // The value as a number; nothing when there is none or it is not one.
    std::optional<long> Number(const std::string &key) const;

    // Stores `value` under `key` and rewrites the user's file at once; false
    // when that file could not be written (the value is still kept for this
    // run). Storing a value equal to the one there changes nothing.
    bool Write(const std::string &key, const std::string &value);

    const std::string &userFile() const { return userFile_; }

private:
    struct Entry {
        std::string name;   // as first spelled, for writing the line again
        std::string value;  // escapes resolved, variables not filled in
        int line = -1;      // its line in the user's file; -1: not there
    };
    struct Group {
        std::string name;     // as first spelled
        int headerLine = -1;  // "[name]" in the user's file; -1: not there
        int lastLine = -1;    // its last line with a value in the user's file
    };

    void Parse(const std::string &text, bool userFile);
    Group &GroupOf(const std::string &groupName);
    int LastLineOfGroups() const;
    void InsertLine(int at, std::string text);
    bool Save() const;

    std::string userFile_;
    std::vector<std::string> lines_;        // the user's file, line by line
    std::map<std::string, Group> groups_;   // by lower-case name ("" no group)
    std::map<std::string, Entry> entries_;  // by lower-case "group/name"
};

// The value of a text as the store writes it, and back (see above).
std::string EscapeSettingsValue(const std::string &value);
std::string UnescapeSettingsValue(const std::string &text);
// `text` with "$NAME", "${NAME}" and "$(NAME)" replaced by the environment's
// values; unset variables are left as written.
std::string ExpandEnvironment(const std::string &text);
// The whole of `text` as a decimal number (blanks around it allowed).
std::optional<long> ParseSettingsNumber(const std::string &text);
// The value of the leading hexadecimal digits of a text, 0 when there are
// none; values beyond 32 bits saturate (how per-phone option bits read).
std::uint32_t ParseHexFlags(const std::string &text);
// Whether an IMEI may name a key of the store: letters and digits only, at
// most 32 of them (anything else could reach another group).
bool IsImeiKeyName(const std::string &imei);

}  // namespace phonora
