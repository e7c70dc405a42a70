// The toolkit's 2.8 language numbering, which "Settings/wxLanguage" and every
// stored language value keep (0 the system's language, 78 French). Compiled
// in from resources/data/wx28-languages.tsv; standard C++, for the windows
// and the command line alike.
#pragma once

#include <span>

struct Wx28Language {
    int id;
    const wchar_t *canonical;    // empty for "default" and "unknown"
    const wchar_t *description;  // English name
};

constexpr int kLanguageDefault28 = 0;
constexpr int kLanguageUnknown28 = 1;
constexpr int kLanguageFrench28 = 78;

std::span<const Wx28Language> Wx28Languages();
const Wx28Language *FindWx28Language(int id28);
