/*
 * Simulates the phone's AT command interpreter, byte by byte: Feed routes input through three
 * modes, assembling command lines, collecting binary STX request frames, or taking the counted
 * bytes of an upload. Every answer is queued in out_ as an OutItem that holds bytes with a trace
 * note, or a marker for a cut-off or a speed change. Scenario options act at fixed points:
 * cut-offs fire at the nth matching command or at a byte offset inside a data transfer, and error
 * rules replace a command's answer or the answer after its data. The object commands read and
 * write through the shared ObjectStore. Once a cut-off fires, silent_ stops all further input and
 * echo until PowerOn.
 */
#include "tools/phonesim/PhoneEngine.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "tools/phonesim/Text.h"
#include "tools/phonesim/TypeTable.h"

namespace phonesim {
namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
// Longest command line kept before it is dropped, and the largest byte count an upload may
// announce (64 MiB).
constexpr size_t kMaxLine = 4096;
constexpr long long kMaxUpload = 64LL * 1024 * 1024;

// The phone's 16-bit error numbers (Part of its extended error set).
constexpr long kErrUnsupportedContent = 65501;
constexpr long kErrEmptyStore = 65502;
constexpr long kErrNotFound = 65505;
constexpr long kErrDeletedAlready = 65512;
constexpr long kErrTooBig = 65523;     // download object too big (-13)
constexpr long kErrBadType = 65524;    // download object of a bad type (-12)
constexpr long kErrBadFormat = 65532;  // data in a bad format (-4)

// Accepts an optional sign followed by digits only, so "+5" gives 5, while "", "-", " 5" and "5x"
// are rejected. The 18-character cap keeps any accepted value within long long, so strtoll cannot
// overflow.
bool ParseNumber(const std::string &s, long long &out) {
    if (s.empty() || s.size() > 18)
        return false;
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size())
        return false;
    for (size_t k = i; k < s.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(s[k])))
            return false;
    }
    out = std::strtoll(s.c_str(), nullptr, 10);
    return true;
}

// Label for a cut-off action in trace lines.
const char *ActionName(CutAction a) {
    switch (a) {
    case CutAction::Silence:
        return "silence";
    case CutAction::Stall:
        return "stall";
    case CutAction::HangUp:
        return "hang-up";
    }
    return "?";
}

}  // namespace

// The per-cut-off occurrence counts and fired flags, and the per-rule use counts, are sized to the
// options and never reset by PowerOn, so each cut-off fires at most once in the engine's life.
PhoneEngine::PhoneEngine(const Options &options, ObjectStore &store, Hook trace, Hook command)
    : options_(options),
      store_(store),
      trace_(std::move(trace)),
      command_(std::move(command)),
      cutoffSeen_(options.cutoffs.size(), 0),
      cutoffFired_(options.cutoffs.size(), false),
      ruleUsed_(options.errors.size(), 0) {
    PowerOn();
}

// Returns the session state to its initial values and empties the output queue; the scenario
// counters set up in the constructor are kept. A baud option of zero or less means 115200.
void PhoneEngine::PowerOn() {
    echo_ = options_.echo;
    verbose_ = true;
    cmee_ = 0;
    pin_ = options_.pin;
    speed_ = options_.baud > 0 ? options_.baud : 115200;
    pendingSpeed_ = 0;
    mode_ = Mode::Command;
    line_.clear();
    frame_.clear();
    pendingEcho_.clear();
    armed_.reset();
    incoming_.reset();
    silent_ = false;
    kdobjOpen_ = false;
    kdobjName_.clear();
    kdobjContent_.reset();
    kdobjType_ = -1;
    out_.clear();
}

int PhoneEngine::VersionNumber(const std::string &t) {
    // The integer at the start times 100, plus a two-digit minor part after a '.' in
    // second place ("2.05" gives 205, "2.5" gives 200).
    int v = std::atoi(t.c_str()) * 100;
    // The minor part counts only when exactly two digits follow the '.', ending the text or
    // followed by a space: "2.01 beta" gives 201, "2.051" gives 200, and "10.05" gives 1000
    // because its second character is not '.'.
    if (t.size() >= 4 && t[1] == '.' && std::isdigit(static_cast<unsigned char>(t[2])) &&
        std::isdigit(static_cast<unsigned char>(t[3])) && (t.size() == 4 || t[4] == ' ')) {
        v += std::atoi(t.c_str() + 2);
    }
    return v;
}

// ---------------------------------------------------------------------------
// Input

void PhoneEngine::Feed(const char *data, size_t size) {
    // The mode can change partway through a buffer, so bytes that follow a CONNECT in the same
    // call already go to the upload. In data mode FeedData takes a whole run at once and reports
    // how many bytes it used; the rest is read again in the new mode.
    size_t i = 0;
    while (i < size) {
        // After a cut-off the phone is gone, so the rest of this buffer and every later one is
        // dropped.
        if (silent_)
            break;
        if (mode_ == Mode::Data) {
            i += FeedData(data + i, size - i);
            continue;
        }
        char c = data[i++];
        if (mode_ == Mode::Frame) {
            FeedFrameByte(c);
        } else {
            FeedCommandByte(c);
        }
    }
    FlushEcho();
}

