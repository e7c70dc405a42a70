/*
 * Loads INI-style settings text from a machine-wide file and then a per-user file into case-blind
 * maps of groups and entries. For the user's file only, it also keeps every line and the line
 * numbers of values and group headers. A read resolves the key through SplitKey and EntryKey and
 * fills in environment variables at that moment. A write updates the map, then either replaces the
 * value's kept line or inserts a header and a value line, shifts every recorded line number, and
 * saves the whole file. Write depends on Open having loaded lines_ from the same user file it
 * saves to.
 */
#include "base/SettingsStore.h"

#include "base/LocalFiles.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace phonora {
namespace {

// These are the same six characters that isspace accepts in the C locale. Here no byte above 127
// counts as a blank or a letter, whatever the locale.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }
bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Only ASCII letters are lowered, so case-blind keys compare every other byte, UTF-8 included,
// exactly.
std::string Lower(std::string text) {
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// "Group/name" -> group and name; a key without '/' belongs to no group.
std::pair<std::string, std::string> SplitKey(const std::string &key) {
    // The last slash splits the key, so "a/b/c" gives group "a/b" and name "c"; a group name may
    // hold slashes.
    const size_t slash = key.rfind('/');
    if (slash == std::string::npos)
        return {std::string(), key};
    return {key.substr(0, slash), key.substr(slash + 1)};
}

std::string EntryKey(const std::string &group, const std::string &name) { return Lower(group) + "/" + Lower(name); }

// Group and value names: a backslash keeps the character after it.
std::string UnescapeName(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text is dropped, and nothing is added for it.
        if (text[i] == '\\' && ++i == text.size())
            break;
        out += text[i];
    }
    return out;
}

std::string EscapeName(const std::string &name) {
    std::string out;
    for (const char c : name) {
        // Letters, digits, the listed punctuation and every byte with the high bit set pass
        // unchanged. Anything else, such as a blank, '=', '[' or ']', gets a backslash, so the
        // parser's scans for ']' and '=' step over it.
        if (!IsAsciiAlnum(c) && std::strchr("@_/-!.*%()", c) == nullptr && (c & 0x80) == 0)
            out += '\\';
        out += c;
    }
    return out;
}

std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    // A UTF-8 byte order mark at the start is skipped. A final line break adds no empty line, but
    // empty lines inside the text are kept, so the line numbers match the lines that Save writes
    // back.
    size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        // "\r\n" counts as one break. For "a\r\nb", end is 1, the step is 2 and the next line
        // starts at 3; a lone "\r" or "\n" steps by 1.
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

std::optional<std::string> ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // The file is read in binary mode, so "\r" reaches SplitLines unchanged.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string VendorFolder(const std::string &base) { return base + "/VELNO/"; }

// An XDG base folder of the user's: `variable` when it holds an absolute
// path, else `underHome` in the home folder.
std::string UserBaseFolder(const char *variable, const char *underHome) {
    const char *value = std::getenv(variable);
    if (value != nullptr && value[0] == '/')
        return value;
    const char *home = std::getenv("HOME");
    // When HOME is unset too, the result is "/.config" or "/.cache" at the root.
    return std::string(home != nullptr ? home : "") + underHome;
}

}  // namespace

std::string UserSettingsFile(const std::string &application) {
    return VendorFolder(UserBaseFolder("XDG_CONFIG_HOME", "/.config")) + application + ".conf";
}

std::string UserCacheFolder(const std::string &application) {
    return VendorFolder(UserBaseFolder("XDG_CACHE_HOME", "/.cache")) + application;
}

std::string GlobalSettingsFile(const std::string &application) {
    return VendorFolder("/etc/xdg") + application + ".conf";
}

void SettingsStore::Open(const std::string &userFile, const std::string &globalFile) {
    userFile_ = userFile;
    lines_.clear();
    groups_.clear();
    entries_.clear();
    // Creates the no-group group up front: LastLineOfGroups looks it up with at(), which throws
    // when the key is missing.
    groups_[""];
    // The global file is parsed first, so a later line of the user's file wins for the same key.
    // Only the user's pass records line numbers and keeps its lines.
    if (!globalFile.empty()) {
        if (const auto text = ReadWholeFile(globalFile))
            Parse(*text, false);
    }
    if (!userFile.empty()) {
        if (const auto text = ReadWholeFile(userFile))
            Parse(*text, true);
    }
}

void SettingsStore::ReadOver(const std::string &file) {
    // Same reason as in Open, for a store that was never opened.
    groups_[""];
    if (const auto text = ReadWholeFile(file))
        Parse(*text, false);
}

SettingsStore::Group &SettingsStore::GroupOf(const std::string &groupName) {
    // The map key is the lower-case name; the first spelling seen is kept for writing a header
    // line.
    Group &group = groups_[Lower(groupName)];
    if (group.name.empty())
        group.name = groupName;
    return group;
}

