// The simulated phone: plays the phone's side of the serial conversation (binary
// identification and IMEI frames, AT identification, SIM and PIN, speed changes,
// object-protocol version and categories, listing, reading, writing, deletion,
// capabilities, download-object transfers) on a pseudo-terminal.
//
// Tests run it in-process through `Simulator`; the `phonesim` program wraps the same
// class for the quick start and for manual trials. The program under test opens
// `DevicePath()` (or the stable `Options::linkPath`) like a serial port.
//
// Threads: `Simulator` serves the pseudo-terminal on a thread of its own. Every public
// member may be called from any thread except from inside `Options::traceSink` or
// `Options::onAppear` (which run on the serving thread).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace phonesim {

// Answer of the phone to "AT+CPIN?".
enum class PinState {
    Ready,     // "+CPIN: READY"
    SimPin,    // "+CPIN: SIM PIN"
    SimPuk,    // "+CPIN: SIM PUK"
    PhSimPin,  // "+CPIN: PH-SIM PIN"
    PhNetPin,  // "+CPIN: PH-NET PIN"
    NoSim,     // "+CME ERROR: 10" ("ERROR" before "+CMEE=1")
    SimBusy,   // "+CME ERROR: 14"
};

// What the phone does with the binary identification request (code 0x23).
enum class BinaryIdent {
    Reply,      // the reply frame with the two texts, the second being the version
    Ignore,     // nothing (a phone that only speaks AT)
    DataFrame,  // a data frame (a phone in another binary mode)
};

// What happens at a cut-off point.
enum class CutAction {
    Silence,  // the phone keeps reading but never answers again
    Stall,    // the phone stops reading and writing (the program's writes back up)
    HangUp,   // the phone disappears: its side of the pseudo-terminal is closed
};

// Replaces the answer to one command. `command` is matched, ignoring letter case,
// against the start of each command of a line without its "AT" ("+KPSL",
// "+KDOBJ=2,1,6", "E0"); binary requests match as "#23" and "#D7".
struct ErrorRule {
    std::string command;
    std::string reply;       // final result sent instead ("+CME ERROR: 4", "ERROR"); empty: no answer
    bool afterData = false;  // replace the result after the data of +KPSW / +KDOBJ=2 instead, or
                             // the closing NO CARRIER after the data of +KPSR (empty: none)
    int times = 0;           // how many times the rule applies; 0: every time
};

// Makes the phone go silent, stall or hang up at a chosen point.
struct Cutoff {
    std::string command;    // matched as in ErrorRule
    int occurrence = 1;     // the n-th matching command over the simulator's life (1 = first)
    long long atByte = -1;  // -1: on receiving the command; n >= 0: after n data bytes of its
                            // transfer (+KPSR, +KPSCAP send them; +KPSW, +KDOBJ=2 receive them);
                            // for +KPSR / +KPSCAP, beyond the data: inside the closing NO CARRIER
    CutAction action = CutAction::HangUp;
};

struct Options {
    // Identity and SIM.
    bool echo = false;  // echo commands until "E0"
    PinState pin = PinState::Ready;
    std::string manufacturer = "VELNO";
    std::string model = "PS-100";
    std::string version = "V1.20";  // "+CGMR" and the binary identification reply
    std::string imei = "351234567890128";
    std::string imsi = "208150123456789";
    bool identityPrefixes = false;  // answer "+CGMI: ...", "+CGSN: ..." instead of bare texts

    // Object protocol.
    std::string protocolVersion = "2.05";  // "+KPSV: " text; empty: the phone answers an error
    bool ucs2Names = false;                // announce " MU": names travel as UCS2 hexadecimal
    bool kdobj = true;                     // answers "+KDOBJ?"
    long long kdobjValue = 1048576;        // its "+KDOBJ: " value (largest object; 4 means no support)
    bool kdobjUcs2Names = true;            // false: refuses "AT+KDOBJ=2,1,6,..." with "ERROR"
    bool detailErrors = false;             // "+CME ERROR: 100,65505" instead of "+CME ERROR: 65505"

    // Binary protocol.
    BinaryIdent binaryIdent = BinaryIdent::Reply;
    bool binaryImei = true;  // answers the binary IMEI request (code 0xD7)

