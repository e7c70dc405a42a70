// The phone's side of the conversation, without any I/O: bytes from the program go in
// through Feed, and what the phone says comes out as a queue of items (bytes with a
// trace note, or a marker the serving loop acts on when the bytes before it have gone:
// a speed change, silence, a stall, a hang-up).
//
// Used on the serving thread only.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/phonesim/ObjectStore.h"
#include "tools/phonesim/PhoneSim.h"

namespace phonesim {

enum class Marker { None, Speed, Silence, Stall, HangUp };

struct OutItem {
    std::string bytes;
    std::string note;  // trace text; empty: the bytes themselves
    Marker marker = Marker::None;
    long arg = 0;       // the new speed for Marker::Speed
    bool data = false;  // object data of a transfer, or the NO CARRIER closing it
};

class PhoneEngine {
public:
    using Hook = std::function<void(const std::string &)>;
    PhoneEngine(const Options &options, ObjectStore &store, Hook trace, Hook command);

    // The state after switching on (also after coming back from a hang-up). Scenario
    // counters (cut-offs, error rules) keep counting over the simulator's life.
    void PowerOn();
    void Feed(const char *data, size_t size);
    std::deque<OutItem> &Output() { return out_; }
    // Called with the bytes of every +KPSW / +KDOBJ=2 transfer received whole.
    void SetDataHook(Hook hook) { dataHook_ = std::move(hook); }

    // The program purged its output while sending object data (its data-mode abort):
    // the phone leaves the transfer with NO CARRIER, as a real one does when DTR drops.
    void ProgramPurgedOutput();
    // Receiving the object data of a +KPSW / +KDOBJ=2 transfer.
    bool ReceivingData() const { return mode_ == Mode::Data && !silent_; }
    // The NO CARRIER that ends a transfer abandoned while the phone was sending.
    void AbandonedSending();

    bool Silent() const { return silent_; }
    void SetSilent(bool silent) { silent_ = silent; }

    // The object-protocol version as the program reads it: 2.05 gives 205.
    static int VersionNumber(const std::string &text);

private:
    enum class Mode { Command, Frame, Data };
    struct Armed {
        long long atByte;
        CutAction action;
    };
    struct Incoming {
        bool kdobj = false;  // else +KPSW
        std::string command;
        std::string typeName;
        int typeId = -1;
        int selector = 0;
        long long expected = 0;
        std::string bytes;
        std::optional<Armed> cut;
    };
    struct Arg {
        bool quoted = false;
        std::string text;
    };

    void FeedCommandByte(char c);
    void FeedFrameByte(char c);
    size_t FeedData(const char *data, size_t size);
    void FlushEcho();
    void HandleFrame();
    void ExecuteLine(const std::string &line);
    bool ExecuteSegment(const std::string &segment);
    bool ExecuteBasic(const std::string &segment);
    bool ExecuteExtended(const std::string &segment);

    bool CheckCutoffs(const std::string &command);
    std::optional<std::string> MatchRule(const std::string &command, bool afterData);
    void Fire(CutAction action, const std::string &why);

    // Answers.
    void Push(std::string bytes, std::string note = {});
    void Info(const std::string &text);
    void Final(const std::string &text);
    void Ok();
    void Error();
    void CmeError(long code);
    void Connect();
    void NoCarrier();
    // Object data after CONNECT and the closing sequence (`closing` instead of NO CARRIER
    // when given), cut short when a cut-off is armed; true when cut.
    bool SendData(const std::string &payload, const std::optional<std::string> &closing = std::nullopt);
    void StartIncoming(Incoming incoming);
    void FinishKpsw();
    void FinishKdobj();
    void ReplyFrame(const std::string &data);

    std::string EncodeName(const std::string &name) const;
    std::optional<std::string> DecodeName(const std::string &wire) const;
    std::string ListingLine(const StoredObject &object) const;
    std::string FramedObject(const StoredObject &object) const;
    std::string NewName(const std::string &category, const std::string &typeName) const;
    static std::optional<std::vector<Arg>> ParseArgs(const std::string &args);

    // Commands.
    bool Identity(const char *prefix, const std::string &value);
    bool Pin(bool read, const std::vector<Arg> &args);
    bool Imsi();
    bool SpeedChange(const std::string &name, const std::string &args, bool read);
    bool Kpsv();
    bool KpslTest();
    bool Kpsl(const std::vector<Arg> &args);
    bool Kpsr(const std::string &command, const std::vector<Arg> &args);
    bool Kpsw(const std::string &command, const std::vector<Arg> &args);
    bool Kpsd(const std::vector<Arg> &args);
    bool Kpscap(const std::vector<Arg> &args);
    bool Kdobj(const std::string &command, bool read, const std::vector<Arg> &args);

    const Options &options_;
    ObjectStore &store_;
    Hook trace_;
    Hook command_;
    Hook dataHook_;
    std::deque<OutItem> out_;

    // Switch-on state.
    bool echo_ = false;
    bool verbose_ = true;
    int cmee_ = 0;
    PinState pin_ = PinState::Ready;
    long speed_ = 115200;
    long pendingSpeed_ = 0;
    Mode mode_ = Mode::Command;
    std::string line_;
    std::string frame_;
    std::string pendingEcho_;
    std::optional<Armed> armed_;
    std::optional<Incoming> incoming_;
    bool silent_ = false;
    bool kdobjOpen_ = false;
    std::string kdobjName_;
    std::optional<std::string> kdobjContent_;
    int kdobjType_ = -1;

    // Scenario counters, kept over the simulator's life.
    std::vector<int> cutoffSeen_;
    std::vector<bool> cutoffFired_;
    std::vector<int> ruleUsed_;
};

}  // namespace phonesim
