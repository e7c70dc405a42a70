/*
 * Parses the phone's answer to an object read. ParseReadReplyLine gives the announced size, and a
 * FramedObjectReader built with that size is then fed the following bytes in any split. The reader
 * keeps a partly received header between Feed calls and checks each header against the bytes still
 * to come. It passes back only the last block's bytes as content.
 */
#include "protocol/ObjectData.h"

#include "protocol/Digits.h"

#include <algorithm>
#include <cstring>

namespace phonora {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads four bytes as an unsigned little-endian number, as every length and mark in the framed
// form is stored.
uint32_t Le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

constexpr uint32_t kFormatMark = 65537;
constexpr int32_t kHeaderBytes = 8;

}  // namespace

std::optional<int64_t> ParseReadReplyLine(std::string_view line) {
    constexpr std::string_view kPrefix = "+KPSR: ";
    if (!line.starts_with(kPrefix))
        return std::nullopt;
    size_t at = kPrefix.size();
    while (at < line.size() && IsBlank(line[at]))
        ++at;
    bool negative = false;
    if (at < line.size() && (line[at] == '-' || line[at] == '+'))
        negative = line[at++] == '-';
    // Capped just beyond the largest size, so that no run of digits can
    // overflow or wrap back into range.
    constexpr int64_t kCap = int64_t{INT32_MAX} + 1;
    // For example, "+KPSR: -5" gives -5, and a run of eleven nines gives 2147483648, which
    // IsObjectSize rejects.
    const int64_t value = static_cast<int64_t>(ReadDigits(line, at, kCap));
    return negative ? -value : value;
}

FramedObjectReader::FramedObjectReader(int64_t size) : size_(size) {
    if (size_ < kHeaderBytes)
        status_ = Status::Invalid;
}

void FramedObjectReader::StartBlockHeader() {
    const int64_t remaining = size_ - received_;
    // The object header needs the remaining bytes to be exactly 0 or at least 8. For example, 3
    // bytes left cannot hold a block header and make the data invalid.
    if (remaining == 0)
        status_ = Status::Done;  // a header and no block: no content
    else if (remaining < kHeaderBytes)
        status_ = Status::Invalid;
    else
        phase_ = Phase::BlockHeader;
}

FramedObjectReader::Piece FramedObjectReader::Feed(std::span<const uint8_t> bytes) {
    Piece piece;
    if (status_ == Status::Done && !bytes.empty())
        status_ = Status::Invalid;
    // A piece larger than what is left of the object is refused as a whole before any of it is
    // parsed.
    if (status_ == Status::More && static_cast<int64_t>(bytes.size()) > size_ - received_)
        status_ = Status::Invalid;
    size_t at = 0;
    while (at < bytes.size() && status_ == Status::More) {
        if (phase_ == Phase::Block) {
            const size_t take =
                static_cast<size_t>(std::min<int64_t>(blockLeft_, static_cast<int64_t>(bytes.size() - at)));
            // Bytes of blocks before the last are counted and skipped. For this reason a piece
            // carries at most one content run.
            if (lastBlock_)
                piece.content = bytes.subspan(at, take);
            at += take;
            received_ += static_cast<int64_t>(take);
            blockLeft_ -= static_cast<int64_t>(take);
            if (blockLeft_ == 0) {
                if (lastBlock_)
                    status_ = Status::Done;
                else
                    StartBlockHeader();
            }
            continue;
        }
        // The object's header or a block's header, possibly split over pieces.
        const size_t take =
            std::min<size_t>(static_cast<size_t>(kHeaderBytes - headerHave_), bytes.size() - at);
        std::memcpy(header_ + headerHave_, bytes.data() + at, take);
        headerHave_ += static_cast<int32_t>(take);
        at += take;
        received_ += static_cast<int64_t>(take);
        // An incomplete header keeps its bytes in header_ and waits for the next Feed; the loop
        // would end here anyway, since the piece is used up.
        if (headerHave_ < kHeaderBytes)
            break;
        headerHave_ = 0;
        if (phase_ == Phase::Header) {
            // The first word must equal size - 4. For example, a 20-byte object must begin with
            // 16.
            if (static_cast<int64_t>(Le32(header_)) != size_ - 4 || Le32(header_ + 4) != kFormatMark) {
                status_ = Status::Invalid;
                break;
            }
            StartBlockHeader();
            continue;
        }
        const int64_t length = Le32(header_ + 4);
        const int64_t remaining = size_ - received_;
        if (length > remaining) {
            status_ = Status::Invalid;
            break;
        }
        // The block that ends exactly at the object's end is the content. Continuing the 20-byte
        // example, after the 8-byte block header 4 bytes remain, and a length of 4 marks the last
        // block.
        lastBlock_ = length == remaining;
        if (lastBlock_)
            contentLength_ = length;
        blockLeft_ = length;
        phase_ = Phase::Block;
        // A zero-length block has no bytes to wait for, so its end is handled at once instead of
        // on the next Feed.
        if (blockLeft_ == 0) {
            if (lastBlock_)
                status_ = Status::Done;
            else
                StartBlockHeader();
        }
    }
    piece.status = status_;
    return piece;
}

}  // namespace phonora