void PhoneEngine::FeedCommandByte(char c) {
    // STX opens a binary frame only at the start of a line and only when one of the binary
    // requests is enabled; otherwise it is treated as line noise.
    bool binary = options_.binaryIdent != BinaryIdent::Ignore || options_.binaryImei;
    if (c == kStx && line_.empty() && binary) {
        FlushEcho();
        frame_.assign(1, c);
        mode_ = Mode::Frame;
        return;
    }
    if (c == '\0')
        return;  // line filler, ignored (the binary IMEI request ends with one)
    // Echo is collected before any filtering, so CR, LF, backspace and noise before the "A" are
    // echoed as well.
    if (echo_)
        pendingEcho_.push_back(c);
    if (c == '\r') {
        std::string line;
        // Swapping leaves line_ empty for the next line before ExecuteLine runs, even when the
        // line it handles queues answers or changes mode.
        line.swap(line_);
        if (!line.empty())
            ExecuteLine(line);
        return;
    }
    if (c == '\n')
        return;
    if (c == '\b') {
        if (!line_.empty())
            line_.pop_back();
        return;
    }
    // A command starts at its "A"; whatever comes before it is line noise.
    if (line_.empty() && c != 'A' && c != 'a')
        return;
    // After the drop line_ is empty again, so the rest of the overlong line is skipped as noise
    // until the next "A".
    if (line_.size() >= kMaxLine) {
        line_.clear();  // an endless line is dropped, as a modem's buffer would overflow
        return;
    }
    line_.push_back(c);
}

// The header is checked one byte at a time as it arrives, so a wrong byte ends the frame at once.
// That byte and the frame so far are traced as noise and not fed again. A length from 4 to 252
// guarantees a command byte at index 5.
void PhoneEngine::FeedFrameByte(char c) {
    frame_.push_back(c);
    size_t n = frame_.size();
    auto at = [this](size_t k) { return static_cast<unsigned char>(frame_[k]); };
    // Request frame: STX, L, D2 05 00, L - 3 data bytes, checksum, ETX.
    bool headerOk = (n < 2 || (at(1) >= 4 && at(1) <= 252)) && (n < 3 || at(2) == 0xD2) &&
                    (n < 4 || at(3) == 0x05) && (n < 5 || at(4) == 0x00);
    if (!headerOk) {
        trace_("<- noise " + text::HexBytes(frame_));
        frame_.clear();
        mode_ = Mode::Command;
        return;
    }
    // The frame is complete at L + 4 bytes: STX, L, the L bytes counted by L, the checksum and
    // ETX.
    if (n >= 2 && n == static_cast<size_t>(at(1)) + 4) {
        HandleFrame();
        frame_.clear();
        mode_ = Mode::Command;
    }
}

// The checksum is the XOR of STX, L and the L counted bytes (indices 0 to len + 1); it must equal
// the byte at len + 2, and ETX must follow. The command byte is the first one after D2 05 00,
// named like "#23" so command hooks and cut-offs can match it like a text command.
void PhoneEngine::HandleFrame() {
    size_t len = static_cast<unsigned char>(frame_[1]);
    unsigned char sum = 0;
    for (size_t k = 0; k < len + 2; ++k)
        sum ^= static_cast<unsigned char>(frame_[k]);
    bool intact = sum == static_cast<unsigned char>(frame_[len + 2]) && frame_[len + 3] == kEtx;
    trace_("<- frame " + text::HexBytes(frame_) + (intact ? "" : " (damaged, ignored)"));
    if (!intact)
        return;
    unsigned code = static_cast<unsigned char>(frame_[5]);
    char name[8];
    std::snprintf(name, sizeof name, "#%02X", code);
    command_(name);
    if (CheckCutoffs(name))
        return;
    if (code == 0x23) {
        if (options_.binaryIdent == BinaryIdent::Reply) {
            // Data is "5", the model, NUL, the version and NUL, cut to 252 bytes so that 3 plus
            // its size still fits in the one-byte length of ReplyFrame.
            std::string data = "5" + options_.model;
            data.push_back('\0');
            data += options_.version;
            data.push_back('\0');
            if (data.size() > 252)
                data.resize(252);
            ReplyFrame(data);
        } else if (options_.binaryIdent == BinaryIdent::DataFrame) {
            // STX, a free byte, N (big-endian), 0x80, body, a checksum that zeroes the XOR.
            std::string body = "BOOT";
            // The count field is the body length plus two: 6 for "BOOT". The checksum byte is the
            // XOR of everything before it, and no ETX follows.
            size_t count = body.size() + 2;
            std::string f;
            f.push_back(kStx);
            f.push_back(0x00);
            f.push_back(static_cast<char>(count >> 8));
            f.push_back(static_cast<char>(count & 0xFF));
            f.push_back(static_cast<char>(0x80));
            f += body;
            unsigned char x = 0;
            for (char b : f)
                x ^= static_cast<unsigned char>(b);
            f.push_back(static_cast<char>(x));
            Push(f, "-> data frame " + text::HexBytes(f));
        }
    } else if (code == 0xD7 && options_.binaryImei) {
        // Fifteen digits, two per byte (first in the high nibble), the last alone.
        std::string data(1, static_cast<char>(0xD7));
        std::string imei = options_.imei;
        // The IMEI is padded with '0' or cut to 15 characters, and each digit is reduced to its
        // low nibble: "123456789012345" packs as 12 34 56 78 90 12 34 and then 05, after the
        // leading D7.
        imei.resize(15, '0');
        auto digit = [&imei](size_t k) { return static_cast<unsigned>(imei[k] - '0') & 0x0F; };
        for (size_t k = 0; k < 7; ++k)
            data.push_back(static_cast<char>(digit(2 * k) * 16 + digit(2 * k + 1)));
        data.push_back(static_cast<char>(digit(14)));
        ReplyFrame(data);
    }
}

// Builds a reply in the request's layout with 01 in place of 00 after D2 05. The length counts
// those three bytes plus the data, and the checksum is the XOR of every byte before it, followed
// by ETX.
void PhoneEngine::ReplyFrame(const std::string &data) {
    std::string f;
    f.push_back(kStx);
    f.push_back(static_cast<char>(3 + data.size()));
    f.push_back(static_cast<char>(0xD2));
    f.push_back(0x05);
    f.push_back(0x01);
    f += data;
    unsigned char x = 0;
    for (char b : f)
        x ^= static_cast<unsigned char>(b);
    f.push_back(static_cast<char>(x));
    f.push_back(kEtx);
    Push(f, "-> frame " + text::HexBytes(f));
}

