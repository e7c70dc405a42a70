// What the phone sends when it is asked for an object with "AT+KPSR": the
// "+KPSR: " line that announces the object's size, and the object's bytes in
// the framed form (a header, then blocks of which only the last is the
// content). Pure functions of the phone's bytes, with no I/O: retrieval feeds
// them what it reads, the fuzzers feed them anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace phonora {

// The number of a "+KPSR: " line, read the way the C library reads a decimal
// number (leading blanks, an optional sign, the digits up to the first other
// character, 0 when there are none) but in 64 bits: a run of digits too long
// for that stops growing beyond INT32_MAX, so it is never taken for a size.
// Nothing when the line does not begin with "+KPSR: ".
std::optional<int64_t> ParseReadReplyLine(std::string_view line);

// Whether a number announced by the phone can be an object's size.
constexpr bool IsObjectSize(int64_t size) { return size >= 0 && size <= INT32_MAX; }

// The framed form of an object of `size` bytes, fed in pieces as they arrive:
//   4 bytes  length of the rest (size - 4), little-endian
//   4 bytes  format mark 65537 (01 00 01 00)
//   blocks:  16-bit type, 16-bit kind, 32-bit length L, then L bytes
// The block that ends exactly at `size` is the content; the bytes of every
// earlier block are dropped. Every header and length is checked against what
// remains of the object: a header that does not fit, or a block that would
// run past the end, makes the data invalid.
class FramedObjectReader {
public:
    enum class Status {
        More,     // more bytes of the object are to come
        Done,     // all `size` bytes were read and they were well formed
        Invalid,  // not the framed form; stays so
    };

    struct Piece {
        Status status = Status::More;
        // The content bytes inside the fed bytes (a view into them; at most
        // one run per piece, since only the last block counts).
        std::span<const uint8_t> content;
    };

    explicit FramedObjectReader(int64_t size);

    // Before any byte: Invalid when `size` cannot hold the header.
    Status status() const { return status_; }

    // The next bytes of the object. Feeding bytes beyond `size` makes the
    // data invalid.
    Piece Feed(std::span<const uint8_t> bytes);

    int64_t received() const { return received_; }
    // The content's length, once its block header has been read (0 when the
    // object has no block at all).
    int64_t contentLength() const { return contentLength_; }

private:
    enum class Phase { Header, BlockHeader, Block };

    void StartBlockHeader();

    const int64_t size_;
    Status status_ = Status::More;
    Phase phase_ = Phase::Header;
    uint8_t header_[8] = {};
    int32_t headerHave_ = 0;
    int64_t received_ = 0;
    int64_t blockLeft_ = 0;
    bool lastBlock_ = false;
    int64_t contentLength_ = 0;
};

}  // namespace phonora
