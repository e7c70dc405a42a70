// The blocking exchange with a phone on a port the engine does not run on:
// write a command, read the reply one unit (text line or binary frame) at a time.

#include "ModemParser.h"
#include "Port.h"
#include "Trace.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "../include/VLNDetect.h"

using namespace vln;

namespace {

using Clock = std::chrono::steady_clock;

// Gives the trace name of a receive result; a value outside the five named ones gives "?".
const char *ResultName(ModemResult r) {
    switch (r) {
    case MR_TIMEOUT:
        return "timeout";
    case MR_LINE:
        return "line";
    case MR_REPLY_FRAME:
        return "reply frame";
    case MR_DATA_FRAME:
        return "data frame";
    case MR_NOISE:
        return "noise";
    }
    return "?";
}

// Every return of ModemRecvTimeout passes through here. With tracing on it logs a line as text, a
// frame's bytes when a length pointer was given, and the result name otherwise; the result is
// always returned unchanged.
ModemResult Finish(VLNPort handle, ModemResult result, const uint8_t *buffer, const int *length) {
    if (TraceEnabled()) {
        if (result == MR_LINE)
            Trace("recv [%d] line \"%s\"", handle, reinterpret_cast<const char *>(buffer));
        else if ((result == MR_REPLY_FRAME || result == MR_DATA_FRAME) && length != nullptr)
            TraceBytes(ResultName(result), handle, buffer, static_cast<size_t>(*length));
        else
            Trace("recv [%d] %s", handle, ResultName(result));
    }
    return result;
}

}  // namespace

extern "C" {

// No stop descriptor is passed, so only the port's write time-outs bound the wait. The call
// returns 1 only when the write ended normally and every byte left.
VLN_API int ModemSend(VLNPort handle, const void *bytes, int length) {
    const auto port = FindPort(handle);
    if (!port || length < 0 || (length > 0 && bytes == nullptr))
        return 0;
    TraceBytes("send", handle, static_cast<const uint8_t *>(bytes), static_cast<size_t>(length));
    const IoResult r = port->write(static_cast<const uint8_t *>(bytes), static_cast<size_t>(length), -1);
    return r.status == IoStatus::Ok && r.count == static_cast<size_t>(length) ? 1 : 0;
}

// Feeds the parser one byte per read until a unit is complete. On the call's time-out, on a port
// failure, or on an empty read after stray control bytes, the parser's pending value (0, or 4) is
// cast to the result. Buffers under 4 bytes are refused, because frame headers use bytes 1 to 3.
VLN_API ModemResult ModemRecvTimeout(VLNPort handle, uint8_t *buffer, int size, int *length,
                                     uint32_t timeoutMs) {
    const auto port = FindPort(handle);
    if (!port || buffer == nullptr || size < 4)
        return MR_TIMEOUT;
    ModemParser parser(buffer, size, length);
    const Clock::time_point start = Clock::now();
    for (;;) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (elapsed >= static_cast<int64_t>(timeoutMs))
            return Finish(handle, static_cast<ModemResult>(parser.pending()), buffer, length);
        uint8_t byte = 0;
        // The port's own read time-outs bound each read; where they set no
        // limit, the call's remaining time does.
        const IoResult r =
            port->read(&byte, 1, -1, static_cast<int>(std::min<int64_t>(timeoutMs - elapsed, INT32_MAX)));
        if (r.status == IoStatus::Failed) {
            // The device is gone (a hang-up): nothing more can arrive.
            return Finish(handle, static_cast<ModemResult>(parser.pending()), buffer, length);
        }
        // An empty read with no stray bytes seen is only one read's time-out, so the loop waits
        // again until the call's own limit.
        if (r.count == 0) {
            if (parser.pending() != 0)
                return Finish(handle, static_cast<ModemResult>(parser.pending()), buffer, length);
            continue;
        }
        switch (parser.feed(byte)) {
        case ModemParser::Step::More:
            break;
        // The phone's LF after a final result is taken with a zero-wait read, so that it does not
        // begin the next receive. The result of that read is not used.
        case ModemParser::Step::LineThenDiscard: {
            uint8_t lineFeed;
            port->read(&lineFeed, 1, -1, 0);
            return Finish(handle, MR_LINE, buffer, length);
        }
        case ModemParser::Step::Line:
            return Finish(handle, MR_LINE, buffer, length);
        case ModemParser::Step::ReplyFrame:
            return Finish(handle, MR_REPLY_FRAME, buffer, length);
        case ModemParser::Step::DataFrame:
            return Finish(handle, MR_DATA_FRAME, buffer, length);
        }
    }
}

VLN_API ModemResult ModemRecv(VLNPort handle, uint8_t *buffer, int size, int *length) {
    return ModemRecvTimeout(handle, buffer, size, length, 2000);
}

// Purges both directions so an earlier reply is not taken for the answer. Once the phone answers
// OK, or 0, the port moves to the same rate; with rate 0 the port's speed is left as it is.
VLN_API int ChangeKIPRSpeed(VLNPort handle, int rate) {
    const auto port = FindPort(handle);
    if (!port)
        return 0;
    port->purge(kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear);
    char command[32];
    // The longest int gives 8 + 11 + 1 = 20 characters plus the terminator, so the command fits in
    // the 32 bytes.
    const int n = std::snprintf(command, sizeof command, "AT+KIPR=%d\r", rate);
    if (!ModemSend(handle, command, n))
        return 0;
    uint8_t line[128];
    if (ModemRecvTimeout(handle, line, sizeof line, nullptr, 2000) != MR_LINE)
        return 0;
    // A first line starting with AT is the echo of the command, so the answer is the line after
    // it.
    if (std::strncmp(reinterpret_cast<char *>(line), "AT", 2) == 0 &&
        ModemRecvTimeout(handle, line, sizeof line, nullptr, 2000) != MR_LINE)
        return 0;
    const char *answer = reinterpret_cast<char *>(line);
    if (std::strcmp(answer, "OK") != 0 && std::strcmp(answer, "0") != 0)
        return 0;
    if (rate != 0) {
        LineSettings settings;
        if (!port->getSettings(settings))
            return 0;
        settings.baudRate = static_cast<uint32_t>(rate);
        // The phone has moved; a port that cannot follow is a failure.
        if (!port->setSettings(settings))
            return 0;
    }
    return 1;
}

}  // extern "C"