size_t PhoneEngine::FeedData(const char *data, size_t size) {
    Incoming &in = *incoming_;
    // Takes no more than the upload still needs, so bytes after its end stay in the buffer for
    // command mode; an armed cut-off lowers the limit to its offset, never below zero. Example:
    // 100 expected, cut at 40, 60 arriving: 40 are taken and the cut fires.
    long long want = in.expected - static_cast<long long>(in.bytes.size());
    long long take = static_cast<long long>(size) < want ? static_cast<long long>(size) : want;
    if (in.cut) {
        long long room = in.cut->atByte - static_cast<long long>(in.bytes.size());
        if (room < take)
            take = room < 0 ? 0 : room;
    }
    in.bytes.append(data, static_cast<size_t>(take));
    if (in.cut && static_cast<long long>(in.bytes.size()) >= in.cut->atByte) {
        trace_("<- data (" + std::to_string(in.bytes.size()) + " of " + std::to_string(in.expected) +
               " bytes)");
        // The action is copied before incoming_ is reset, because `in` refers into it.
        CutAction action = in.cut->action;
        incoming_.reset();
        mode_ = Mode::Command;
        Fire(action, "during the data");
        return size;  // the rest is lost with the phone
    }
    // The data hook sees the bytes before the finishing step stores them, and incoming_ is reset
    // only afterwards because both finishing methods read it.
    if (static_cast<long long>(in.bytes.size()) == in.expected) {
        trace_("<- data (" + std::to_string(in.bytes.size()) + " bytes)");
        if (dataHook_)
            dataHook_(in.bytes);
        mode_ = Mode::Command;
        if (in.kdobj) {
            FinishKdobj();
        } else {
            FinishKpsw();
        }
        incoming_.reset();
    }
    return static_cast<size_t>(take);
}

void PhoneEngine::FlushEcho() {
    // A silenced phone echoes nothing, not even what was collected before the cut-off.
    if (silent_)
        pendingEcho_.clear();
    if (pendingEcho_.empty())
        return;
    std::string e;
    e.swap(pendingEcho_);
    Push(e, "-> echo " + text::Escape(e));
}

// ---------------------------------------------------------------------------
// Scenario points

bool PhoneEngine::CheckCutoffs(const std::string &command) {
    // Matches each unfired cut-off by case-insensitive prefix and counts its occurrences; with
    // occurrence 3 it triggers on the third matching command. A negative byte offset fires at once
    // and reports true so the command is not executed. Any other offset arms the cut for the next
    // data transfer of this line, and a later matching cut-off replaces an earlier arming.
    for (size_t i = 0; i < options_.cutoffs.size(); ++i) {
        const Cutoff &c = options_.cutoffs[i];
        if (cutoffFired_[i] || !text::StartsWithNoCase(command, c.command))
            continue;
        if (++cutoffSeen_[i] < c.occurrence)
            continue;
        cutoffFired_[i] = true;
        if (c.atByte < 0) {
            Fire(c.action, "at " + c.command);
            return true;
        }
        armed_ = Armed{c.atByte, c.action};
    }
    return false;
}

// Returns the reply of the first rule matching the command for the chosen phase (instead of the
// command, or after its data), counting each use. A times value of zero or less never runs out,
// and an empty reply means no answer at all.
std::optional<std::string> PhoneEngine::MatchRule(const std::string &command, bool afterData) {
    for (size_t i = 0; i < options_.errors.size(); ++i) {
        const ErrorRule &r = options_.errors[i];
        if (r.afterData != afterData || !text::StartsWithNoCase(command, r.command))
            continue;
        if (r.times > 0 && ruleUsed_[i] >= r.times)
            continue;
        ++ruleUsed_[i];
        trace_("** error rule for " + r.command + ": " + (r.reply.empty() ? "no answer" : r.reply));
        return r.reply;
    }
    return std::nullopt;
}

// Silences the phone for good and queues the action as a marker after everything already queued.
void PhoneEngine::Fire(CutAction action, const std::string &why) {
    trace_(std::string("** cut-off ") + why + ": " + ActionName(action));
    silent_ = true;
    OutItem item;
    item.marker = action == CutAction::Silence ? Marker::Silence
                  : action == CutAction::Stall ? Marker::Stall
                                               : Marker::HangUp;
    out_.push_back(std::move(item));
}

// ---------------------------------------------------------------------------
// Answers

void PhoneEngine::Push(std::string bytes, std::string note) {
    OutItem item;
    item.bytes = std::move(bytes);
    item.note = std::move(note);
    out_.push_back(std::move(item));
}

// Info and Final frame a line the same way; without verbose mode there is no leading CR LF.
void PhoneEngine::Info(const std::string &t) { Push(verbose_ ? "\r\n" + t + "\r\n" : t + "\r\n"); }

void PhoneEngine::Final(const std::string &t) { Push(verbose_ ? "\r\n" + t + "\r\n" : t + "\r\n"); }

void PhoneEngine::Ok() { Push(verbose_ ? "\r\nOK\r\n" : "0\r"); }

void PhoneEngine::Error() { Push(verbose_ ? "\r\nERROR\r\n" : "4\r"); }

// With +CMEE off, every error is a plain ERROR. Otherwise the number is shown, and with
// detailErrors one of the extended numbers above 65000 comes after 100: 65505 gives "+CME ERROR:
// 100,65505". +CMEE values 1 and 2 answer alike.
void PhoneEngine::CmeError(long code) {
    if (cmee_ == 0) {
        Error();
        return;
    }
    if (code > 65000 && options_.detailErrors) {
        Final("+CME ERROR: 100," + std::to_string(code));
    } else {
        Final("+CME ERROR: " + std::to_string(code));
    }
}

