/*
 * Reads compiled GNU catalogs into a map from original to translation, and picks the catalog
 * language for a locale name. Reader reads the file's words in the byte order shown by the magic
 * number and gives nullopt for any word or string that would run past the end, which makes Parse
 * refuse the whole file. CatalogLanguageFor checks for a regular wxvoxa.mo under each candidate
 * language folder.
 */
#include "base/MessageCatalog.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace phonora {
namespace {

constexpr uint32_t kMagic = 0x950412de;
constexpr uint32_t kSwappedMagic = 0xde120495;

class Reader {
public:
    Reader(std::span<const uint8_t> bytes, bool swapped) : bytes_(bytes), swapped_(swapped) {}

    std::optional<uint32_t> Word(uint64_t offset) const {
        // Written as size - offset < 4 so nothing can overflow; offsets are 64-bit, so table +
        // index * 8 cannot wrap either.
        if (offset > bytes_.size() || bytes_.size() - offset < 4)
            return std::nullopt;
        const uint8_t *p = bytes_.data() + offset;
        // Unswapped words are read little-endian; a file written big-endian shows its magic as
        // kSwappedMagic under that reading, and then every word is read big-endian.
        if (swapped_)
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }

    // The string of table entry `index` (length, offset), up to its first NUL.
    std::optional<std::string> Entry(uint32_t table, uint32_t index) const {
        const auto length = Word(uint64_t(table) + uint64_t(index) * 8);
        const auto offset = Word(uint64_t(table) + uint64_t(index) * 8 + 4);
        // The end of the string is checked as size - offset < length, so offset + length cannot
        // overflow.
        if (!length || !offset || *offset > bytes_.size() || bytes_.size() - *offset < *length)
            return std::nullopt;
        std::string text(reinterpret_cast<const char *>(bytes_.data()) + *offset, *length);
        if (const size_t nul = text.find('\0'); nul != std::string::npos)
            text.resize(nul);  // plural forms: the first one
        return text;
    }

private:
    std::span<const uint8_t> bytes_;
    bool swapped_;
};

bool HasCatalog(const std::string &folder, const std::string &language) {
    struct stat st {};
    return !language.empty() && ::stat((folder + "/" + language + "/wxvoxa.mo").c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

}  // namespace

std::optional<MessageCatalog> MessageCatalog::Parse(std::span<const uint8_t> bytes) {
    const auto magic = Reader(bytes, false).Word(0);
    if (!magic || (*magic != kMagic && *magic != kSwappedMagic))
        return std::nullopt;
    const Reader reader(bytes, *magic == kSwappedMagic);
    // The header words at 8, 12 and 16 hold the entry count and the offsets of the originals' and
    // translations' tables; for example, a 100-byte file may claim at most 12 entries.
    const auto count = reader.Word(8);
    const auto originals = reader.Word(12);
    const auto translations = reader.Word(16);
    // Every entry takes 8 bytes in each table, so a count the file cannot
    // hold is refused before anything is reserved for it.
    if (!count || !originals || !translations || *count > bytes.size() / 8)
        return std::nullopt;
    MessageCatalog catalog;
    for (uint32_t i = 0; i < *count; ++i) {
        auto key = reader.Entry(*originals, i);
        auto text = reader.Entry(*translations, i);
        // One unreadable entry refuses the whole catalog.
        if (!key || !text)
            return std::nullopt;
        // When a key appears twice, the later entry wins.
        if (!key->empty())
            catalog.entries_.insert_or_assign(std::move(*key), std::move(*text));
    }
    return catalog;
}

std::optional<MessageCatalog> MessageCatalog::Load(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Parse(bytes);
}

std::string MessageCatalog::Lookup(const std::string &key) const {
    const std::string *text = Find(key);
    return text != nullptr ? *text : key;
}

const std::string *MessageCatalog::Find(const std::string &key) const {
    const auto it = entries_.find(key);
    // Empty translations count as absent, so Tr goes on to the toolkit's catalog and Lookup to the
    // key.
    return it == entries_.end() || it->second.empty() ? nullptr : &it->second;
}

std::string CatalogLanguageFor(const std::string &langFolder, const std::string &localeName) {
    // "fr_FR.UTF-8@euro": the codeset and modifier name no catalog folder.
    std::string name = localeName.substr(0, localeName.find_first_of(".@"));
    // "C" and "POSIX" go straight to English.
    if (name == "C" || name == "POSIX")
        return "en";
    // "pt_BR" is tried, then "pt"; a name without '_' is checked twice, and an empty name never
    // matches because HasCatalog refuses it.
    for (const std::string &candidate : {name, name.substr(0, name.find('_'))}) {
        if (HasCatalog(langFolder, candidate))
            return candidate;
    }
    return "en";
}

}  // namespace phonora
