// Fixed modal results shared by the program's dialogs.
#pragma once

constexpr int kResultOk = 5100;
constexpr int kResultCancel = 5101;
constexpr int kResultYes = 5103;
constexpr int kResultNo = 5104;
constexpr int kResultAll = 5040;
constexpr int kResultYesDontAsk = 5113;
constexpr int kResultNoDontAsk = 5114;
// The terms dialog changed the language at start-up: show it again.
constexpr int kResultShowTermsAgain = 5009;
constexpr int kResultRename = 10203;
