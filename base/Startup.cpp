/*
 * Makes windowless start-up choices: whether the terms dialog shows, how long it repeats, and
 * which help book a language number gets.
 */
#include "base/Startup.h"

#include "base/ModalResults.h"

namespace {
constexpr int kLanguageFrench28 = 78;
}

bool TermsDialogWanted(int argc, long showSplash) {
    if (argc > 1)
        return false;
    return showSplash != 0;
}

int RunTermsLoop(const std::function<int()> &showOnce) {
    int result = 0;
    // showOnce always runs at least once.
    do {
        result = showOnce();
    } while (result == kResultShowTermsAgain);
    return result;
}

std::wstring HelpBookName(int language28) {
    return language28 == kLanguageFrench28 ? L"Phonora FR.htb" : L"Phonora.htb";
}