void PhoneEngine::Connect() { Push(verbose_ ? "\r\nCONNECT\r\n" : "1\r"); }

void PhoneEngine::NoCarrier() { Push(verbose_ ? "\r\nNO CARRIER\r\n" : "3\r"); }

// Consumes any armed cut-off. An offset within the payload sends only that many bytes and fires:
// payload 500, offset 200 sends 200 bytes, and offset 0 sends nothing. An offset beyond the
// payload cuts the closing sequence instead: offset 505 sends the payload and 5 of the 14 bytes of
// the verbose NO CARRIER. An offset at or past the end of both never fires. Returns true when the
// cut fired.
bool PhoneEngine::SendData(const std::string &payload, const std::optional<std::string> &closing) {
    std::optional<Armed> cut;
    cut.swap(armed_);
    bool cutHere = cut && cut->atByte <= static_cast<long long>(payload.size());
    size_t n = cutHere ? static_cast<size_t>(cut->atByte) : payload.size();
    if (n > 0) {
        Push(cutHere ? payload.substr(0, n) : payload,
             "-> data (" + std::to_string(n) +
                 (cutHere ? " of " + std::to_string(payload.size()) : std::string()) + " bytes)");
        out_.back().data = true;
    }
    if (cutHere) {
        Fire(cut->action, "during the data");
        return true;
    }
    // A given closing replaces the NO CARRIER; an empty one sends nothing after the data.
    std::string close = closing ? *closing : verbose_ ? "\r\nNO CARRIER\r\n" : "3\r";
    // A cut-off armed beyond the data falls inside the closing sequence.
    if (cut && cut->atByte < static_cast<long long>(payload.size() + close.size())) {
        size_t k = static_cast<size_t>(cut->atByte) - payload.size();
        Push(close.substr(0, k),
             "-> closing (" + std::to_string(k) + " of " + std::to_string(close.size()) + " bytes)");
        out_.back().data = true;
        Fire(cut->action, "inside the closing sequence");
        return true;
    }
    if (close.empty())
        return false;
    Push(close);
    out_.back().data = true;
    return false;
}

// Called when the program discards an upload halfway: the partial bytes are dropped and the phone
// answers NO CARRIER. It does nothing outside data mode or after a cut-off.
void PhoneEngine::ProgramPurgedOutput() {
    if (mode_ != Mode::Data || silent_)
        return;
    trace_("** the program abandoned its data after " + std::to_string(incoming_->bytes.size()) + " of " +
           std::to_string(incoming_->expected) + " bytes");
    incoming_.reset();
    mode_ = Mode::Command;
    NoCarrier();
}

void PhoneEngine::AbandonedSending() {
    if (silent_)
        return;
    NoCarrier();
}

// The cut-off armed by this line moves into the upload, so its offset counts upload bytes. CONNECT
// is queued before data mode starts, and a cut at offset 0 fires right after it, before any byte
// is taken.
void PhoneEngine::StartIncoming(Incoming incoming) {
    incoming.cut.swap(armed_);
    Connect();
    incoming_ = std::move(incoming);
    mode_ = Mode::Data;
    if (incoming_->cut && incoming_->cut->atByte == 0) {
        CutAction action = incoming_->cut->action;
        incoming_.reset();
        mode_ = Mode::Command;
        Fire(action, "before the data");
    }
}

// ---------------------------------------------------------------------------
// Command lines

void PhoneEngine::ExecuteLine(const std::string &line) {
    // Flushing first keeps the echo of the line ahead of its answers. FeedCommandByte only starts
    // lines at an "A", so checking the second character for "T" is enough.
    FlushEcho();
    trace_("<- " + text::Escape(line + "\r"));
    command_(line);
    if (line.size() < 2 || (line[1] != 'T' && line[1] != 't'))
        return;  // not a command

    // Commands after the first go without "AT", separated by ';' outside quotes.
    std::vector<std::string> segments(1);
    bool quoted = false;
    for (size_t i = 2; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted) {
            segments.emplace_back();
        } else {
            segments.back().push_back(c);
        }
    }
    // Cuts armed and speeds requested on an earlier line never carry over into this one.
    armed_.reset();
    pendingSpeed_ = 0;
    // The line ends at the first segment that fails or gives its own final answer (data commands
    // and error rules). Later segments do not run, and OK is added only when every segment
    // succeeded.
    bool completed = true;
    for (std::string &s : segments) {
        while (!s.empty() && s.front() == ' ')
            s.erase(0, 1);
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        if (!ExecuteSegment(s)) {
            completed = false;
            break;
        }
    }
    if (completed && !silent_)
        Ok();
    // A cut-off armed by this line but not used by a data transfer is discarded here.
    armed_.reset();
    // The speed marker is queued after the OK, so the answer still goes out at the old speed.
    if (pendingSpeed_ != 0 && !silent_) {
        // The phone answers at its old speed and then switches.
        speed_ = pendingSpeed_;
        OutItem item;
        item.marker = Marker::Speed;
        item.arg = pendingSpeed_;
        out_.push_back(std::move(item));
    }
    pendingSpeed_ = 0;
}

// Cut-offs are checked before error rules, and a matching rule's reply becomes the final answer
// instead of running the command.
bool PhoneEngine::ExecuteSegment(const std::string &segment) {
    if (segment.empty())
        return true;
    if (CheckCutoffs(segment))
        return false;
    if (auto reply = MatchRule(segment, false)) {
        if (!reply->empty())
            Final(*reply);
        return false;
    }
    if (segment[0] == '+')
        return ExecuteExtended(segment);
    return ExecuteBasic(segment);
}