void SettingsStore::Parse(const std::string &text, bool userFile) {
    std::vector<std::string> lines = SplitLines(text);
    std::string current;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        const int lineNumber = static_cast<int>(i);
        size_t p = 0;
        while (p < line.size() && IsBlank(line[p]))
            ++p;
        // A comment is recognised only by its first non-blank character; a ';' or '#' later in a
        // value line belongs to the value.
        if (p == line.size() || line[p] == ';' || line[p] == '#')
            continue;
        if (line[p] == '[') {
            size_t end = p + 1;
            while (end < line.size() && line[end] != ']')
                end += line[end] == '\\' ? 2 : 1;
            if (end >= line.size())
                continue;  // no closing bracket: not a group line
            current = UnescapeName(line.substr(p + 1, end - p - 1));
            Group &group = GroupOf(current);
            // When the same header appears twice in the user's file, the later header line is the
            // one recorded.
            if (userFile)
                group.headerLine = lineNumber;
            continue;
        }
        size_t q = p;
        while (q < line.size() && line[q] != '=')
            q += line[q] == '\\' ? 2 : 1;
        if (q >= line.size())
            continue;  // no '=': not a value line
        size_t nameEnd = q;
        // Only the name is trimmed on the right; the value below loses its leading blanks but
        // keeps its trailing ones.
        while (nameEnd > p && IsBlank(line[nameEnd - 1]))
            --nameEnd;
        const std::string name = UnescapeName(line.substr(p, nameEnd - p));
        size_t v = q + 1;
        while (v < line.size() && IsBlank(line[v]))
            ++v;
        GroupOf(current);
        // A repeated key keeps the spelling of its first occurrence and takes the value and line
        // of the later one.
        auto [it, added] = entries_.try_emplace(EntryKey(current, name));
        if (added)
            it->second.name = name;
        it->second.value = UnescapeSettingsValue(line.substr(v));
        if (userFile) {
            it->second.line = lineNumber;
            // lastLine becomes the group's latest value line in the file, even when that line sits
            // under a repeated header.
            groups_[Lower(current)].lastLine = lineNumber;
        }
    }
    // Only the user's file replaces the kept lines; global files and ReadOver leave them as they
    // are.
    if (userFile)
        lines_ = std::move(lines);
}

std::optional<std::string> SettingsStore::Text(const std::string &key) const {
    const auto [group, name] = SplitKey(key);
    const auto it = entries_.find(EntryKey(group, name));
    if (it == entries_.end())
        return std::nullopt;
    // Variables are filled in on every read, so a later change to the environment shows on the
    // next read, while the stored value keeps "$NAME".
    return ExpandEnvironment(it->second.value);
}

std::optional<long> SettingsStore::Number(const std::string &key) const {
    const auto text = Text(key);
    return text ? ParseSettingsNumber(*text) : std::nullopt;
}

int SettingsStore::LastLineOfGroups() const {
    // After the last group that has lines in the file, else after the values
    // that belong to no group, else at the top.
    const Group *last = nullptr;
    for (const auto &[key, group] : groups_) {
        // Picks the named group whose header is lowest in the file; the no-group values are above
        // every header.
        if (!key.empty() && group.headerLine >= 0 && (last == nullptr || group.headerLine > last->headerLine))
            last = &group;
    }
    if (last != nullptr)
        return last->lastLine > last->headerLine ? last->lastLine : last->headerLine;
    return groups_.at("").lastLine;
}

void SettingsStore::InsertLine(int at, std::string text) {
    // at may equal the size, which appends. Every recorded number at or after at then moves down
    // one, so it still points at the same text.
    lines_.insert(lines_.begin() + at, std::move(text));
    for (auto &[key, entry] : entries_) {
        if (entry.line >= at)
            ++entry.line;
    }
    for (auto &[key, group] : groups_) {
        if (group.headerLine >= at)
            ++group.headerLine;
        if (group.lastLine >= at)
            ++group.lastLine;
    }
}

bool SettingsStore::Write(const std::string &key, const std::string &value) {
    const auto [groupName, name] = SplitKey(key);
    auto [it, added] = entries_.try_emplace(EntryKey(groupName, name));
    Entry &entry = it->second;
    if (added)
        entry.name = name;
    else if (entry.value == value)
        return true;
    entry.value = value;
    // With no user file, the new value stays in memory for this run and false is returned.
    if (userFile_.empty())
        return false;

    const std::string text = EscapeName(entry.name) + "=" + EscapeSettingsValue(value);
    if (entry.line >= 0) {
        // The whole line is replaced with the name as first spelled, so anything else that was on
        // it is lost.
        lines_[static_cast<size_t>(entry.line)] = text;
        return Save();
    }
    Group &group = GroupOf(groupName);
    if (!groupName.empty() && group.headerLine < 0) {
        // Example: with "[A]" at 0 and "x=1" at 1, writing "B/y" inserts "[B]" at 2 and then
        // "y=..." at 3.
        const int at = LastLineOfGroups() + 1;
        InsertLine(at, "[" + EscapeName(group.name) + "]");
        group.headerLine = at;
    }
    const int at = (group.lastLine >= 0 ? group.lastLine : group.headerLine) + 1;
    InsertLine(at, text);
    // InsertLine moved the group's lines after `at`, not the group itself.
    entry.line = at;
    group.lastLine = at;
    return Save();
}

