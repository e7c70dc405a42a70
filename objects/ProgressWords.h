// The words of a transfer's status as the transfer dialog shows them: its
// four lines (the object's name, the step, the amounts or time left, the
// counter). The core reports numbers and phases; the command line words its
// own progress line.
//
// Pure functions of the status and the catalogs: any thread.
#pragma once

#include "transfer/TransferJob.h"

#include <string>

namespace phonora {

struct StatusLines {
    std::string top;      // the object's or file's name
    std::string step;     // what is being done
    std::string info;     // amounts, time left, or the name given on the phone
    std::string counter;  // "(2/5)" when there are several items, else ""
};

StatusLines WordStatus(const TransferStatus &status, TransferTexts &texts);

// The step of a phase ("IDS_TRANSFERT_RECV"...), in the user's language.
std::string PhaseText(TransferPhase phase, TransferTexts &texts);

// Time left: whole minutes above a minute, else seconds rounded up to five.
std::string TimeLeftText(int64_t seconds, TransferTexts &texts);

// An amount of bytes in kilobytes, rounded up ("16 KB").
std::string KilobytesText(int64_t bytes, TransferTexts &texts);

// The amounts and the time left on one line.
std::string AmountAndTimeLeft(const std::string &amounts, const std::string &timeLeft, TransferTexts &texts);

}  // namespace phonora