// Walks a run of basic commands, each a letter (or & and a letter) with up to six digits: "E0V0"
// turns echo off, then verbose off. An unknown command answers ERROR and ends the line, and a '+'
// hands the rest to ExecuteExtended.
bool PhoneEngine::ExecuteBasic(const std::string &s) {
    size_t i = 0;
    while (i < s.size()) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
        if (c == '+')
            return ExecuteExtended(s.substr(i));
        if (c == ' ') {
            ++i;
            continue;
        }
        std::string name(1, c);
        ++i;
        if (c == '&' && i < s.size())
            name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(s[i++]))));
        std::string digits;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && digits.size() < 6)
            digits.push_back(s[i++]);
        int v = digits.empty() ? 0 : std::atoi(digits.c_str());
        if (name == "E") {
            echo_ = v != 0;
        } else if (name == "V") {
            verbose_ = v != 0;
        } else if (name == "Z" || name == "&F") {
            echo_ = options_.echo;
            verbose_ = true;
            cmee_ = 0;
        } else if (name == "I") {
            Info(options_.manufacturer + " " + options_.model);
        } else if (name == "Q" || name == "X" || name == "&K" || name == "&C" || name == "&D" ||
                   name == "&W") {
            // Accepted without effect: the line is what the simulator makes of it.
        } else {
            Error();
            return false;
        }
    }
    return true;
}

// Splits a set argument list at commas. A quoted argument runs to the next quote with no escaping,
// and an unquoted one runs to the next comma with trailing spaces trimmed. Example: "ab", 12 gives
// the quoted ab and the unquoted 12, and "1," gives a second, empty argument. An unclosed quote or
// anything but a comma after an argument fails.
std::optional<std::vector<PhoneEngine::Arg>> PhoneEngine::ParseArgs(const std::string &s) {
    std::vector<Arg> args;
    size_t i = 0;
    if (s.empty())
        return args;
    while (true) {
        while (i < s.size() && s[i] == ' ')
            ++i;
        Arg a;
        if (i < s.size() && s[i] == '"') {
            size_t end = s.find('"', i + 1);
            if (end == std::string::npos)
                return std::nullopt;
            a.quoted = true;
            a.text = s.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            size_t end = s.find(',', i);
            if (end == std::string::npos)
                end = s.size();
            a.text = s.substr(i, end - i);
            while (!a.text.empty() && a.text.back() == ' ')
                a.text.pop_back();
            i = end;
        }
        args.push_back(std::move(a));
        while (i < s.size() && s[i] == ' ')
            ++i;
        if (i == s.size())
            return args;
        if (s[i] != ',')
            return std::nullopt;
        ++i;
    }
}

// The name is the '+' and its alphanumerics. The rest selects the form: "?" read, "=?" test, "="
// and arguments set, nothing action; anything else, such as "+CGMI x", is an ERROR. Unknown names
// are errors too, and a known name in a form it does not handle falls through to ERROR at the end,
// as "+CGMI?" does.
bool PhoneEngine::ExecuteExtended(const std::string &segment) {
    size_t p = 1;
    while (p < segment.size() && std::isalnum(static_cast<unsigned char>(segment[p])))
        ++p;
    const std::string name = text::Upper(segment.substr(0, p));
    const std::string rest = segment.substr(p);
    const bool read = rest == "?";
    const bool test = rest == "=?";
    const bool set = !test && !rest.empty() && rest[0] == '=';
    const bool action = rest.empty();
    if (!read && !test && !set && !action) {
        Error();
        return false;
    }
    std::vector<Arg> args;
    if (set) {
        auto parsed = ParseArgs(rest.substr(1));
        if (!parsed) {
            Error();
            return false;
        }
        args = std::move(*parsed);
    }

    static const char *const kKnown[] = {
        "+CGMI", "+CGMR", "+CGMM", "+CGSN", "+GMI",  "+GMR",  "+GMM",  "+GSN",  "+CIMI", "+CPIN",   "+CMEE",
        "+CSCS", "+IFC",  "+KIPR", "+IPR",  "+KPSV", "+KPSL", "+KPSR", "+KPSW", "+KPSD", "+KPSCAP", "+KDOBJ"};
    bool known = false;
    for (const char *k : kKnown)
        known = known || name == k;
    if (!known) {
        Error();
        return false;
    }
    // The test form is accepted with no information for every known command except +KPSL, which
    // lists the categories.
    if (test && name != "+KPSL")
        return true;

    if (action && (name == "+CGMI" || name == "+GMI"))
        return Identity("+CGMI", options_.manufacturer);
    if (action && (name == "+CGMR" || name == "+GMR"))
        return Identity("+CGMR", options_.version);
    if (action && (name == "+CGMM" || name == "+GMM"))
        return Identity("+CGMM", options_.model);
    if (action && (name == "+CGSN" || name == "+GSN"))
        return Identity("+CGSN", options_.imei);
    if (action && name == "+CIMI")
        return Imsi();
    if (name == "+CPIN" && (read || set))
        return Pin(read, args);
    if (name == "+CMEE" && set) {
        long long v = 0;
        if (args.size() != 1 || !ParseNumber(args[0].text, v) || v < 0 || v > 2) {
            Error();
            return false;
        }
        cmee_ = static_cast<int>(v);
        return true;
    }
    if (name == "+CMEE" && read) {
        Info("+CMEE: " + std::to_string(cmee_));
        return true;
    }
    if (name == "+CSCS" && (set || read)) {
        if (read)
            Info("+CSCS: \"UCS2\"");
        return true;
    }
    if (name == "+IFC" && (set || read)) {
        if (read)
            Info("+IFC: 2,2");
        return true;
    }
    // The speed commands get the raw text after '=', so "9600,1" fails as a number.
    if ((name == "+KIPR" || name == "+IPR") && (set || read))
        return SpeedChange(name, set ? rest.substr(1) : "", read);
    if (name == "+KPSV" && (action || read))
        return Kpsv();
    if (name == "+KPSL" && test)
        return KpslTest();
    if (name == "+KPSL" && set)
        return Kpsl(args);
    if (name == "+KPSR" && set)
        return Kpsr(segment, args);
    if (name == "+KPSW" && set)
        return Kpsw(segment, args);
    if (name == "+KPSD" && set)
        return Kpsd(args);
    if (name == "+KPSCAP" && set)
        return Kpscap(args);
    if (name == "+KDOBJ" && (set || read))
        return Kdobj(segment, read, args);
    Error();
    return false;
}

