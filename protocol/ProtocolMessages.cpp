/*
 * Maps the code that ended a phone operation to the ErrorMessage the user sees, or to none.
 * MessageFor is the entry point. It drops cancelled transfers and sends negative codes either to
 * the deletion rule or to ExtendedErrorMessage. For other codes it asks KeyFor for a key chosen
 * per operation, then adds the caption and, for transfers, the file path. ReportProtocolError and
 * ShowExtendedError only pass the result on to a MessageSink, and no state is kept between calls.
 */
#include "protocol/ProtocolMessages.h"

#include "protocol/ProtocolError.h"

namespace phonora {

ErrorMessage ExtendedErrorMessage(int32_t c) {
    ErrorMessage m;
    m.caption = Caption::Blank;
    // Codes from -15 up keep their value as argument 1; lower codes are shown as c + 65536, so -35
    // becomes 65501 and -31 becomes 65505.
    if (c >= -15) {
        m.code = c;
        m.key = c == -13   ? "IDS_ERR_DFOM_TOO_BIG"
                : c == -12 ? "IDS_ERR_DFOM_BAD_TYPE"
                : c == -4  ? "IDS_ERR_DFOM_BAD_FORMAT"
                           : "IDS_ERR_DFOM_GENERIC";
        return m;
    }
    const int32_t v = c + 65536;
    m.code = v;
    switch (v) {
    case 65501:
        m.key = "Mobile phone respond \"unsupported content error during synchronisation\" (Err:%1$d).\n";
        break;
    case 65502:
        m.key = "IDS_ERR_SYNC_EMPTY_LIST";
        break;
    case 65505:
    case 65507:
        m.key = "IDS_ERR_SYNC_NOT_FOUND";
        break;
    default:
        m.key = "IDS_ERR_SYNC_GENERIC";
        break;
    }
    return m;
}

namespace {

// The key of a non-negative code; nullptr for "no message", "" for a code the
// operation cannot raise (shown generically all the same).
const char *KeyFor(int32_t code, Operation op) {
    // Each case gives its specific key only to the operations that raise that code; the other
    // operations fall back to the generic key.
    const bool listing = op == Operation::Listing, retrieval = op == Operation::Retrieval,
               upload = op == Operation::Upload, deletion = op == Operation::Deletion;
    switch (code) {
    case ProtocolError::Cancelled:
        // For transfers a Cancelled code shows nothing, even when the cancel flag passed to
        // MessageFor is not set.
        return retrieval || upload ? nullptr : "IDS_ERR_GENERIC";
    case ProtocolError::CannotOpenFile:
        return retrieval || upload ? "IDS_ERR_CANNOT_OPEN_FILE" : "IDS_ERR_GENERIC";
    case ProtocolError::EmptyFile:
        return upload ? "IDS_ERR_EMPTY_FILE" : "IDS_ERR_GENERIC";
    case ProtocolError::CannotReadFile:
        return upload ? "IDS_ERR_CANNOT_READ_FILE" : "IDS_ERR_GENERIC";
    case ProtocolError::NotEnoughMemory:
        return upload ? "IDS_ERR_NOT_ENOUGH_MEMORY" : "IDS_ERR_GENERIC";
    case ProtocolError::DataStalled:
        return retrieval || upload ? "IDS_ERR_MOBILE_LOST" : "IDS_ERR_GENERIC";
    case ProtocolError::ConversionFailed:
        return upload ? "The video could not be converted to MP4, so it was not sent." : "IDS_ERR_GENERIC";
    case ProtocolError::InvalidFormat:
        return retrieval ? "IDS_ERR_INVALID_FORMAT" : "IDS_ERR_GENERIC";
    case ProtocolError::NoReply:
        return "IDS_ERR_MOBILE_LOST";
    case ProtocolError::UnexpectedReply:
        return "IDS_ERR_UNEXPECTED_REPLY";
    case ProtocolError::BadReplySyntax:
        return listing ? "IDS_ERR_UNEXPECTED_REPLY" : "IDS_ERR_GENERIC";
    case ProtocolError::ReceiveOverflow:
        return retrieval ? "IDS_ERR_ERROR_ON_TRANSFERT" : "IDS_ERR_GENERIC";
    // These cases are offsets from the two phone bases: 10004, 10021 and exactly 10100.
    case ProtocolError::CmeError + 4:
        return deletion ? "IDS_ERR_GENERIC" : "IDS_ERR_NOT_SUPPORTED";
    case ProtocolError::CmeError + 21:
        return deletion ? "IDS_ERR_ERROR_ON_RETRIEVE" : "IDS_ERR_GENERIC";
    case ProtocolError::PhoneError:
        return deletion ? "IDS_ERR_GENERIC" : "IDS_ERR_CME_UNKNOWN";
    default:
        return "IDS_ERR_GENERIC";
    }
}

}  // namespace

std::optional<ErrorMessage> MessageFor(int32_t code, Operation op, const std::string &path, bool cancelled) {
    const bool transfer = op == Operation::Retrieval || op == Operation::Upload;
    // For retrieval and uploads a set cancel flag hides every code, and it is checked before the
    // code is looked at.
    if (transfer && cancelled)
        return std::nullopt;
    if (code < 0) {
        if (op == Operation::Deletion) {
            if (code == -24)
                return std::nullopt;  // already deleted: counts as done
            // Every other negative code in a deletion gets the generic key and an empty caption,
            // not the extended table and its blank caption, and no path.
            return ErrorMessage{"IDS_ERR_GENERIC", Caption::Empty, code, std::nullopt};
        }
        return ExtendedErrorMessage(code);
    }
    const char *key = KeyFor(code, op);
    if (key == nullptr)
        return std::nullopt;
    ErrorMessage m;
    m.key = key;
    m.code = code;
    // Only uploads carry the application's name as caption; every other non-negative code gets an
    // empty one.
    m.caption = op == Operation::Upload ? Caption::AppName : Caption::Empty;
    // Argument 2 is set only for retrieval and uploads; listing and deletion messages leave it
    // empty.
    if (transfer)
        m.path = path;
    return m;
}

void ReportProtocolError(int32_t code, Operation op, const std::string &path, bool cancelled,
                         MessageSink &sink) {
    if (auto message = MessageFor(code, op, path, cancelled))
        sink.ShowErrorMessage(*message);
}

// Skips MessageFor, so there is no cancel check and no deletion rule; a non-negative code lands in
// the first branch and shows IDS_ERR_DFOM_GENERIC with that code.
void ShowExtendedError(int32_t code, MessageSink &sink) { sink.ShowErrorMessage(ExtendedErrorMessage(code)); }

}  // namespace phonora