bool SettingsStore::Save() const {
    std::string text;
    // Each line is ended with "\n", so "\r\n" or "\r" endings and a byte order mark of the read
    // file are not written back.
    for (const std::string &line : lines_)
        text += line + "\n";

    // The new contents go to a file of their own beside the old one, which
    // they then replace: the old file stays whole until the new one is, and
    // keeps its permissions (a new one follows the umask).
    PartFile part(userFile_);
    // True only when creating, writing and committing the part file all succeed.
    return part.Create() && part.Write(reinterpret_cast<const uint8_t *>(text.data()), text.size()) &&
           part.Commit(true) == PartFile::Put::Done;
}

std::string EscapeSettingsValue(const std::string &value) {
    if (value.empty())
        return value;
    // The parser skips leading blanks and treats a leading quote as an opening one, so such values
    // are quoted to survive a round trip. For example, " a" is written as "\" a\"".
    const bool quoted = IsBlank(value[0]) || value[0] == '"';
    std::string out = quoted ? "\"" : "";
    for (const char c : value) {
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '"':
            // An unquoted value keeps its quotes as they are and still reads back unchanged,
            // because only a quote at the start makes the reader drop quotes.
            out += quoted ? "\\\"" : "\"";
            break;
        default:
            out += c;
        }
    }
    if (quoted)
        out += '"';
    return out;
}

std::string UnescapeSettingsValue(const std::string &text) {
    std::string out;
    if (text.empty())
        return out;
    // Text after a closing quote is still read: "\"a\"b" reads as "ab".
    const bool quoted = text[0] == '"';
    for (size_t i = quoted ? 1 : 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            if (++i == text.size())
                break;  // a backslash at the end stands for nothing
            switch (text[i]) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            default:
                break;  // an unknown escape stands for nothing
            }
        } else if (c != '"' || !quoted) {
            out += c;
        }
        // A quote inside a quoted value is dropped, like the closing one.
    }
    return out;
}

std::string ExpandEnvironment(const std::string &text) {
    std::string out;
    for (size_t n = 0; n < text.size(); ++n) {
        const char c = text[n];
        // "\$HOME" gives "$HOME" without expanding it. Any other backslash stays as written,
        // because value escapes were already resolved when the file was read.
        if (c == '\\' && n + 1 < text.size() && (text[n + 1] == '$' || text[n + 1] == '%')) {
            out += text[++n];
            continue;
        }
        if (c != '$') {
            out += c;
            continue;
        }
        char closing = 0;
        if (n + 1 < text.size() && (text[n + 1] == '(' || text[n + 1] == '{')) {
            closing = text[n + 1] == '(' ? ')' : '}';
            ++n;
        }
        size_t m = n + 1;
        // A name is ASCII letters, digits and underscores, and it may start with a digit.
        while (m < text.size() && (IsAsciiAlnum(text[m]) || text[m] == '_'))
            ++m;
        const std::string name = text.substr(n + 1, m - n - 1);
        const char *value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value != nullptr) {
            out += value;
        } else {
            // An unset variable or an empty name is copied back as written: "${NOPE}" stays
            // "${NOPE}", and a "$" at the end stays "$".
            if (closing != 0)
                out += text[n - 1];
            out += text[n];
            out += name;
        }
        // The closing bracket is consumed only right after the name, so "${HOME" expands HOME and
        // keeps no brace.
        if (closing != 0 && m < text.size() && text[m] == closing) {
            if (value == nullptr)
                out += closing;
            ++m;
        }
        // The loop's ++n then continues at m, the first character after the name or its bracket.
        n = m - 1;
    }
    return out;
}

std::optional<long> ParseSettingsNumber(const std::string &text) {
    size_t end = text.size();
    // Only trailing blanks are trimmed here. strtol skips leading white space itself and accepts a
    // sign, so " -3 " gives -3, while "3a" or "" give nothing.
    while (end > 0 && IsBlank(text[end - 1]))
        --end;
    const std::string number = text.substr(0, end);
    if (number.empty())
        return std::nullopt;
    errno = 0;
    char *stop = nullptr;
    const long value = std::strtol(number.c_str(), &stop, 10);
    // A value outside the range of long also gives nothing, rather than a clamped number.
    if (stop == number.c_str() || *stop != '\0' || errno == ERANGE)
        return std::nullopt;
    return value;
}

// Digits are read until the first non-hex character: "1Fz" gives 31, "0x10" gives 0 because
// reading stops at 'x', and "" gives 0.
std::uint32_t ParseHexFlags(const std::string &text) {
    std::uint64_t value = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // The check runs after every digit, so the 64-bit value never needs more than 0xFFFFFFFF *
        // 16 + 15 bits' worth of room.
        if (value > 0xFFFFFFFFu)
            return 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(value);
}

bool IsImeiKeyName(const std::string &imei) {
    // Only ASCII letters and digits are accepted, so neither '/' nor an escape can reach another
    // group.
    if (imei.empty() || imei.size() > 32)
        return false;
    for (const char c : imei) {
        if (!IsAsciiAlnum(c))
            return false;
    }
    return true;
}

}  // namespace phonora