// ---------------------------------------------------------------------------
// Identity, SIM, speed

bool PhoneEngine::Identity(const char *prefix, const std::string &value) {
    // identityPrefixes decides whether the value is preceded by the command name, as in "+CGMI:
    // value".
    Info(options_.identityPrefixes ? std::string(prefix) + ": " + value : value);
    return true;
}

// With no SIM or a busy SIM, every +CPIN form fails with that state's error. Read reports the lock
// state. Any code given unlocks a locked state (SIM PUK included), while entering one when ready
// or with no argument fails with error 3.
bool PhoneEngine::Pin(bool read, const std::vector<Arg> &args) {
    if (pin_ == PinState::NoSim) {
        CmeError(10);
        return false;
    }
    if (pin_ == PinState::SimBusy) {
        CmeError(14);
        return false;
    }
    if (read) {
        switch (pin_) {
        case PinState::Ready:
            Info("+CPIN: READY");
            break;
        case PinState::SimPin:
            Info("+CPIN: SIM PIN");
            break;
        case PinState::SimPuk:
            Info("+CPIN: SIM PUK");
            break;
        case PinState::PhSimPin:
            Info("+CPIN: PH-SIM PIN");
            break;
        case PinState::PhNetPin:
            Info("+CPIN: PH-NET PIN");
            break;
        default:
            break;
        }
        return true;
    }
    // Entering a code: any code unlocks the simulated SIM.
    if (pin_ == PinState::Ready || args.empty()) {
        CmeError(3);
        return false;
    }
    pin_ = PinState::Ready;
    return true;
}

// Only an unlocked SIM reports the IMSI; each other state answers with its own error number.
bool PhoneEngine::Imsi() {
    long code = 0;
    switch (pin_) {
    case PinState::Ready:
        return Identity("+CIMI", options_.imsi);
    case PinState::NoSim:
        code = 10;
        break;
    case PinState::SimBusy:
        code = 14;
        break;
    case PinState::SimPuk:
        code = 12;
        break;
    case PinState::PhSimPin:
        code = 5;
        break;
    case PinState::PhNetPin:
        code = 40;
        break;
    case PinState::SimPin:
        code = 11;
        break;
    }
    CmeError(code);
    return false;
}

// Read reports the current speed, not a pending one. A set value must be one of the listed rates;
// 0 is accepted and keeps the speed. A change only takes effect after the line's OK, through
// pendingSpeed_: AT+IPR=9600 answers OK at the old speed, then queues a 9600 speed marker.
bool PhoneEngine::SpeedChange(const std::string &name, const std::string &args, bool read) {
    if (read) {
        Info(name + ": " + std::to_string(speed_));
        return true;
    }
    static const long kRates[] = {0,     1200,  2400,  4800,   9600,   14400, 19200,
                                  28800, 38400, 57600, 115200, 230400, 460800};
    long long rate = -1;
    bool valid = ParseNumber(args, rate);
    bool listed = false;
    for (long r : kRates)
        listed = listed || r == rate;
    if (!valid || !listed) {
        Error();
        return false;
    }
    if (rate != 0)
        pendingSpeed_ = static_cast<long>(rate);  // 0: stays at the speed it has
    return true;
}

// ---------------------------------------------------------------------------
// Object protocol

std::string PhoneEngine::EncodeName(const std::string &name) const {
    // Names travel as hex UCS-2 when ucs2Names is set, otherwise as Latin-1. A name that cannot be
    // decoded is treated by callers like a missing one.
    return options_.ucs2Names ? text::HexUcs2(name) : text::Utf8ToLatin1(name);
}

std::optional<std::string> PhoneEngine::DecodeName(const std::string &wire) const {
    if (options_.ucs2Names)
        return text::FromHexUcs2(wire);
    return text::Latin1ToUtf8(wire);
}

bool PhoneEngine::Kpsv() {
    if (options_.protocolVersion.empty()) {
        CmeError(4);
        return false;
    }
    // " MU" is appended when names travel as UCS-2.
    Info("+KPSV: " + options_.protocolVersion + (options_.ucs2Names ? " MU" : ""));
    return true;
}

bool PhoneEngine::KpslTest() {
    std::string list;
    for (const std::string &c : store_.Categories()) {
        if (!list.empty())
            list += ",";
        list += "\"" + EncodeName(c) + "\"";
    }
    Info("+KPSL: (" + list + ")");
    return true;
}

// Fields in order: the encoded name, 1 when hidden or 0, the data size, an empty field, the
// encoded type name, two empty fields, and the name as hex UCS-2 whatever the name encoding.
std::string PhoneEngine::ListingLine(const StoredObject &o) const {
    return "+KPSL: \"" + EncodeName(o.name) + "\"," + (o.hidden ? "1" : "0") + "," +
           std::to_string(o.data.size()) + ",\"\",\"" + EncodeName(o.typeName) + "\",\"\",\"\",\"" +
           text::HexUcs2(o.name) + "\"";
}

// Arguments after the quoted category are ignored. A category the store does not announce answers
// error 4; one without objects answers the empty-store error instead of an empty listing.
bool PhoneEngine::Kpsl(const std::vector<Arg> &args) {
    if (args.empty() || !args[0].quoted) {
        Error();
        return false;
    }
    auto category = DecodeName(args[0].text);
    if (!category || !store_.HasCategory(*category)) {
        CmeError(4);
        return false;
    }
    std::vector<StoredObject> objects = store_.List(*category);
    if (objects.empty()) {
        CmeError(kErrEmptyStore);
        return false;
    }
    for (const StoredObject &o : objects)
        Info(ListingLine(o));
    return true;
}

