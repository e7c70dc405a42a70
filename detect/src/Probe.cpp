/*
 * Probes one serial device for a phone and reports each step through the record's callback; a
 * nonzero answer from the callback stops all detection. run opens the device and picks a pass by
 * flag. The standard pass tries speeds in turn with a binary identity request, asks the phone to
 * move to 115200, then reads its identity and SIM state with AT commands. The service and autobaud
 * passes wait for a single answer byte. A pass ends in a report, in found (which closes the port
 * or hands it over), or in a test of the modem lines.
 */
#include "Probe.h"

#include "Detection.h"
#include "Trace.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

namespace vln {

// Example: 0x35 'A' NUL 'v' '1' NUL (length 6) gives "v1". The first NUL is searched for in every
// byte but the last, so the version text ends at the last byte at the latest. A first NUL at the
// next-to-last byte gives an empty version.
std::optional<std::string> BinaryIdentVersion(const uint8_t *data, int length) {
    // Data: "5..." NUL version NUL, the last byte being the second NUL.
    if (data == nullptr || length <= 4 || data[0] != 0x35 || data[length - 1] != 0)
        return std::nullopt;
    const void *firstNul = std::memchr(data, 0, static_cast<size_t>(length - 1));
    if (firstNul == nullptr)
        return std::nullopt;
    const char *second = static_cast<const char *>(firstNul) + 1;
    // The last byte is a NUL, so the second text ends inside the data.
    return std::string(second);
}

// Checks only the form: exactly 15 characters, each an ASCII digit.
bool IsValidImei(const std::string &text) {
    if (text.size() != 15)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Example: "+CGMM: X1" with prefix "+CGMM: " gives "X1". A line without the prefix comes back
// whole.
std::string AfterPrefix(const std::string &line, const char *prefix) {
    const size_t n = std::strlen(prefix);
    return line.compare(0, n, prefix) == 0 ? line.substr(n) : line;
}

// Example: "Maker  1.2" with maker "Maker" gives "1.2", because every space after the maker goes
// too. An empty maker matches any version, so only its leading spaces are dropped.
std::string VersionWithoutMaker(const std::string &version, const std::string &manufacturer) {
    if (version.compare(0, manufacturer.size(), manufacturer) != 0)
        return version;
    size_t i = manufacturer.size();
    while (i < version.size() && std::isspace(static_cast<unsigned char>(version[i])))
        ++i;
    return version.substr(i);
}

// Reads digits from the start up to the first non-digit: "12a" gives 12, while "" and "x" give 0.
// A run that passes INT32_MAX gives INT32_MAX, and a sign counts as a non-digit.
int32_t LeadingNumber(const std::string &text) {
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        if (value > INT32_MAX)
            return INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

namespace {

using namespace std::chrono_literals;

VLNLineSettings ToPublic(const LineSettings &s) {
    VLNLineSettings out{};
    out.baudRate = s.baudRate;
    out.outxCtsFlow = s.outxCtsFlow ? 1 : 0;
    out.outxDsrFlow = s.outxDsrFlow ? 1 : 0;
    out.dtrControl = static_cast<uint8_t>(s.dtrControl);
    out.rtsControl = static_cast<uint8_t>(s.rtsControl);
    return out;
}

const char *TextOf(const std::optional<std::string> &s) { return s ? s->c_str() : nullptr; }

// Each answer is accepted in its verbose form and in its numeric form.
bool IsOk(const std::string &line) { return line == "OK" || line == "0"; }
bool IsRefusal(const std::string &line) { return line == "ERROR" || line == "4" || line == "+CME ERROR: 4"; }
constexpr unsigned kPurgeAll = kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear;

// Read total constant of a speed: a reply of a few dozen bytes fits in it.
uint32_t ReadConstant(uint32_t speed) { return 230400 / speed + 150; }

void Sleep(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

// Runs one probe over a record. r_ is the record that reports publish. port_ is the port in use,
// reset once the port is closed or handed over. buffer_, length_ and line_ hold the last unit
// received. The constructor's port argument lets the line test and the found step run on a port
// that is already open.
class Probe {
public:
    explicit Probe(ProbeRecord &record, std::shared_ptr<Port> port = nullptr)
        : r_(record), port_(std::move(port)) {}

    void run();
    void lineTest();
    void found();

private:
    enum class Fix { Finished, NotFinished };

    // The flags are loaded atomically on each call, so a change made to the record during the pass
    // is seen at the next check.
    uint32_t flags() const { return r_.flags.load(); }
    bool infrared() const { return (flags() & DF_INFRARED) != 0; }
    VLNPort handle() const { return r_.phone.handle; }

    // Reports an event; when the callback answers nonzero, stops all
    // detection and says so.
    bool reportStops(int32_t event) {
        if (Report(r_, event) == 0)
            return false;
        StopAllDetection();
        return true;
    }

    // A refused setting is only traced. The probe goes on, and the next exchange shows whether the
    // phone still answers.
    void writeSettings() {
        if (!port_->setSettings(r_.settings))
            Trace("probe %s: settings at %u refused", r_.devicePath.c_str(), r_.settings.baudRate);
    }

    // Sets every other time-out to 0, so a read is bounded only by the total constant.
    void setTimeouts(uint32_t readConstant, uint32_t writeConstant) {
        Timeouts t;
        t.readTotalConstant = readConstant;
        t.writeTotalConstant = writeConstant;
        port_->setTimeouts(t);
    }

    // Goes through ModemSend, so true means every byte was written.
    bool send(const void *bytes, size_t length) {
        return ModemSend(handle(), bytes, static_cast<int>(length)) == 1;
    }
    bool send(const char *text) { return send(text, std::strlen(text)); }

    // One unit into the probe's buffer; for a line, `line_` holds it.
    ModemResult recv(int size, uint32_t timeoutMs) {
        length_ = 0;
        // The whole buffer is cleared first, so nothing from an earlier, longer unit stays behind
        // a shorter one. The sizes passed in are at most 256, which leaves a spare byte.
        std::memset(buffer_, 0, sizeof buffer_);
        const ModemResult r = ModemRecvTimeout(handle(), buffer_, size, &length_, timeoutMs);
        if (r == MR_LINE)
            line_.assign(reinterpret_cast<const char *>(buffer_));
        else
            line_.clear();
        return r;
    }

    void keepFrame() {
        // Clamps the length to 0..257 before copying, so a bad length cannot read past the buffer.
        const int n = length_ < 0 ? 0 : std::min<int>(length_, sizeof buffer_);
        r_.frame.emplace(buffer_, buffer_ + n);
    }

    void standardProbe();
    Fix speedFix();
    void identify();
    void simCheck();
    // The service-mode exchange: up to 4 attempts; 1 on the acknowledgement,
    // 0 unanswered, -1 when a write failed.
    int serviceAttempts();
    bool serviceWake();  // true when the pass ends
    void serviceProbe();
    void autobaudProbe();

    ProbeRecord &r_;
    std::shared_ptr<Port> port_;
    uint8_t buffer_[257] = {};
    int length_ = 0;
    std::string line_;
};

void Probe::run() {
    r_.phone.line = 0;
    r_.phone.openError = 0;
    // Opening failures become the not-found, busy or general port-error event, and the errno is
    // stored for the callback to read.
    const OpenResult opened = OpenPort(r_.devicePath);
    if (opened.error != OpenError::None) {
        r_.phone.openError = opened.sysError;
        int32_t event = DE_PORT_ERROR;
        if (opened.error == OpenError::NotFound)
            event = DE_PORT_NOT_FOUND;
        else if (opened.error == OpenError::Busy)
            event = DE_PORT_BUSY;
        reportStops(event);
        return;
    }
    r_.phone.handle = opened.handle;
    port_ = FindPort(opened.handle);
    // If the registry has no port under the new handle, the pass ends with no report.
    if (!port_)
        return;
    port_->clearBreak();
    LineSettings s;
    port_->getSettings(s);
    // The first write sets 115200 with CTS flow and RTS handshake. The copy kept in the record
    // then has CTS flow off for every later write.
    s.baudRate = 115200;
    s.outxCtsFlow = true;
    s.outxDsrFlow = false;
    s.dtrControl = DtrControl::Enable;
    s.rtsControl = RtsControl::Handshake;
    r_.settings = s;
    writeSettings();
    // Every later write of the settings during the probe has CTS flow off.
    r_.settings.outxCtsFlow = false;

    // When more than one pass flag is set, the service pass wins over the autobaud pass, which
    // wins over the standard one.
    if (flags() & DF_SERVICE_PROBE)
        serviceProbe();
    else if (flags() & DF_AUTOBAUD_PROBE)
        autobaudProbe();
    else
        standardProbe();
}

void Probe::standardProbe() {
    // i indexes kProbeSpeeds and moves on when a speed gets no answer. Noise, or four unexpected
    // units, sets it to 3 instead. An infrared device is always tried at 115200. After 8 tries, or
    // once detection stops, the modem lines are tested.
    int i = 0;
    while (DetectionRunning() && i < 8) {
        const uint32_t speed = infrared() ? 115200 : kProbeSpeeds[i];
        r_.settings.baudRate = speed;
        if (reportStops(DE_TRY_SPEED))
            return;
        writeSettings();
        port_->purge(kPurgeAll);
        // Infrared gets a 2.5 s settling wait before the first try, a doubled read constant and a
        // 2 s write limit.
        if (infrared()) {
            if (i == 0)
                Sleep(2500ms);
            setTimeouts(ReadConstant(speed) * 2, 2000);
        } else {
            setTimeouts(ReadConstant(speed), 1000);
        }
        // Only at the first speed: the version is set to an empty string, so speedFix treats it as
        // unknown, and the phone is asked to move to 115200 before any binary request. A service
        // wake may follow when its flag is set.
        if (i == 0) {
            Sleep(200ms);
            r_.version.emplace();
            if (speedFix() == Fix::Finished)
                return;
            if ((flags() & DF_SERVICE_WAKE) && serviceWake())
                return;
        }
        if (!send(kBinaryIdentRequest, sizeof kBinaryIdentRequest)) {
            reportStops(DE_NO_DIALOGUE);
            return;
        }
        if (speed == 57600)
            Sleep(100ms);
        // At 115200 this is 230400 / 115200 * 2 + 300 = 304 ms; at 9600 it is 24 * 2 + 300 = 348
        // ms.
        const uint32_t answerTime = 230400 / speed * 2 + 300;
        int unexpected = 0;
        for (;;) {
            const ModemResult r = recv(256, answerTime);
            if (r == MR_TIMEOUT) {
                ++i;
                break;
            }
            if (r == MR_NOISE) {
                i = 3;
                break;
            }
            // Each data frame is kept and reported, then the wait goes on. Data frames never add
            // to the unexpected count; they only end the search once four other units were
            // counted.
            if (r == MR_DATA_FRAME) {
                keepFrame();
                if (reportStops(DE_BINARY_FRAME))
                    return;
                Sleep(10ms);
                if (unexpected >= 4) {
                    i = 3;
                    break;
                }
                continue;
            }
            if (r == MR_REPLY_FRAME) {
                if (std::optional<std::string> version = BinaryIdentVersion(buffer_, length_)) {
                    // The reply is copied before speedFix, because speedFix's own receives
                    // overwrite buffer_.
                    const std::vector<uint8_t> reply(buffer_, buffer_ + length_);
                    r_.version = std::move(version);
                    if (speedFix() == Fix::Finished)
                        return;
                    r_.frame = reply;
                    reportStops(DE_BINARY_IDENT);
                    return;
                }
            }
            // Lines, reply frames with no version and anything else count as unexpected.
            if (++unexpected >= 4) {
                i = 3;
                break;
            }
        }
    }
    lineTest();
}

// Returns Finished once it has reported an outcome or handed on to identify. It returns
// NotFinished when the phone gave no usable answer, and then the caller keeps probing at the
// current speed.
Probe::Fix Probe::speedFix() {
    static constexpr char kCommand[] = "AT+KIPR=115200\r";
    if (!send(kCommand)) {
        reportStops(DE_NO_DIALOGUE);
        return Fix::Finished;
    }
    if (recv(64, 304) != MR_LINE)
        return Fix::NotFinished;
    // A first line equal to the command is the phone's echo, so the answer is read from the next
    // line.
    if (line_ == "AT+KIPR=115200" && recv(64, 304) != MR_LINE)
        return Fix::NotFinished;
    const bool versionKnown = r_.version && !r_.version->empty();
    if (IsOk(line_)) {
        if (reportStops(DE_SPEED_SET))
            return Fix::Finished;
        r_.settings.baudRate = 115200;
        writeSettings();
        Timeouts t = port_->timeouts();
        // 152 is ReadConstant(115200), doubled to 304 for infrared.
        t.readTotalConstant = infrared() ? 304 : 152;
        t.writeTotalConstant = infrared() ? 2000 : 1000;
        port_->setTimeouts(t);
        if (versionKnown) {
            identify();
            return Fix::Finished;
        }
        Sleep(50ms);
        if (!send(kBinaryIdentRequest, sizeof kBinaryIdentRequest)) {
            reportStops(DE_NO_DIALOGUE);
            return Fix::Finished;
        }
        const ModemResult r = recv(64, 2000);
        // Without a binary version, identify asks for the version with +CGMR instead.
        if (r == MR_TIMEOUT || r == MR_NOISE) {
            identify();
            return Fix::Finished;
        }
        if (r == MR_REPLY_FRAME) {
            if (std::optional<std::string> version = BinaryIdentVersion(buffer_, length_)) {
                r_.version = std::move(version);
                identify();
                return Fix::Finished;
            }
        }
        reportStops(DE_NO_DIALOGUE);
        return Fix::Finished;
    }
    // After a refusal the phone stays at its speed. With a version known, identification goes on
    // at that speed unless the callback stops it.
    if (IsRefusal(line_)) {
        if (versionKnown) {
            if (!reportStops(DE_SPEED_SET))
                identify();
        } else {
            reportStops(DE_AT_FAILED);
        }
        return Fix::Finished;
    }
    return Fix::NotFinished;
}

// One chained command asks for all identity values, and the replies are read one line at a time in
// the order they were asked for. +CGMR is left out when the version is already known. Any failure
// reports the AT-failed event, except a failed write, which reports no dialogue.
void Probe::identify() {
    port_->purge(kPurgeAll);
    const bool versionKnown = r_.version && !r_.version->empty();
    const char *command = versionKnown ? "AT+CGMI;+CGMM;+CGSN;+CMEE=1;+KDOBJ?\r"
                                       : "AT+CGMI;+CGMR;+CGMM;+CGSN;+CMEE=1;+KDOBJ?\r";
    if (!send(command)) {
        reportStops(DE_NO_DIALOGUE);
        return;
    }
    // Any step that fails ends here with event 113.
    const auto failed = [&] { reportStops(DE_AT_FAILED); };

    if (recv(64, 2000) != MR_LINE)
        return failed();
    if (line_.starts_with("AT") && recv(64, 2000) != MR_LINE)
        return failed();
    r_.manufacturer = AfterPrefix(line_, "+CGMI: ");

    if (!versionKnown) {
        if (recv(128, 2000) != MR_LINE)
            return failed();
        // The manufacturer was set just above, so dereferencing it is valid here.
        r_.version = VersionWithoutMaker(AfterPrefix(line_, "+CGMR: "), *r_.manufacturer);
    }
    if (recv(128, 2000) != MR_LINE)
        return failed();
    r_.model = AfterPrefix(line_, "+CGMM: ");

    if (recv(32, 2000) != MR_LINE)
        return failed();
    // The IMEI becomes a configuration key: only 15 decimal digits are one.
    std::string imei = AfterPrefix(line_, "+CGSN: ");
    if (!IsValidImei(imei)) {
        r_.imei.reset();
        return failed();
    }
    r_.imei = std::move(imei);
    if (reportStops(DE_IDENTITY))
        return;

    // The +KDOBJ answer may be preceded by other units: up to four receives, each of up to 2 s,
    // are made until one yields a line.
    ModemResult r = MR_TIMEOUT;
    for (int attempt = 0; attempt < 4 && r != MR_LINE; ++attempt)
        r = recv(128, 2000);
    if (r != MR_LINE)
        return failed();
    if (line_.starts_with("+KDOBJ: ")) {
        r_.flags.fetch_or(DF_KDOBJ);
        // 8 is the length of "+KDOBJ: ", so the number starts just after it.
        r_.phone.kdobjValue = LeadingNumber(line_.substr(8));
        if (recv(128, 2000) != MR_LINE || !IsOk(line_))
            return failed();
    } else if (IsRefusal(line_)) {
        // A refusal means the phone lacks the object: the flag and the value are cleared, and the
        // probe goes on.
        r_.flags.fetch_and(~DF_KDOBJ);
        r_.phone.kdobjValue = 0;
    } else {
        return failed();
    }
    simCheck();
}

void Probe::simCheck() {
    Sleep(50ms);
    port_->purge(kPurgeAll);
    if (!send("AT+CPIN?;+CIMI;E0V1&K3\r")) {
        reportStops(DE_NO_DIALOGUE);
        return;
    }
    bool answered = false;
    // Up to six receives skip the echo and anything that is not a line.
    for (int attempt = 0; attempt < 6 && !answered; ++attempt)
        answered = recv(128, 2000) == MR_LINE && !line_.starts_with("AT");
    if (!answered) {
        reportStops(DE_IDENTITY);
        return;
    }
    if (line_.starts_with("+CPIN: ")) {
        const std::string state = line_.substr(7);
        // With the SIM ready, the IMSI must start with a digit, and a last line of OK or ERROR
        // completes the probe through found.
        if (state == "READY") {
            r_.phone.pinState = 0;
            ModemResult r = MR_TIMEOUT;
            for (int attempt = 0; attempt < 4 && r != MR_LINE; ++attempt)
                r = recv(32, 2000);
            if (r != MR_LINE) {
                reportStops(DE_IDENTITY);
                return;
            }
            std::string imsi = AfterPrefix(line_, "+CIMI: ");
            if (imsi.empty() || !std::isdigit(static_cast<unsigned char>(imsi[0]))) {
                r_.imsi.reset();
                reportStops(DE_IDENTITY);
                return;
            }
            r_.imsi = std::move(imsi);
            if (recv(128, 2000) == MR_LINE && (line_ == "OK" || line_ == "ERROR")) {
                found();
                return;
            }
            reportStops(DE_IDENTITY);
            return;
        }
        // "PH-SIM PIN" gives 2, "PH-NET PIN" gives 3, and any other state gives 1.
        r_.phone.pinState = state == "PH-SIM PIN" ? 2 : state == "PH-NET PIN" ? 3 : 1;
        reportStops(DE_PIN_NEEDED);
        return;
    }
    // A numeric answer or a busy SIM: end silently; a repeating run tries again.
    if (std::isdigit(static_cast<unsigned char>(line_[0])) || line_ == "+CME ERROR: 14")
        return;
    // The answer is a line, so it holds at least one character and line_[0] exists for the check
    // above.
    if (line_ == "+CME ERROR: 10" || line_ == "ERROR")
        reportStops(DE_NO_SIM);
    else
        reportStops(DE_IDENTITY);
}

void Probe::found() {
    uint32_t status = 0;
    // A status line that is high turns on its flow control in the settings written for the phone;
    // a failed status read leaves both off.
    port_->modemStatus(status);
    if (status & kMsCts)
        r_.settings.outxCtsFlow = true;
    if (status & kMsDsr)
        r_.settings.outxDsrFlow = true;
    writeSettings();
    port_->purge(kPurgeAll);
    // With DF_KEEP_OPEN the port stays open during the report. A nonzero answer takes it over,
    // while an answer of 0 leaves it with the probe.
    if (flags() & DF_KEEP_OPEN) {
        if (Report(r_, DE_PHONE_READY) != 0) {
            // The port now belongs to the callback's owner: nothing here may
            // close that descriptor number any more.
            ReleasePort(handle(), port_);
            port_.reset();
            r_.phone.handle = VLN_INVALID_PORT;
            r_.flags.fetch_or(DF_ACCEPTED);
            StopAllDetection();
        }
    } else {
        // Closed before the report (the probe holds the last reference), so
        // that the callback finds the port free.
        ClosePort(handle());
        port_.reset();
        r_.phone.handle = VLN_INVALID_PORT;
        if (Report(r_, DE_PHONE_READY) != 0) {
            r_.flags.fetch_or(DF_ACCEPTED);
            StopAllDetection();
        }
        r_.phone.line = 0;
    }
}

// Classifies the modem status lines. When CTS and DSR are both high, RTS and then DTR are dropped
// to see which input follows which output. For example, only DSR left after RTS drops means CTS
// follows RTS. Only CTS left after DTR drops means DSR follows DTR. Both inputs going low sets
// DF_NO_STATUS_LINES.
void Probe::lineTest() {
    const auto lines = [&] {
        uint32_t status = 0;
        // Devices without modem lines (pseudo-terminals) show none.
        port_->modemStatus(status);
        // 0xF0 keeps exactly the CTS, DSR, ring and RLSD bits (0x10 | 0x20 | 0x40 | 0x80).
        return status & 0xF0u;
    };
    const uint32_t s = lines();
    if (s & (kMsRing | kMsRlsd)) {
        reportStops(DE_LINES_RING_RLSD);
    } else if (s == (kMsCts | kMsDsr)) {
        if (reportStops(DE_LINES_CTS_DSR))
            return;
        LineSettings saved;
        port_->getSettings(saved);
        LineSettings rtsOff = saved;
        rtsOff.rtsControl = RtsControl::Disable;
        port_->setSettings(rtsOff);
        Sleep(300ms);
        const uint32_t afterRts = lines();
        int32_t event = DE_LINES_OTHER;
        if (afterRts & (kMsRing | kMsRlsd)) {
            event = DE_LINES_RING_RLSD;
        } else if (afterRts == kMsDsr) {
            event = DE_LINES_RTS_FOLLOWED;
        } else if (afterRts == (kMsCts | kMsDsr)) {
            port_->escape(ModemLine::ClearDtr);
            Sleep(300ms);
            const uint32_t afterDtr = lines();
            if (afterDtr & (kMsRing | kMsRlsd)) {
                event = DE_LINES_RING_RLSD;
            } else if (afterDtr == kMsCts) {
                event = DE_LINES_DTR_FOLLOWED;
            } else if (afterDtr == kMsDsr) {
                event = DE_LINES_OTHER;
            } else if (afterDtr == 0) {
                r_.flags.fetch_or(DF_NO_STATUS_LINES);
                event = DE_LINES_FIXED;
            } else {
                event = DE_LINES_FIXED;
            }
        }
        // The callback's answer is held until RTS and DTR are restored, so the lines come back
        // even when it stops detection.
        const int32_t answer = Report(r_, event);
        port_->escape(ModemLine::SetRts);
        saved.rtsControl = RtsControl::Handshake;
        // DTR control is still "enable" in these settings: DTR comes back too.
        port_->setSettings(saved);
        if (answer != 0)
            StopAllDetection();
    } else if (s == kMsDsr) {
        reportStops(DE_LINES_DSR_ONLY);
    } else if (s == 0) {
        reportStops(DE_LINES_NONE);
    } else {
        reportStops(DE_LINES_OTHER);
    }
}

// The first attempt sends the preamble byte and later attempts send the wake sequence. Each is
// followed by one one-byte read bounded by the port's time-outs. Only a write failure gives -1;
// read failures just use up an attempt.
int Probe::serviceAttempts() {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const IoResult w = attempt == 0 ? port_->write(&kServicePreamble, 1, -1)
                                        : port_->write(kServiceWakeSequence, sizeof kServiceWakeSequence, -1);
        if (w.status == IoStatus::Failed)
            return -1;
        uint8_t byte = 0;
        const IoResult rd = port_->read(&byte, 1, -1);
        if (rd.status == IoStatus::Ok && rd.count == 1 && byte == kServiceAck)
            return 1;
    }
    return 0;
}

// A zero byte goes first. After an acknowledgement the read constant is set for the current speed,
// and the pass ends only when the callback answers nonzero. Otherwise standardProbe goes on at
// this speed.
bool Probe::serviceWake() {
    const uint8_t zero = 0;
    port_->write(&zero, 1, -1);
    if (serviceAttempts() != 1)
        return false;
    Timeouts t = port_->timeouts();
    t.readTotalConstant = ReadConstant(r_.settings.baudRate);
    port_->setTimeouts(t);
    return reportStops(DE_SERVICE_ACK);
}

// Alternates between 115200 and 9600 on each unanswered round while DF_REPEAT is set; without the
// flag, nothing follows the zero byte. Each read waits at most 30 ms.
void Probe::serviceProbe() {
    r_.settings.baudRate = 115200;
    writeSettings();
    setTimeouts(30, 1000);
    const uint8_t zero = 0;
    port_->write(&zero, 1, -1);
    while (flags() & DF_REPEAT) {
        if (reportStops(DE_TRY_SPEED))
            return;
        const int answer = serviceAttempts();
        if (answer < 0)
            return;
        if (answer == 1) {
            Timeouts t = port_->timeouts();
            t.readTotalConstant = ReadConstant(r_.settings.baudRate);
            port_->setTimeouts(t);
            found();
            return;
        }
        r_.settings.baudRate = r_.settings.baudRate == 115200 ? 9600 : 115200;
        writeSettings();
        port_->purge(kPurgeAll);
    }
}

// Sends the sync byte at 57600 and waits 9 ms for one answer. A byte listed in kBootCodeAnswers
// becomes the model, as a one-character string. The loop runs again after found while the port is
// still held and not accepted.
void Probe::autobaudProbe() {
    r_.settings.baudRate = 57600;
    writeSettings();
    setTimeouts(9, 1000);
    while (flags() & DF_REPEAT) {
        const IoResult w = port_->write(&kAutobaudSync, 1, -1);
        if (w.status == IoStatus::Failed)
            return;
        uint8_t byte = 0;
        const IoResult rd = port_->read(&byte, 1, -1);
        if (rd.status != IoStatus::Ok || rd.count != 1 ||
            std::memchr(kBootCodeAnswers, byte, sizeof kBootCodeAnswers) == nullptr)
            continue;
        r_.model = std::string(1, static_cast<char>(byte));
        Timeouts t = port_->timeouts();
        t.readTotalConstant = 154;
        port_->setTimeouts(t);
        found();
        // Go on only while the port is still ours and open.
        if (handle() == VLN_INVALID_PORT || (flags() & DF_ACCEPTED))
            return;
    }
}

}  // namespace

// Refreshes the public view before each call, since its text pointers point into the record's
// strings and may be stale after they change. With no callback, the answer is 0, so detection goes
// on.
int32_t Report(ProbeRecord &r, int32_t event) {
    DetectedPhone &p = r.phone;
    p.displayName = r.displayName.c_str();
    p.devicePath = r.devicePath.c_str();
    p.flags = r.flags.load();
    p.settings = ToPublic(r.settings);
    p.manufacturer = TextOf(r.manufacturer);
    p.model = TextOf(r.model);
    p.version = TextOf(r.version);
    p.imei = TextOf(r.imei);
    p.imsi = TextOf(r.imsi);
    p.frame = r.frame ? r.frame->data() : nullptr;
    p.frameLength = r.frame ? static_cast<int32_t>(r.frame->size()) : 0;
    Trace("event %d on %s", event, r.devicePath.c_str());
    return p.callback != nullptr ? p.callback(event, &p) : 0;
}

// Each helper builds a temporary Probe around a port that is already open.
void LineTest(ProbeRecord &record, std::shared_ptr<Port> port) { Probe(record, std::move(port)).lineTest(); }

void FoundStep(ProbeRecord &record, std::shared_ptr<Port> port) { Probe(record, std::move(port)).found(); }

void ProbePass(ProbeRecord &record) {
    // Everything the probe reads is read afresh in every pass.
    record.manufacturer.reset();
    record.model.reset();
    record.version.reset();
    record.imei.reset();
    record.imsi.reset();
    record.frame.reset();
    record.phone.kdobjValue = 0;
    record.phone.pinState = 0;
    // Flags carry over between passes, and run opens its own port.
    Probe(record).run();
}

}  // namespace vln
