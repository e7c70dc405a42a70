// The one way an operation reaches the phone's line: commands and their
// replies, raw object bytes both ways, the engine's count of bytes sent, and
// data mode with both ways of leaving it. Every operation of transfer/ talks
// to the phone through a PhoneLink and nothing else.
//
// A link exists while a worker holds the connection lock: OperationLock makes
// it, PhoneConnection::link() hands it to the thread that holds that lock, and
// it goes when the lock is released. Tests and benchmarks that run the serial
// engine on a port of their own make one over that port.
//
// Failures are raised as ProtocolError; a failure on a port that failed
// itself (the phone unplugged) carries that fact (ProtocolError::portLost),
// so that whatever an exchange made of its last bytes, the outcome says the
// phone was lost.
//
// Threads: the worker that holds the connection lock, only.
#pragma once

#include "protocol/AtChannel.h"
#include "protocol/ProtocolError.h"

#include "VLNDetect.h"

#include <cstdint>
#include <string>

namespace phonora {

class PhoneLink {
public:
    explicit PhoneLink(VLNPort port, AtChannel &channel = AtChannel::Instance())
        : port_(port), channel_(channel) {}

    VLNPort port() const { return port_; }

    // ---- Commands and replies --------------------------------------------
    // Sends a command line after emptying the receive ring, so that nothing
    // left from an earlier exchange (a late reply, a final result nobody
    // read) can be taken for this command's answer.
    void Command(const std::string &text);
    // A reply line within the time-out (scaled by the channel's time-out
    // scale); false on time-out or once the port failed.
    bool ReadLine(char *buffer, int32_t room, int64_t timeoutMs, const AtChannel::StopCheck &stop = {});
    // Reads until `expected`, raising the phone's error, NoReply or
    // UnexpectedReply.
    void WaitFor(const std::string &expected, int64_t timeoutMs, const AtChannel::StopCheck &stop = {});
    // Raises the ProtocolError a "+CME ERROR"/"ERROR" line stands for.
    static void CheckErrorLine(const std::string &line) { AtChannel::CheckErrorLine(line); }
    // Drops whatever was received and not read yet.
    void Clear() { channel_.Clear(); }
    // Whether bytes are waiting, within the time-out.
    bool WaitData(int64_t timeoutMs) { return channel_.WaitData(timeoutMs); }
    // The name as the phone reads it (hexadecimal UCS2 on phones of UCS2 names).
    std::string EncodeName(const std::string &name) const { return channel_.EncodeName(name); }

    // ---- Object bytes ------------------------------------------------------
    // Up to `count` bytes within the time-out; fewer when it ran out.
    int32_t ReadBytes(uint8_t *buffer, int32_t count, int64_t timeoutMs) {
        return channel_.ReadBytes(buffer, count, timeoutMs);
    }
    // Queues bytes for the phone; the engine's result.
    int Send(const uint8_t *bytes, int count) { return channel_.SendRaw(bytes, count); }
    // Whether the receive ring had to drop bytes since ResetOverflow.
    bool Overflowed() const { return channel_.receiveOverflow == 1; }
    void ResetOverflow() { channel_.receiveOverflow = 0; }

    // ---- Sending -------------------------------------------------------------
    // The engine's count of bytes that left, set to 0 before data are queued.
    void ResetSentCounter();
    int64_t SentCount() const;
    // Waits for the port to send what is queued; false when it gave up (a
    // line the phone holds with flow control never drains).
    bool DrainOutput();
    // Phone and port now at `rate` bit/s: the port's side.
    void SetPortSpeed(int32_t rate);

    // ---- Data mode -----------------------------------------------------------
    // Both ways end with the phone back at commands and nothing of the data
    // left to be read as the next command's answer. A lost port is left as it
    // is (no phone to take out of data mode).
    //
    // After a failure while the phone may be sending (a retrieval): DTR
    // dropped, the pending input emptied, DTR raised, then lines read until
    // the phone's "NO CARRIER" (object bytes taken from the line before the
    // purge may still come) and one more.
    void LeaveReceiving();
    // After a failure while we were sending (an upload): what is still queued
    // is dropped, DTR pulsed, the phone's closing line read, and with
    // `readAfterNoCarrier` the line after a "NO CARRIER".
    void LeaveSending(bool readAfterNoCarrier);

    // ---- The port's state ----------------------------------------------------
    // The port itself failed (the phone was unplugged).
    bool Lost() { return channel_.PortLost(); }
    // `error` with the port's state: when the port failed, the error says so.
    ProtocolError Explained(const ProtocolError &error);
    // The time-out scale the channel applies (percent), for waits of its own.
    int32_t timeoutScalePercent() const { return channel_.timeoutScalePercent; }

private:
    VLNPort port_;
    AtChannel &channel_;
};

}  // namespace phonora