std::string PhoneEngine::FramedObject(const StoredObject &o) const {
    // Length of the rest, format mark, then blocks (16-bit type, 16-bit kind, 32-bit
    // length, bytes): the name in UTF-16 and, last, the content.
    std::string name = text::Utf16LeBytes(o.name);
    // Total size: 8 bytes of length and format mark, then two blocks with 8-byte headers. A
    // one-character name (2 UTF-16 bytes) and 3 content bytes give 29, and the leading field holds
    // 25, the bytes after itself. The name block has type 0 and kind 0; the content block has the
    // type id (a negative one is written as 0) and kind 1.
    uint32_t total = static_cast<uint32_t>(8 + 8 + name.size() + 8 + o.data.size());
    std::string f;
    text::PutLe32(f, total - 4);
    text::PutLe32(f, 65537);
    text::PutLe16(f, 0);
    text::PutLe16(f, 0);
    text::PutLe32(f, static_cast<uint32_t>(name.size()));
    f += name;
    text::PutLe16(f, static_cast<uint16_t>(o.typeId < 0 ? 0 : o.typeId));
    text::PutLe16(f, 1);
    text::PutLe32(f, static_cast<uint32_t>(o.data.size()));
    f += o.data;
    return f;
}

// Takes exactly one quoted name, looked up across the announced categories. The size line and
// CONNECT come first, then the payload and the closing sequence; returning false keeps the line
// from adding OK, since the closing ends the answer. The after-data rule is counted before
// sending, even when a cut-off stops the transfer.
bool PhoneEngine::Kpsr(const std::string &command, const std::vector<Arg> &args) {
    if (args.size() != 1 || !args[0].quoted) {
        Error();
        return false;
    }
    auto name = DecodeName(args[0].text);
    std::optional<StoredObject> o = name ? store_.Find(*name) : std::nullopt;
    if (!o) {
        CmeError(kErrNotFound);
        return false;
    }
    // vCards and vCalendar entries travel plain; other objects framed from version 2.01.
    bool framed = VersionNumber(options_.protocolVersion) >= 201 && !IsFormatCategory(o->category);
    std::string payload = framed ? FramedObject(*o) : o->data;
    Info("+KPSR: " + std::to_string(payload.size()));
    Connect();
    // An after-data rule replaces the closing sequence (an empty reply: none at all).
    std::optional<std::string> closing;
    if (auto reply = MatchRule(command, true))
        closing = reply->empty() ? "" : "\r\n" + *reply + "\r\n";
    SendData(payload, closing);
    return false;
}

// An unknown category, and one with an empty capability block, both answer error 4. The block is
// followed by the default closing sequence.
bool PhoneEngine::Kpscap(const std::vector<Arg> &args) {
    if (args.size() != 1 || !args[0].quoted) {
        Error();
        return false;
    }
    auto category = DecodeName(args[0].text);
    std::string block =
        category && store_.HasCategory(*category) ? CapabilityBlock(*category) : std::string();
    if (block.empty()) {
        CmeError(4);
        return false;
    }
    Info("+KPSCAP: " + std::to_string(block.size()));
    Connect();
    SendData(block);
    return false;
}

bool PhoneEngine::Kpsd(const std::vector<Arg> &args) {
    if (args.size() != 1 || !args[0].quoted) {
        Error();
        return false;
    }
    auto name = DecodeName(args[0].text);
    // A failed removal answers the same error whether the object was deleted before or never
    // existed.
    if (!name || !store_.Remove(*name)) {
        CmeError(kErrDeletedAlready);
        return false;
    }
    trace_("** deleted " + *name);
    return true;
}

// Returns the first free "<type> <n>" in the category, counting from 1: with "Note 1" taken it
// gives "Note 2".
std::string PhoneEngine::NewName(const std::string &category, const std::string &typeName) const {
    for (int n = 1;; ++n) {
        std::string name = typeName + " " + std::to_string(n);
        if (!store_.Find(category, name))
            return name;
    }
}

// Takes a quoted type name and a byte count from 1 to kMaxUpload. The type must be known and filed
// under a category on this phone. The command then waits for its data, so FinishKpsw gives its
// answer.
bool PhoneEngine::Kpsw(const std::string &command, const std::vector<Arg> &args) {
    long long total = 0;
    if (args.size() != 2 || !args[0].quoted || !ParseNumber(args[1].text, total) || total <= 0 ||
        total > kMaxUpload) {
        Error();
        return false;
    }
    auto typeName = DecodeName(args[0].text);
    const TypeRow *row = typeName ? FindTypeByName(*typeName) : nullptr;
    if (!row || store_.CategoryForType(row->typeName).empty()) {
        CmeError(kErrUnsupportedContent);
        return false;
    }
    Incoming in;
    in.command = command;
    in.typeName = row->typeName;
    in.typeId = row->id;
    in.expected = total;
    StartIncoming(std::move(in));
    return false;
}

