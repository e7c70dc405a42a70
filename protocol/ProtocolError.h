// The failure of a phone object operation: one signed code, raised deep in the
// exchange and caught once at the top of the operation, where it becomes one
// message for the user (ProtocolMessages.h).
#pragma once

#include <cstdint>
#include <exception>

namespace phonora {

class ProtocolError : public std::exception {
public:
    enum Code : int32_t {
        Cancelled = 0,
        CannotOpenFile = 1,
        EmptyFile = 2,
        CannotReadFile = 3,
        NotEnoughMemory = 4,
        DataStalled = 6,
        InvalidFormat = 7,
        NoReply = 128,
        UnexpectedReply = 129,
        BadReplySyntax = 130,
        ReceiveOverflow = 132,
        CmeError = 10000,  // + n, n from 1 to 127
        PhoneError = 10100,
    };

    explicit ProtocolError(int32_t code) : code_(code) {}
    int32_t code() const { return code_; }
    const char *what() const noexcept override { return "phone protocol error"; }

private:
    int32_t code_;
};

}  // namespace phonora
