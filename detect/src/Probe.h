// Probing one port: is there a phone, who is it, is its SIM ready. A probe
// pass opens the port, tries the line speeds with the binary identification
// request, fixes the phone's speed with "AT+KIPR", identifies it with AT
// commands, checks the SIM and offers the phone (event 128). When nothing
// answers, a test of the modem-status lines says what sits on the port.
// Every step reports to the run's DetectCallback through the record.
//
// Runs on a probe thread (Detection.cpp), one per port.
#pragma once

#include "Port.h"

#include <atomic>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../include/VLNDetect.h"

namespace vln {

// The service-mode and boot-code bytes. The phone's service software defines
// them; these are this library's values. The program never enables the
// service and autobaud probes.
constexpr uint8_t kServicePreamble = 0xA5;
constexpr uint8_t kServiceWakeSequence[6] = {0x55, 0xAA, 0x5A, 0x0F, 0xF0, 0x3C};
constexpr uint8_t kServiceAck = 0xC3;
constexpr uint8_t kAutobaudSync = 0x55;
constexpr uint8_t kBootCodeAnswers[4] = {'A', 'B', 'C', 'D'};

// The binary identification request (a request frame with code 0x23).
constexpr uint8_t kBinaryIdentRequest[8] = {0x02, 0x04, 0xD2, 0x05, 0x00, 0x23, 0xF2, 0x03};

// Speeds of the standard probe, in the order tried.
constexpr uint32_t kProbeSpeeds[8] = {115200, 19200, 4800, 57600, 9600, 38400, 2400, 1200};

// Flag bits kept from one pass to the next; the probe clears the others.
constexpr uint32_t kFlagsKeptAcrossPasses = 0xFE0000C1u;

// One probe's record: the public part the callback sees, and the storage the
// public texts point into.
struct ProbeRecord {
    DetectedPhone phone{};
    std::string displayName;
    std::string devicePath;
    // The live flags: the detection services change them from other threads
    // (stop, device change); the probe publishes them into phone.flags before
    // every report.
    std::atomic<uint32_t> flags{0};
    LineSettings settings;
    std::optional<std::string> manufacturer, model, version, imei, imsi;
    std::optional<std::vector<uint8_t>> frame;
};

// One pass on the record's port. On return the port is either still open
// (phone.handle; the caller closes it) or handed over (DF_ACCEPTED set and
// phone.handle invalid).
void ProbePass(ProbeRecord &record);

// The modem-line test alone, on a port already open (tests drive it with a
// scripted port: pseudo-terminals have no modem lines).
void LineTest(ProbeRecord &record, std::shared_ptr<Port> port);

// The found step alone (flow control from the status lines, then the offer of
// the phone), on a port already open: tests drive it with a scripted port.
void FoundStep(ProbeRecord &record, std::shared_ptr<Port> port);

// Calls the record's callback with an event after publishing the record.
int32_t Report(ProbeRecord &record, int32_t event);

// What the answers mean (pure).
// The version text of a binary identification reply, or nothing when the
// reply frame's data is not one.
std::optional<std::string> BinaryIdentVersion(const uint8_t *data, int length);
// An IMEI as a configuration key may use it: exactly 15 decimal digits.
bool IsValidImei(const std::string &text);
// The line after the prefix when it begins with it, else the whole line.
std::string AfterPrefix(const std::string &line, const char *prefix);
// A version answer without a leading copy of the manufacturer's name and the
// blanks after it.
std::string VersionWithoutMaker(const std::string &version, const std::string &manufacturer);
// The decimal number at the start of the text (0 when none; large values are
// capped).
int32_t LeadingNumber(const std::string &text);

}  // namespace vln
