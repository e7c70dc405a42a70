// detectdemo: finds a phone on the machine's serial ports with the VLNDetect
// library, prints what the library reports on the way, and the DetectedPhone
// record of the phone found. Uses only the library's public header.
//
//   detectdemo [--timeout SECONDS] [--port PATH] [--still] [--verbose]
//
// --port probes that one path only; otherwise every serial port is probed,
// plus the paths in PHONORA_EXTRA_PORTS (colon-separated; how the simulated
// phone is found). --still keeps the port, starts the serial engine on it and
// asks the phone once whether it is still there. Exit status: 0 when a phone
// was found, 1 when none was within the time-out, 2 on a usage error.

#include "VLNDetect.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex gPrintLock;
bool gVerbose = false;
bool gStill = false;

// What is kept of the accepted phone after its callback.
std::string gImei;
VLNPort gPort = VLN_INVALID_PORT;

const char *EventName(int32_t event) {
    switch (event) {
    case DE_PROBE_START:
        return "probe started";
    case DE_PORT_NOT_FOUND:
        return "port not found";
    case DE_PORT_BUSY:
        return "port in use by another program";
    case DE_PORT_ERROR:
        return "port cannot be opened";
    case DE_PORT_REMOVED:
        return "port removed";
    case DE_LINES_CTS_DSR:
        return "no answer; CTS and DSR on";
    case DE_LINES_RING_RLSD:
        return "no answer; RING or carrier on";
    case DE_LINES_NONE:
        return "no answer; no device on the line";
    case DE_LINES_DSR_ONLY:
        return "no answer; only DSR on";
    case DE_LINES_RTS_FOLLOWED:
        return "no answer; CTS follows RTS";
    case DE_LINES_OTHER:
        return "no answer; unusual modem lines";
    case DE_LINES_DTR_FOLLOWED:
        return "no answer; DSR follows DTR";
    case DE_TRY_SPEED:
        return "trying speed";
    case DE_LINES_FIXED:
        return "no answer; modem lines fixed";
    case DE_SPEED_SET:
        return "speed set to 115200";
    case DE_NO_SIM:
        return "phone without SIM card";
    case DE_NO_DIALOGUE:
        return "phone does not answer as expected";
    case DE_PIN_NEEDED:
        return "phone waits for its PIN";
    case DE_BINARY_IDENT:
        return "phone answers, but not to AT commands";
    case DE_BINARY_FRAME:
        return "unexpected binary answer";
    case DE_IDENTITY:
        return "phone identified";
    case DE_AT_FAILED:
        return "identification failed";
    case DE_SERVICE_ACK:
        return "service mode answered";
    case DE_PHONE_READY:
        return "phone ready";
    }
    return "?";
}

const char *Text(const char *s) { return s != nullptr ? s : "(none)"; }

void PrintFlags(uint32_t flags) {
    static const struct {
        uint32_t bit;
        const char *name;
    } kNames[] = {
        {DF_INFRARED, "DF_INFRARED"},
        {DF_ACCEPTED, "DF_ACCEPTED"},
        {DF_KDOBJ, "DF_KDOBJ"},
        {DF_NO_STATUS_LINES, "DF_NO_STATUS_LINES"},
        {DF_USB, "DF_USB"},
        {DF_SERVICE_WAKE, "DF_SERVICE_WAKE"},
        {DF_SERVICE_PROBE, "DF_SERVICE_PROBE"},
        {DF_AUTOBAUD_PROBE, "DF_AUTOBAUD_PROBE"},
        {DF_PORT_REMOVED, "DF_PORT_REMOVED"},
        {DF_DELAY_INFRARED, "DF_DELAY_INFRARED"},
        {DF_KEEP_OPEN, "DF_KEEP_OPEN"},
        {DF_REPEAT, "DF_REPEAT"},
    };
    std::printf("  flags         0x%08X", flags);
    for (const auto &n : kNames)
        if (flags & n.bit)
            std::printf(" %s", n.name);
    std::printf("\n");
}

