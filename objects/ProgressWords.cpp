/*
 * Turns a transfer's reported status into the transfer dialog's four lines, taking each fixed
 * phrase from the TransferTexts it is given. WordStatus always fills the name and the step, fills
 * the counter only when there are several items, and picks the info line by phase: amounts and
 * time left while receiving or closing, and time left or the phone's name while sending or naming.
 * The helpers round before formatting: kilobytes up, minutes up, and seconds up to a multiple of
 * five.
 */
#include "objects/ProgressWords.h"

namespace phonora {

// Each phase maps to one catalog key. A value outside the listed phases falls through to an empty
// step.
std::string PhaseText(TransferPhase phase, TransferTexts &texts) {
    switch (phase) {
    case TransferPhase::Preparing:
        return texts.Text("Preparing transfert...");
    case TransferPhase::Opening:
        return texts.Text("IDS_TRANSFERT_OPENING");
    case TransferPhase::Reading:
        return texts.Text("IDS_TRANSFERT_READING");
    case TransferPhase::Asking:
        return texts.Text("IDS_TRANSFERT_ASK");
    case TransferPhase::Receiving:
        return texts.Text("IDS_TRANSFERT_RECV");
    case TransferPhase::Sending:
        return texts.Text("IDS_TRANSFERT_FILE");
    case TransferPhase::SendingConverted:
        return texts.Text("IDS_TRANSFERT_ADPCM");
    case TransferPhase::Naming:
        return texts.Text("IDS_TRANSFERT_TITLE");
    case TransferPhase::WaitingForPhone:
        return texts.Text("IDS_TRANSFERT_ACK");
    case TransferPhase::Closing:
        return texts.Text("IDS_TRANSFERT_CLOSING");
    case TransferPhase::Deleting:
        return texts.Text("IDS_TRANSFERT_DELETE");
    case TransferPhase::Converting:
        return texts.Text("Converting the video to MP4...");
    }
    return "";
}

// Example: 61 seconds gives (61+59)/60 = 2 minutes; 60 stays in seconds as 5*((60+4)/5) = 60; 7
// gives 10 and 0 gives 0.
std::string TimeLeftText(int64_t seconds, TransferTexts &texts) {
    if (seconds > 60)
        return texts.Format("IDS_MINUTES_LEFT", {(seconds + 59) / 60});
    return texts.Format("IDS_SECONDS_LEFT", {5 * ((seconds + 4) / 5)});
}

// Example: 1 byte gives 1, 1024 gives 1, 1025 gives 2, and 0 gives 0.
std::string KilobytesText(int64_t bytes, TransferTexts &texts) {
    return texts.Format("IDS_KILOBYTES_FORMAT", {(bytes + 1023) / 1024});
}

std::string AmountAndTimeLeft(const std::string &amounts, const std::string &timeLeft, TransferTexts &texts) {
    return texts.Format("IDS_AMOUNT_AND_TIME_LEFT", {amounts, timeLeft});
}

StatusLines WordStatus(const TransferStatus &status, TransferTexts &texts) {
    StatusLines lines;
    lines.top = status.name;
    lines.step = PhaseText(status.phase, texts);
    // With items 2 and 5 this gives "(2/5)"; a single item leaves the counter empty.
    if (status.items > 1)
        lines.counter = "(" + std::to_string(status.item) + "/" + std::to_string(status.items) + ")";
    switch (status.phase) {
    case TransferPhase::Receiving:
    case TransferPhase::Closing:
        // Amounts appear only once both done and total are positive. Time left needs a non-empty
        // info line, so it never appears without amounts, and it never appears while Closing.
        if (status.total > 0 && status.done > 0)
            lines.info = texts.Format("IDS_AMOUNT_RECEIVED",
                                      {KilobytesText(status.done, texts), KilobytesText(status.total, texts)});
        // Time left while bytes are still to come.
        if (!lines.info.empty() && status.phase == TransferPhase::Receiving && status.secondsLeft >= 0 &&
            status.done < status.total)
            lines.info = AmountAndTimeLeft(lines.info, TimeLeftText(status.secondsLeft, texts), texts);
        break;
    case TransferPhase::Sending:
    case TransferPhase::SendingConverted:
    case TransferPhase::Naming:
        // Time left once it is known; until then the name the phone was
        // given instead of the file's, if any.
        if (status.secondsLeft >= 0)
            lines.info = TimeLeftText(status.secondsLeft, texts);
        else if (!status.nameOnPhone.empty())
            lines.info = texts.Format("IDS_NAME_ON_PHONE", {status.nameOnPhone});
        break;
    default:
        break;
    }
    return lines;
}

}  // namespace phonora
