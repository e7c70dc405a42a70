// Start-up decisions of the program that need no window: whether the terms
// dialog is shown, how its "show again" loop ends, and which help book fits
// the language.
#pragma once

#include <functional>
#include <string>

// The terms dialog is skipped when the program was given any argument (files
// to send) or when the user switched it off ("Settings/ShowSplash" 0).
bool TermsDialogWanted(int argc, long showSplash);

// Shows the terms dialog through `showOnce` until it ends with anything but
// "show again" (5009), and returns that final result.
int RunTermsLoop(const std::function<int()> &showOnce);

// File name of the help book for a language (2.8 numbering): the French
// book for French (78) only, the English one for every other language.
std::wstring HelpBookName(int language28);