    // Scenarios.
    std::vector<ErrorRule> errors;
    std::vector<Cutoff> cutoffs;
    int reappearAfterMs = -1;  // after a hang-up cut-off, come back after this delay

    // Line speed: 0 sends and reads as fast as the pseudo-terminal goes; otherwise the
    // phone paces both directions at baud / 10 bytes per second, following its own
    // speed changes ("AT+KIPR=", "AT+IPR=").
    long baud = 0;

    // Objects: a folder with one sub-folder per category (created and filled with the
    // built-in samples when `seedStorage` is set and it has no sub-folder yet), or, when
    // empty, the built-in sample set kept in memory (`samples` false: no objects at all).
    std::string storageDir;
    bool seedStorage = false;
    bool samples = true;
    std::vector<std::string> categories;  // categories the phone announces; empty: all it has
    // A long store: this many made-up JPEG objects ("Picture 0001", ...) added to
    // `generatedCategory` after the others.
    int generatedObjects = 0;
    std::string generatedCategory = "PICTURES";

    // A symbolic link kept pointing at the current device; removed while the phone is gone.
    std::string linkPath;

    // Trace of every line and frame exchanged: "" none, "-" standard error, else a file.
    std::string trace;
    std::function<void(const std::string &line)> traceSink;  // also receives every trace line

    // Called on the serving thread each time the phone comes back (after a hang-up
    // cut-off with `reappearAfterMs`, or Reappear()), with its new device path.
    std::function<void(const std::string &devicePath)> onAppear;
};

// One object in the phone's store. `name` is the phone's name for it (UTF-8); it is
// also the display name of the listing.
struct StoredObject {
    std::string category;  // phone name of its category ("PICTURES", "SOUNDS", ...)
    std::string name;
    std::string typeName;  // phone type name ("JPEG", "WAV", ...)
    int typeId = -1;       // the type table's id, -1 when the type is not in it
    std::string data;
    bool hidden = false;  // listed with field 2 = 1
};

class Simulator {
public:
    explicit Simulator(Options options);
    ~Simulator();  // Stop()
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Opens the store and the pseudo-terminal and starts serving. On failure returns false
    // with a reason in `error`. `DevicePath()` is valid when Start returns true.
    bool Start(std::string *error = nullptr);
    // Stops serving, closes the pseudo-terminal and removes the link. Idempotent.
    void Stop();

    // The slave device the program opens ("/dev/pts/N"); empty while the phone is gone.
    std::string DevicePath() const;
    const std::string &LinkPath() const;
    bool Present() const;

    // The phone disappears: its master side is closed, so the program's reads see end of
    // file, its writes fail with EIO and poll reports POLLHUP; the device node and the link
    // go away. Reappear opens a new pseudo-terminal (a new device path), re-points the link
    // and serves again in the power-on state (store kept).
    bool Disappear();
    bool Reappear(std::string *error = nullptr);

    // Silences the phone (it reads and drops everything) or lets it answer again.
    void SetSilent(bool silent);

    // The phone's current line speed in bit/s ("AT+KIPR=" / "AT+IPR=" change it).
    long Speed() const;

    // Command lines received so far, without the carriage return ("AT+CGSN"); binary
    // requests as "#23" / "#D7".
    std::vector<std::string> ReceivedCommands() const;
    void ClearReceivedCommands();
    // The bytes of each object transfer received whole (+KPSW data, +KDOBJ=2 parts), in
    // order, exactly as they came after "CONNECT".
    std::vector<std::string> ReceivedData() const;
    // Waits until `count` received command lines contain `text`; false at the time-out.
    bool WaitForCommand(const std::string &text, std::chrono::milliseconds timeout, size_t count = 1) const;

    // The store, for tests: what uploads left and what deletions removed.
    std::vector<StoredObject> Objects() const;
    std::optional<StoredObject> FindObject(const std::string &category, const std::string &name) const;
    bool PutObject(const StoredObject &object, std::string *error = nullptr);
    // Removes the first object of that name in the announced categories, as a
    // user deleting it on the phone itself would; false when there is none.
    bool RemoveObject(const std::string &name);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Command line of the `phonesim` program into `options`. Returns false with a message
// in `error` for a bad argument; sets `help` when "--help" was given.
bool ParseCommandLine(const std::vector<std::string> &args, Options &options, bool &help, std::string &error);
std::string UsageText();

}  // namespace phonesim
