/*
 * Carries out PhoneLink's operations on one port through the AT channel and the Comm_ serial
 * functions. Commands, reads and waits go to the channel, while the byte counter, draining and
 * speed go to the port. The two data-mode exits pulse DTR, then read the phone's closing lines
 * with fixed waits.
 */
#include "connection/PhoneLink.h"

#include <chrono>
#include <string_view>
#include <thread>

namespace phonora {
namespace {

// The phone's line after a DTR drop needs this long to settle before its
// pending input is thrown away.
constexpr auto kDtrDropReceiving = std::chrono::milliseconds(500);
constexpr auto kDtrDropSending = std::chrono::milliseconds(200);
// The wait for each closing line; in LeaveReceiving it is also the whole search for "NO CARRIER".
constexpr int64_t kClosingLineMs = 2000;

}  // namespace

void PhoneLink::Command(const std::string &text) {
    channel_.Clear();
    channel_.SendCommand(text);
}

bool PhoneLink::ReadLine(char *buffer, int32_t room, int64_t timeoutMs, const AtChannel::StopCheck &stop) {
    return channel_.ReadLine(buffer, room, timeoutMs, stop);
}

void PhoneLink::WaitFor(const std::string &expected, int64_t timeoutMs, const AtChannel::StopCheck &stop) {
    channel_.WaitFor(expected, timeoutMs, stop);
}

void PhoneLink::ResetSentCounter() { __atomic_store_n(&Comm_Sent, 0u, __ATOMIC_RELAXED); }

// A negative engine count is reported as 0.
int64_t PhoneLink::SentCount() const {
    const int counter = Comm_GetSentCounter();
    return counter < 0 ? 0 : counter;
}

bool PhoneLink::DrainOutput() { return Comm_FlushBuffers(port_) != 0; }

void PhoneLink::SetPortSpeed(int32_t rate) { Comm_SetBaudRate(port_, rate); }

// The purge and Clear come after the settle wait, so bytes that arrive late are dropped too. Lines
// are then read within one 2000 ms deadline, e.g. after 1500 ms the next read has 500. A time-out
// or failed read ends the loop, and "NO CARRIER" leads to one more read.
void PhoneLink::LeaveReceiving() {
    if (Lost())
        return;
    Comm_ChangeDTR(port_, 0);
    std::this_thread::sleep_for(kDtrDropReceiving);
    Comm_PurgeRX(port_);
    channel_.Clear();
    Comm_ChangeDTR(port_, 1);
    char line[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClosingLineMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0 || !channel_.ReadLine(line, sizeof line, left))
            return;
        if (std::string_view(line) == "NO CARRIER")
            break;
    }
    channel_.ReadLine(line, sizeof line, kClosingLineMs);
}

void PhoneLink::LeaveSending(bool readAfterNoCarrier) {
    if (Lost())
        return;
    // TX is purged before DTR drops so queued bytes never go out. Then one closing line is read,
    // and a second only when asked for and the first was "NO CARRIER".
    Comm_PurgeTX(port_);
    Comm_ChangeDTR(port_, 0);
    std::this_thread::sleep_for(kDtrDropSending);
    Comm_ChangeDTR(port_, 1);
    char line[256];
    if (channel_.ReadLine(line, sizeof line, kClosingLineMs) && readAfterNoCarrier &&
        std::string_view(line) == "NO CARRIER")
        channel_.ReadLine(line, sizeof line, kClosingLineMs);
}

ProtocolError PhoneLink::Explained(const ProtocolError &error) {
    return Lost() ? error.WithPortLost() : error;
}

}  // namespace phonora
