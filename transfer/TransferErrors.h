// Failures, from the code that ended a step to the one message the user
// reads. Operations turn what they caught into an item's outcome
// (OutcomeOfError); the front end words a failed outcome here, in one place
// (MessageOf, ShowFailure), and decides its other consequences (the browser's
// reload, the command line's exit status) from the outcome's result.
#pragma once

#include "protocol/ProtocolError.h"
#include "protocol/ProtocolMessages.h"
#include "transfer/TransferJob.h"

#include <optional>
#include <string>

namespace phonora {

// The outcome of an item that `error` ended during `operation`; `path` is the
// local file of the item (used when the error names none). A cancel asked
// before makes any failure a cancel.
ItemOutcome OutcomeOfError(const ProtocolError &error, Operation operation, const std::string &path,
                           bool cancelled);

// The result a code stands for, outside any file (no answer: phone lost...).
ItemResult ResultOfCode(int32_t code);

struct UserMessage {
    std::string text;
    std::string caption;  // "", " " or the program's name
};

// The message of a failed outcome, or nothing (done, skipped, cancelled).
// A local file error with its errno names the file and the cause in words.
std::optional<UserMessage> MessageOf(const ItemOutcome &outcome, Operation operation, TransferTexts &texts);

// The cause of a failed system call on a local file, in words, as an English
// catalog text ("the disk is full"), for errno `error`.
std::string FileErrorCause(int error, TransferTexts &texts);

// Shows the message of the operation's failure, if it has one.
void ShowFailure(const TransferOutcome &outcome, Operation operation, TransferTexts &texts,
                 TransferMessages &messages);

// Shows the message of a bare code (a listing's or a query's failure).
void ShowProtocolError(int32_t code, Operation operation, const std::string &path, bool cancelled,
                       TransferTexts &texts, TransferMessages &messages);

// The text of a message: its key's text filled with the code (argument 1) and,
// for transfers, the path (argument 2).
std::string TextOf(const ErrorMessage &message, TransferTexts &texts);

}  // namespace phonora