// NO CARRIER ends the data phase first. An after-data rule then replaces the whole outcome and
// nothing is stored.
void PhoneEngine::FinishKpsw() {
    const Incoming &in = *incoming_;
    NoCarrier();
    if (auto reply = MatchRule(in.command, true)) {
        if (!reply->empty())
            Final(*reply);
        return;
    }
    std::string name;
    std::string content;
    if (VersionNumber(options_.protocolVersion) >= 201) {
        const std::string &b = in.bytes;
        // From version 2.01 the data must be framed like FramedObject's output: a leading size
        // that equals the rest, the format mark, then blocks of an 8-byte header and its bytes.
        // Only the kind field is read; kind 0 is the name and kind 1 the content, and a later
        // block of a kind replaces an earlier one.
        bool ok = b.size() >= 8 && text::GetLe32(b, 0) == b.size() - 4 && text::GetLe32(b, 4) == 65537;
        bool haveContent = false;
        size_t pos = 8;
        while (ok && pos < b.size()) {
            if (b.size() - pos < 8) {
                ok = false;
                break;
            }
            uint16_t kind = text::GetLe16(b, pos + 2);
            uint32_t len = text::GetLe32(b, pos + 4);
            pos += 8;
            // Comparing with the remaining size instead of adding pos and len keeps the check free
            // of overflow.
            if (len > b.size() - pos) {
                ok = false;
                break;
            }
            if (kind == 0)
                name = text::FromUtf16LeBytes(b.substr(pos, len));
            if (kind == 1) {
                content = b.substr(pos, len);
                haveContent = true;
            }
            pos += len;
        }
        if (!ok || !haveContent) {
            trace_("** the written data are not in the framed form");
            CmeError(kErrBadFormat);
            return;
        }
    } else {
        content = in.bytes;
    }
    StoredObject o;
    o.category = store_.CategoryForType(in.typeName);
    // Without a name block the object gets the first free name for its type.
    o.name = name.empty() ? NewName(o.category, in.typeName) : name;
    o.typeName = in.typeName;
    o.typeId = in.typeId;
    o.data = std::move(content);
    std::string error;
    if (!store_.Put(o, error)) {
        trace_("** " + error);
        CmeError(kErrUnsupportedContent);
        return;
    }
    trace_("** stored " + o.category + "/" + o.name + " (" + std::to_string(o.data.size()) + " bytes)");
    Info("+KPSW: \"" + EncodeName(o.name) + "\"");
    Ok();
}

// Read reports kdobjValue. Set takes unquoted numbers only: 1,1 opens a session and discards
// anything collected; 1,0 closes it and stores the content if any was sent;
// 2,1,selector,type,length announces a part of that many bytes. Sending a part or closing without
// an open session answers error 3.
bool PhoneEngine::Kdobj(const std::string &command, bool read, const std::vector<Arg> &args) {
    if (!options_.kdobj) {
        CmeError(4);
        return false;
    }
    if (read) {
        Info("+KDOBJ: " + std::to_string(options_.kdobjValue));
        return true;
    }
    std::vector<long long> n;
    for (const Arg &a : args) {
        long long v = 0;
        if (a.quoted || !ParseNumber(a.text, v)) {
            Error();
            return false;
        }
        n.push_back(v);
    }
    if (n.size() == 2 && n[0] == 1 && n[1] == 1) {
        kdobjOpen_ = true;
        kdobjName_.clear();
        kdobjContent_.reset();
        kdobjType_ = -1;
        return true;
    }
    if (n.size() == 2 && n[0] == 1 && n[1] == 0) {
        if (!kdobjOpen_) {
            CmeError(3);
            return false;
        }
        kdobjOpen_ = false;
        if (kdobjContent_) {
            // The type id was checked when its content part was announced, so a row is found here.
            const TypeRow *row = FindTypeById(kdobjType_);
            StoredObject o;
            o.typeName = row ? row->typeName : "";
            o.typeId = kdobjType_;
            o.category = store_.CategoryForType(o.typeName);
            o.name = kdobjName_.empty() ? NewName(o.category, o.typeName) : kdobjName_;
            o.data = std::move(*kdobjContent_);
            kdobjContent_.reset();
            std::string error;
            if (!store_.Put(o, error)) {
                trace_("** " + error);
                CmeError(kErrUnsupportedContent);
                return false;
            }
            trace_("** stored " + o.category + "/" + o.name + " (" + std::to_string(o.data.size()) +
                   " bytes)");
        }
        return true;
    }
    if (n.size() == 5 && n[0] == 2 && n[1] == 1) {
        long long selector = n[2];
        long long type = n[3];
        long long length = n[4];
        if (!kdobjOpen_) {
            CmeError(3);
            return false;
        }
        if (length <= 0 || length > kMaxUpload) {
            Error();
            return false;
        }
        // Selector 6 sends the name as UTF-16 and is allowed only when kdobjUcs2Names is set.
        if (selector == 6 && !options_.kdobjUcs2Names) {
            Error();
            return false;
        }
        // A content part must have a type filed under a category here, and its length must stay
        // below kdobjValue.
        if (selector == 0) {
            const TypeRow *row = FindTypeById(static_cast<int>(type));
            if (!row || store_.CategoryForType(row->typeName).empty()) {
                CmeError(kErrBadType);
                return false;
            }
            if (length >= options_.kdobjValue) {
                CmeError(kErrTooBig);
                return false;
            }
        }
        Incoming in;
        in.kdobj = true;
        in.command = command;
        in.selector = static_cast<int>(selector);
        in.typeId = static_cast<int>(type);
        in.expected = length;
        StartIncoming(std::move(in));
        return false;
    }
    Error();
    return false;
}

// Ends a part with OK, with no NO CARRIER. Selector 6 or 3 sets the name, as UTF-16 or as Latin-1,
// and selector 0 keeps the content and its type until the session is closed. An after-data rule
// replaces the OK and drops the part.
void PhoneEngine::FinishKdobj() {
    Incoming &in = *incoming_;
    if (auto reply = MatchRule(in.command, true)) {
        if (!reply->empty())
            Final(*reply);
        return;
    }
    if (in.selector == 6) {
        kdobjName_ = text::FromUtf16LeBytes(in.bytes);
    } else if (in.selector == 3) {
        kdobjName_ = text::Latin1ToUtf8(in.bytes);
    } else if (in.selector == 0) {
        kdobjContent_ = std::move(in.bytes);
        kdobjType_ = in.typeId;
    }
    Ok();
}

}  // namespace phonesim
