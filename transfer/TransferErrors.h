// The one message of a failed operation, looked up and shown through the
// transfer's interfaces.
#pragma once

#include "protocol/ProtocolMessages.h"
#include "transfer/TransferJob.h"

namespace phonora {

// The text of a message: its key's text filled with the code (argument 1) and,
// for transfers, the path (argument 2).
std::string TextOf(const ErrorMessage &message, TransferTexts &texts);

// Shows the message of `code` for `operation`, if it has one.
void ShowProtocolError(int32_t code, Operation operation, const std::string &path, bool cancelled,
                       TransferTexts &texts, TransferMessages &messages);

// A MessageSink that shows through the transfer's interfaces.
class TransferMessageSink final : public MessageSink {
public:
    TransferMessageSink(TransferTexts &texts, TransferMessages &messages)
        : texts_(texts), messages_(messages) {}
    void ShowErrorMessage(const ErrorMessage &message) override;

private:
    TransferTexts &texts_;
    TransferMessages &messages_;
};

}  // namespace phonora
