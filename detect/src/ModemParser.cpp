/*
 * Turns a byte stream into text lines, reply frames and data frames, one byte per call. feed runs
 * the current state's step in process. When that step leaves the parser idle without completing a
 * unit, startUnit looks at the same byte again to choose the next unit. Frame headers are kept in
 * buffer bytes 1 to 3, while line text and frame bodies start at byte 0. Each completed length
 * goes out through the optional length pointer.
 */
#include "ModemParser.h"

#include <cstring>

namespace vln {
namespace {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;

// Final results after which the phone's line feed is read and dropped.
bool IsFinalResult(const char *line) {
    static const char *const kFinal[] = {"OK", "ERROR", "CONNECT", "NO CARRIER"};
    for (const char *f : kFinal)
        if (std::strcmp(line, f) == 0)
            return true;
    // Besides the four plain results, any line that starts with the 12 characters "+CME ERROR: "
    // counts as final, whatever follows them.
    return std::strncmp(line, "+CME ERROR: ", 12) == 0;
}

}  // namespace

ModemParser::Step ModemParser::feed(uint8_t byte) {
    const Step step = process(byte);
    if (step != Step::More)
        return step;
    // A byte that dropped a unit is looked at again as the start of the next.
    if (state_ == State::Idle)
        startUnit(byte);
    return Step::More;
}

// A byte of 0x20 or more, high bytes included, starts a line as its first character. CR and LF
// between units are skipped. Any other control byte sets pending_ to 4, and nothing shown here
// clears it again.
void ModemParser::startUnit(uint8_t byte) {
    if (byte == kStx) {
        state_ = State::Header1;
    } else if (byte >= 0x20) {
        buffer_[0] = byte;
        count_ = 1;
        state_ = State::Text;
    } else if (byte != kCr && byte != kLf) {
        pending_ = 4;
    }
}

ModemParser::Step ModemParser::endLine(uint8_t byte) {
    buffer_[count_] = 0;
    state_ = State::Idle;
    setLength(count_);
    // A final result can follow only a CR, since only then is a line feed still to come. Requiring
    // two characters lets "OK" through.
    if (byte == kCr && count_ >= 2 && IsFinalResult(reinterpret_cast<const char *>(buffer_)))
        return Step::LineThenDiscard;
    return Step::Line;
}

ModemParser::Step ModemParser::process(uint8_t byte) {
    switch (state_) {
    case State::Idle:
        return Step::More;
    case State::Header1:
    case State::Header2:
    case State::Header3: {
        // The three bytes after STX go to buffer indexes 1, 2 and 3 in turn, and the fourth is
        // read in Kind.
        const int k = state_ == State::Header1 ? 1 : state_ == State::Header2 ? 2 : 3;
        buffer_[k] = byte;
        state_ = k == 1 ? State::Header2 : k == 2 ? State::Header3 : State::Kind;
        return Step::More;
    }
    case State::Kind:
        state_ = State::Idle;
        // Header byte 1 is the whole length, counting the three header bytes: a declared 10 gives
        // 7 data bytes. A frame that would not fit the buffer is dropped, and so is a header that
        // matches neither form.
        if (byte == 0x01 && buffer_[2] == 0xD2 && buffer_[3] == 0x05) {
            // A declared length below 3 cannot hold the frame's own header.
            expected_ = buffer_[1] - 3;
            if (expected_ < 0 || expected_ > size_)
                return Step::More;
            checksum_ = buffer_[1] ^ 0xD4;
            count_ = 0;
            setLength(expected_);
            state_ = State::ReplyData;
        } else if (byte == 0x80) {
            expected_ = buffer_[2] * 256 + buffer_[3];
            if (expected_ > size_)
                return Step::More;
            checksum_ = buffer_[1] ^ buffer_[2] ^ buffer_[3] ^ kStx;
            setLength(expected_);
            buffer_[0] = 0x80;
            count_ = 1;
            checksum_ ^= 0x80;
            state_ = State::DataBody;
        }
        return Step::More;
    case State::ReplyData:
        checksum_ ^= byte;
        buffer_[count_++] = byte;
        if (count_ >= expected_)
            state_ = State::ReplyChecksum;
        return Step::More;
    // A wrong checksum drops the reply without a word. A right one still needs ETX next.
    case State::ReplyChecksum:
        state_ = byte == checksum_ ? State::ReplyEnd : State::Idle;
        return Step::More;
    case State::ReplyEnd:
        state_ = State::Idle;
        return byte == kEtx ? Step::ReplyFrame : Step::More;
    case State::DataBody:
        checksum_ ^= byte;
        buffer_[count_++] = byte;
        if (count_ >= expected_) {
            state_ = State::Idle;
            if (checksum_ == 0)
                return Step::DataFrame;
        }
        return Step::More;
    case State::Text:
        if (byte == kCr || byte == kLf)
            return endLine(byte);
        if (byte < 0x20) {
            state_ = State::Idle;  // the partial line is abandoned
            return Step::More;
        }
        buffer_[count_++] = byte;
        // One byte is kept for the NUL, so with size 64 the line comes back after 63 characters.
        if (count_ + 1 == size_) {
            // Cut at size - 1 characters; the rest comes as the next line.
            buffer_[count_] = 0;
            state_ = State::Idle;
            setLength(count_);
            return Step::Line;
        }
        return Step::More;
    }
    return Step::More;
}

}  // namespace vln
