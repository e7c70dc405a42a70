#include "transfer/TransferErrors.h"

namespace phonora {

std::string TextOf(const ErrorMessage &message, TransferTexts &texts) {
    std::vector<TextArg> args{int64_t{message.code}};
    if (message.path)
        args.emplace_back(*message.path);
    return texts.Format(message.key, args);
}

void TransferMessageSink::ShowErrorMessage(const ErrorMessage &message) {
    std::string caption;
    switch (message.caption) {
    case Caption::Empty:
        break;
    case Caption::Blank:
        caption = " ";
        break;
    case Caption::AppName:
        caption = texts_.Text("Phonora");
        break;
    }
    messages_.ShowError(TextOf(message, texts_), caption);
}

void ShowProtocolError(int32_t code, Operation operation, const std::string &path, bool cancelled,
                       TransferTexts &texts, TransferMessages &messages) {
    TransferMessageSink sink(texts, messages);
    ReportProtocolError(code, operation, path, cancelled, sink);
}

}  // namespace phonora
