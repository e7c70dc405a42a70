// The failure of a phone object operation: one signed code, raised deep in the
// exchange and caught once at the top of the operation, where it becomes one
// message for the user (ProtocolMessages.h).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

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
        ConversionFailed = 8,  // a converted copy to send could not be made
        NoReply = 128,
        UnexpectedReply = 129,
        BadReplySyntax = 130,
        ReceiveOverflow = 132,
        CmeError = 10000,  // + n, n from 1 to 127
        PhoneError = 10100,
    };

    explicit ProtocolError(int32_t code) : code_(code) {}
    // A local file's failure: the code, errno and the file.
    ProtocolError(int32_t code, int error, std::string path)
        : code_(code), error_(error), path_(std::move(path)) {}
    // Ends the operation under way with `code`.
    [[noreturn]] static void Raise(int32_t code) { throw ProtocolError(code); }
    int32_t code() const { return code_; }
    int error() const { return error_; }
    const std::string &path() const { return path_; }
    // The port failed while the operation ran (the phone was unplugged): the
    // code says what the exchange saw, this says why.
    bool portLost() const { return portLost_; }
    ProtocolError WithPortLost() const {
        ProtocolError copy = *this;
        copy.portLost_ = true;
        return copy;
    }
    const char *what() const noexcept override { return "phone protocol error"; }

private:
    int32_t code_;
    int error_ = 0;
    std::string path_;
    bool portLost_ = false;
};

}  // namespace phonora