void PrintRecord(const DetectedPhone &p) {
    std::printf("DetectedPhone\n");
    std::printf("  displayName   %s\n", Text(p.displayName));
    std::printf("  devicePath    %s\n", Text(p.devicePath));
    std::printf("  handle        %d%s\n", p.handle, p.handle == VLN_INVALID_PORT ? " (closed)" : " (open)");
    std::printf("  settings      %u bps, CTS flow %s, DSR flow %s, DTR control %u, RTS control %u\n",
                p.settings.baudRate, p.settings.outxCtsFlow ? "on" : "off",
                p.settings.outxDsrFlow ? "on" : "off", p.settings.dtrControl, p.settings.rtsControl);
    PrintFlags(p.flags);
    std::printf("  manufacturer  %s\n", Text(p.manufacturer));
    std::printf("  model         %s\n", Text(p.model));
    std::printf("  version       %s\n", Text(p.version));
    std::printf("  imei          %s\n", Text(p.imei));
    std::printf("  imsi          %s\n", Text(p.imsi));
    std::printf("  kdobjValue    %d\n", p.kdobjValue);
    std::printf("  pinState      %d\n", p.pinState);
    std::printf("  userValue     %u\n", p.userValue);
    std::printf("  line          %u\n", p.line);
}

// What to tell the user about a port that could not be opened.
void PrintOpenAdvice(const DetectedPhone &p) {
    if (p.openError != EACCES && p.openError != EPERM)
        return;
    std::string groupName = "dialout";
    struct stat st {};
    if (p.devicePath != nullptr && ::stat(p.devicePath, &st) == 0) {
        if (const struct group *g = ::getgrgid(st.st_gid))
            groupName = g->gr_name;
    }
    std::printf(
        "    You may not open %s. Add your user to the group \"%s\" that owns it\n"
        "    (sudo usermod -aG %s $USER), then log out and in again.\n",
        Text(p.devicePath), groupName.c_str(), groupName.c_str());
}

int32_t OnDetection(int32_t event, DetectedPhone *p) {
    std::lock_guard<std::mutex> guard(gPrintLock);
    if (event == DE_TRY_SPEED && !gVerbose)
        return 0;
    std::printf("%-10s %3d %s", Text(p->displayName), event, EventName(event));
    if (event == DE_TRY_SPEED)
        std::printf(" %u", p->settings.baudRate);
    if (event == DE_PIN_NEEDED)
        std::printf(" (pinState %d)", p->pinState);
    if (event >= DE_PORT_NOT_FOUND && event <= DE_PORT_ERROR && p->openError != 0)
        std::printf(": %s", std::strerror(p->openError));
    std::printf("\n");
    if (event == DE_PORT_ERROR)
        PrintOpenAdvice(*p);
    if (event != DE_PHONE_READY)
        return 0;
    PrintRecord(*p);
    std::fflush(stdout);
    if (p->imei != nullptr)
        gImei = p->imei;
    gPort = p->handle;
    return 1;  // take this phone
}

int Usage() {
    std::fprintf(stderr, "usage: detectdemo [--timeout SECONDS] [--port PATH] [--still] [--verbose]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    unsigned timeoutSeconds = 60;
    const char *port = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--timeout" && i + 1 < argc)
            timeoutSeconds = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (arg == "--port" && i + 1 < argc)
            port = argv[++i];
        else if (arg == "--still")
            gStill = true;
        else if (arg == "--verbose")
            gVerbose = true;
        else
            return Usage();
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const uint32_t flags = DF_REPEAT | (gStill ? DF_KEEP_OPEN : 0);
    const uint32_t timeoutMs = timeoutSeconds * 1000;
    const int found = port != nullptr ? VLNDetectOne(port, flags, OnDetection, timeoutMs, 0)
                                      : VLNDetect(flags, OnDetection, timeoutMs, 0);
    if (!found || (gStill && gPort == VLN_INVALID_PORT)) {
        VLNDetectAsync_Stop();
        if (!found)
            std::printf("No phone found within %u s.\n", timeoutSeconds);
        return 1;
    }
    if (gStill) {
        // The port is ours: run the engine on it and ask the phone once.
        if (!Comm_Start(
                gPort, [](const uint8_t *, uint32_t) -> int32_t { return 1; }, 0)) {
            std::printf("The serial engine did not start on the port.\n");
            return 1;
        }
        const int still = VLNDetect_ATStill(gImei.c_str());
        std::printf("Still-there check (AT): %s\n", still ? "the phone answered with its IMEI" : "no answer");
        Comm_Stop(1);
    }
    return 0;
}
