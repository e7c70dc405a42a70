// The program's message catalogs, read without the toolkit by the windows and
// the command line alike: a compiled GNU catalog (".mo") from the data
// folder's "lang/<language>/wxvoxa.mo", so both show the same texts.
//
// The catalog file is outside input (translators make it): the reader checks
// every offset and length against the file and refuses a file that does not
// hold together, which then leaves the texts as their keys.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

namespace phonora {

class MessageCatalog {
public:
    // The entries of a compiled catalog (either byte order); nullopt when the
    // bytes are not one. Plural forms keep their first form; the header entry
    // (empty key) is left out.
    static std::optional<MessageCatalog> Parse(std::span<const uint8_t> bytes);
    // Reads and parses a file; nullopt when it is missing or not a catalog.
    static std::optional<MessageCatalog> Load(const std::string &path);

    // The translation of `key`, or `key` itself when the catalog lacks it or
    // translates it to an empty text.
    std::string Lookup(const std::string &key) const;
    // The translation of `key`; null when the catalog lacks it or translates
    // it to an empty text.
    const std::string *Find(const std::string &key) const;
    size_t size() const { return entries_.size(); }

private:
    std::unordered_map<std::string, std::string> entries_;
};

// The catalog language for a language name of the environment ("fr_FR.UTF-8"
// -> "fr_FR", then "fr"), as found under `langFolder`; "en" when the program
// has no catalog for it, so the user reads English and never bare keys.
std::string CatalogLanguageFor(const std::string &langFolder, const std::string &localeName);

}  // namespace phonora
