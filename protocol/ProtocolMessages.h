// Turns the code that ended a phone object operation into the one message the
// user sees: which catalog key, with which arguments and caption. The front end
// looks the key up, formats it (argument 1 the code, argument 2 the file path)
// and shows it as an error box on the main thread, logging it at error level.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace phonora {

enum class Operation { Listing, Retrieval, Upload, Deletion };

enum class Caption {
    Empty,    // ""
    Blank,    // " " (the phone's extended errors)
    AppName,  // the application's name (uploads)
};

struct ErrorMessage {
    std::string key;  // a catalog key, or an English text passed through the catalog
    Caption caption = Caption::Empty;
    int32_t code = 0;                 // argument 1
    std::optional<std::string> path;  // argument 2 (retrieval and uploads)

    bool operator==(const ErrorMessage &) const = default;
};

// Where messages go: the GUI shows them with ShowMessageOnMainThread and
// returns when the user closed the box; tests record them.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void ShowErrorMessage(const ErrorMessage &message) = 0;
};

// The message for a negative (phone extended) code. Whether the code means
// "no such object" is the outcome's to say (ItemResult::NotOnPhone).
ErrorMessage ExtendedErrorMessage(int32_t code);

// The message of a code for an operation, or nothing when none is shown.
// `cancelled`: the transfer's cancel flag (looked at by retrieval and uploads).
std::optional<ErrorMessage> MessageFor(int32_t code, Operation operation, const std::string &path,
                                       bool cancelled);

// Shows the message of a code, if any.
void ReportProtocolError(int32_t code, Operation operation, const std::string &path, bool cancelled,
                         MessageSink &sink);
void ShowExtendedError(int32_t code, MessageSink &sink);

}  // namespace phonora
