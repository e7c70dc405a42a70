// The byte state machine behind ModemRecvTimeout: recognises text lines, reply
// frames and data frames in one byte stream. Pure: it is fed bytes and says
// when a unit is complete, so it can be tested and fuzzed without a port.
#pragma once

#include <cstdint>

namespace vln {

class ModemParser {
public:
    enum class Step {
        More,             // feed the next byte
        Line,             // a text line is in the buffer
        LineThenDiscard,  // a final result line; the line feed after it is to be discarded
        ReplyFrame,       // a reply frame's data bytes are in the buffer
        DataFrame,        // a data frame (from 0x80 on) is in the buffer
    };

    // buffer must hold at least 4 bytes; length may be null.
    ModemParser(uint8_t *buffer, int size, int *length) : buffer_(buffer), size_(size), length_(length) {}

    Step feed(uint8_t byte);

    // 4 once stray control bytes were seen, else 0.
    int pending() const { return pending_; }

private:
    enum class State {
        Idle,
        Header1,
        Header2,
        Header3,
        Kind,
        Text,
        ReplyData,
        ReplyChecksum,
        ReplyEnd,
        DataBody
    };

    Step process(uint8_t byte);
    void startUnit(uint8_t byte);
    Step endLine(uint8_t byte);
    void setLength(int value) {
        if (length_ != nullptr)
            *length_ = value;
    }

    uint8_t *buffer_;
    int size_;
    int *length_;
    State state_ = State::Idle;
    int count_ = 0;
    int expected_ = 0;
    uint8_t checksum_ = 0;
    int pending_ = 0;
};

}  // namespace vln
