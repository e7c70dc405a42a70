/*
 * Turns a transfer failure into an item result and a message for the user. OutcomeOfError
 * classifies a ProtocolError with ResultOfCode, and MessageOf picks the text for that outcome and
 * operation. ShowFailure and ShowProtocolError hand that text and its caption to the message
 * reporter.
 */
#include "transfer/TransferErrors.h"

#include <cerrno>

namespace phonora {
namespace {

// The phone's extended numbers (negative codes) for "no such object".
bool SaysNotFound(int32_t code) {
    // Only codes below -15 are extended numbers; they are compared after adding 65536, the same
    // shift MessageOf applies to a refused number.
    const int32_t v = code + 65536;
    return code < -15 && (v == 65505 || v == 65507);
}

std::string CaptionText(Caption caption, TransferTexts &texts) {
    switch (caption) {
    case Caption::Empty:
        break;
    // A single space, not an empty caption.
    case Caption::Blank:
        return " ";
    case Caption::AppName:
        return texts.Text("Phonora");
    }
    // Caption::Empty, and any value outside the enumeration, gives an empty caption.
    return "";
}

}  // namespace

ItemResult ResultOfCode(int32_t code) {
    // Negative codes are the phone's own answers: two of its extended numbers mean the object is
    // not there, and any other negative code is a refusal.
    if (code < 0)
        return SaysNotFound(code) ? ItemResult::NotOnPhone : ItemResult::Refused;
    switch (code) {
    case ProtocolError::Cancelled:
        return ItemResult::Cancelled;
    case ProtocolError::CannotOpenFile:
    case ProtocolError::EmptyFile:
    case ProtocolError::CannotReadFile:
        return ItemResult::LocalFileError;
    // ReadWholeFile raises this for a file too large to announce to the phone, so it counts as a
    // refusal rather than a local failure.
    case ProtocolError::NotEnoughMemory:
        return ItemResult::Refused;  // larger than the phone takes
    case ProtocolError::DataStalled:
    case ProtocolError::NoReply:
        return ItemResult::PhoneLost;
    default:
        break;
    }
    // Codes strictly between CmeError and CmeError + 128 are refusals; CmeError itself and every
    // other unmatched code count as protocol errors.
    if (code > ProtocolError::CmeError && code < ProtocolError::CmeError + 128)
        return ItemResult::Refused;
    return ItemResult::ProtocolError;
}

ItemOutcome OutcomeOfError(const ProtocolError &error, Operation, const std::string &path, bool cancelled) {
    ItemOutcome outcome;
    outcome.code = error.code();
    outcome.error = error.error();
    // A path carried by the error wins over the caller's.
    outcome.path = error.path().empty() ? path : error.path();
    // A cancel the caller saw overrides the code, so an error raised while cancelling is not
    // reported as a failure.
    outcome.result = cancelled ? ItemResult::Cancelled : ResultOfCode(error.code());
    // The port itself reported the phone gone: whatever the exchange made of
    // its last bytes (a reply cut short reads as an unexpected one), the
    // phone was lost.
    if (outcome.result == ItemResult::ProtocolError && error.portLost()) {
        outcome.result = ItemResult::PhoneLost;
        // The code becomes NoReply so that the message is the one for a silent phone, not the one
        // for a garbled reply.
        outcome.code = ProtocolError::NoReply;
    }
    return outcome;
}

std::string FileErrorCause(int error, TransferTexts &texts) {
    switch (error) {
    case ENOSPC:
        return texts.Text("the disk is full");
    case EDQUOT:
        return texts.Text("your disk quota is used up");
    case EROFS:
        return texts.Text("the folder is on a read-only file system");
    case EACCES:
    case EPERM:
        return texts.Text("you are not allowed to use it (read-only folder or file)");
    case EISDIR:
        return texts.Text("it is a folder");
    case ENOENT:
        return texts.Text("it does not exist");
    case ENOTDIR:
        return texts.Text("a part of its path is not a folder");
    case ENAMETOOLONG:
        return texts.Text("its name is too long");
    case EFBIG:
        return texts.Text("it is too large for this file system");
    case EEXIST:
        return texts.Text("a file of that name appeared meanwhile");
    case EIO:
        return texts.Text("the disk reported an input/output error");
    case ELOOP:
        return texts.Text("its path has too many symbolic links");
    default:
        // Any other errno is named by its number.
        return texts.Format("an unexpected error of the file system (number %1$d)", {int64_t{error}});
    }
}

std::string TextOf(const ErrorMessage &message, TransferTexts &texts) {
    // The code is always the first argument and the path, when given, the second, so keys refer to
    // them as %1$ and %2$.
    std::vector<TextArg> args{int64_t{message.code}};
    if (message.path)
        args.emplace_back(*message.path);
    return texts.Format(message.key, args);
}

std::optional<UserMessage> MessageOf(const ItemOutcome &outcome, Operation operation, TransferTexts &texts) {
    if (!IsFailure(outcome.result) || outcome.result == ItemResult::Cancelled)
        return std::nullopt;
    if (outcome.result == ItemResult::LocalFileError && outcome.error != 0) {
        // In a retrieval, CannotOpenFile means the local file being written could not be opened;
        // every other local error is reported as a failed read.
        const bool writing =
            operation == Operation::Retrieval && outcome.code == ProtocolError::CannotOpenFile;
        const char *key =
            writing ? "The file %1$s could not be written: %2$s." : "The file %1$s could not be read: %2$s.";
        return UserMessage{texts.Format(key, {outcome.path, FileErrorCause(outcome.error, texts)}),
                           operation == Operation::Upload ? texts.Text("Phonora") : std::string()};
    }
    // Codes below -15 are the phone's extended numbers, shown with 65536 added.
    if (operation == Operation::Upload && outcome.result == ItemResult::Refused && outcome.code < -15) {
        // The phone refused the object after its data (the lower speed was
        // declined): its own number, never "no longer in the phone".
        const ErrorMessage refused{"IDS_ERR_DFOM_GENERIC", Caption::AppName, outcome.code + 65536, std::nullopt};
        return UserMessage{TextOf(refused, texts), CaptionText(refused.caption, texts)};
    }
    const std::optional<ErrorMessage> message = MessageFor(outcome.code, operation, outcome.path, false);
    // MessageFor may have no message for a code; then nothing is shown.
    if (!message)
        return std::nullopt;
    return UserMessage{TextOf(*message, texts), CaptionText(message->caption, texts)};
}

void ShowFailure(const TransferOutcome &outcome, Operation operation, TransferTexts &texts,
                 TransferMessages &messages) {
    // Only the outcome's failure is shown; an outcome without one shows nothing.
    const ItemOutcome *failure = outcome.failure();
    if (!failure)
        return;
    if (const auto message = MessageOf(*failure, operation, texts))
        messages.ShowError(message->text, message->caption);
}

void ShowProtocolError(int32_t code, Operation operation, const std::string &path, bool cancelled,
                       TransferTexts &texts, TransferMessages &messages) {
    // Builds a ProtocolError from the bare code, so a code reported without an exception takes the
    // same path to its message.
    const ItemOutcome outcome = OutcomeOfError(ProtocolError(code), operation, path, cancelled);
    if (const auto message = MessageOf(outcome, operation, texts))
        messages.ShowError(message->text, message->caption);
}

}  // namespace phonora
