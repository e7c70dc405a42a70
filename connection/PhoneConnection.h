// The life of the link to one phone, without any window: starting detection,
// reporting the library's codes and turning them into messages, taking a found
// phone (version, categories, per-phone options, the serial engine), the
// still-there check every second, and starting over when the phone is gone.
//
// The program gives it a ConnectionHost: the main dialog shows what the
// connection reports (posting to the main thread) and answers its questions
// (texts, settings); the command-line program prints messages only. Library callbacks reach the one live
// connection through a process-wide reference that Close() clears, so late callbacks do nothing.
//
// Threads: StartDetection, OnConnectionShown, StillCheckTick, RestartDetection
// and Close run on the main thread; OnDetection on the library's probe threads;
// OnStillResult on its still-check thread; the protocol workers enter
// connectionLock around each operation on the link (OperationLock). The main
// thread never waits for connectionLock: a worker holding it may be waiting
// for the main thread to answer a question.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VLNDetect.h"
#include "connection/PhoneLink.h"

namespace phonora {

// What the connection learned of the phone it has taken. The connection
// reports facts; each front end words them.
struct PhoneFacts {
    std::string model;         // UTF-8
    bool sendReceive = false;  // objects go both ways (else the phone only receives)
    std::string port;          // the port's name for the user
    int32_t speed = 0;         // bits per second
    bool usb = false;          // a USB port, whose speed says nothing
};

// What the connection needs from the program, by role, so that a program
// without a window implements only what it uses.

// Texts of the user's language.
class ConnectionTexts {
public:
    virtual ~ConnectionTexts() = default;
    // Catalog text of a key.
    virtual std::string Text(const std::string &key) = 0;
    // A message key's text formatted with the port name (argument 1) and the model (argument 2).
    virtual std::string MessageText(const std::string &key, const std::string &portName,
                                    const std::string &model) = 0;
};

// Settings the connection reads and the per-phone options it keeps.
class ConnectionSettings {
public:
    virtual ~ConnectionSettings() = default;
    virtual bool AllowVCardsVCals() = 0;
    // The per-phone option bits kept under "IMEI/" + imei (0 when none).
    virtual uint32_t ReadPerPhoneFlags(const std::string &imei) = 0;
    virtual void WritePerPhoneFlags(const std::string &imei, uint32_t flags) = 0;
};

// How serious a message to the user is; each front end shows it its way.
enum class MessageKind { Warning, Error };

// What the connection reports. Only the message is required; a program that
// shows no phone view or port list leaves the rest as they are.
class ConnectionEvents {
public:
    virtual ~ConnectionEvents() = default;

    // Shows a message to the user and returns when it was seen.
    virtual void ShowMessage(const std::string &text, MessageKind kind) = 0;

    // A window posts these to its main thread.
    // A port's detection code (its status line's key: StatusKey), with the
    // port's speed (0: none) and the phone's model as far as they are known.
    virtual void PostStatus(int /*code*/, const std::string & /*portName*/, long /*speed*/,
                            const std::string & /*model*/) {}
    virtual void PostConnectionShown(bool /*shown*/) {}
    virtual void PostRestartStillTimer(int /*periodMs*/) {}
    virtual void PostPhoneLost() {}
    virtual void PostRestartDetection() {}
    // The main thread could not start detection because a worker holds
    // connectionLock: call RestartDetection again a little later. A window
    // posts it to itself; by default it is handled like PostRestartDetection.
    virtual void PostRetryDetection() { PostRestartDetection(); }
    // The phone is taken: what the phone view shows.
    virtual void PhoneTaken(const PhoneFacts & /*facts*/) {}
    // Starts the capabilities report's worker (if it is not running yet).
    virtual void StartCapabilitiesWorker() {}
    // Phone and port now run at `rate` bits per second.
    virtual void PostSpeed(int32_t /*rate*/) {}
};

struct ConnectionHost {
    std::shared_ptr<ConnectionTexts> texts;
    std::shared_ptr<ConnectionSettings> settings;
    std::shared_ptr<ConnectionEvents> events;

    // One object that plays every role.
    template <typename T>
    static ConnectionHost Of(const std::shared_ptr<T> &all) {
        return ConnectionHost{all, all, all};
    }
};

class PhoneConnection : public std::enable_shared_from_this<PhoneConnection> {
public:
    // The host may outlive the window it speaks for: a library callback in
    // flight keeps both alive until it returns.
    explicit PhoneConnection(ConnectionHost host);
    ~PhoneConnection();

    // Makes this the connection library callbacks reach (one at a time).
    void Activate();

    // Main thread. Starting detection takes connectionLock for the main
    // thread (until the phone view is shown) only when it is free at once;
    // when a worker holds it, nothing starts, the host is asked to retry
    // (PostRetryDetection) and the result is false. A closed connection
    // starts nothing.
    bool StartDetection();
    // The phone view is shown: gives the main thread's hold on connectionLock back.
    void OnConnectionShown();
    void StillCheckTick();
    bool RestartDetection();
    // Stops detection and the engine and closes the port; once only. A phone
    // still being taken is not started afterwards, and workers that take
    // connectionLock later find the phone gone. A window then pauses half a
    // second for probe threads that were reporting to it; a program whose
    // detection has returned (the waiting form) has none and need not.
    enum class ProbeReports { MayBeUnderWay, Ended };
    void Close(ProbeReports probes = ProbeReports::MayBeUnderWay);
    bool closed() const { return closed_.load(); }

    // Library threads.
    int32_t OnDetection(int32_t code, DetectedPhone *phone);
    int32_t OnStillResult(int32_t value);

    // For the other parts of the program.
    void SetPerPhoneFlags(uint32_t value);
    void AddStillCheckDeferral();
    std::recursive_mutex &connectionLock() { return connectionLock_; }
    // The link to the phone, for the thread that holds an OperationLock on
    // this connection; any other caller gets ProtocolError::NoReply (the
    // link is not its to use).
    PhoneLink &link();
    // The port failed since the phone was taken (it was unplugged).
    bool portLost() const;

    bool connected() const;
    // Counts the phones taken, across every connection of the process: a
    // worker made for one phone compares it with the current one before it
    // touches the link.
    uint64_t generation() const;
    VLNPort portHandle() const { return portHandle_.load(); }
    int32_t baudRate() const { return baudRate_.load(); }
    void setBaudRate(int32_t rate) { baudRate_ = rate; }
    // Phone and port now run at `rate`: baudRate and the phone view's speed.
    void SpeedLowered(int32_t rate);
    int32_t protocolVersion() const { return protocolVersion_.load(); }
    uint32_t phoneFlags() const { return phoneFlags_.load(); }
    void addPhoneFlags(uint32_t bits) { phoneFlags_ |= bits; }
    uint32_t categoryMask() const { return categoryMask_.load(); }
    uint32_t perPhoneFlags() const { return perPhoneFlags_.load(); }
    uint32_t detectionFlags() const { return detectionFlags_.load(); }
    bool onInfrared() const { return onInfrared_.load(); }
    // Valid while connected (written only while no phone is connected).
    // The model and port name as UTF-8 (the phone's 8-bit text decoded).
    const std::string &modelName() const { return modelName_; }
    const std::string &portName() const { return portName_; }
    const std::string &imei() const { return imei_; }
    // The storage names the phone announced in its "+KPSL=?" reply, as the
    // type table writes them; nothing when it gave no list (see
    // AnnouncedNames in connection/PhoneQueries.h). Valid while connected.
    const std::optional<std::vector<std::string>> &announcedNames() const { return announcedNames_; }

    // Status key of a detection code: 4096 + code, code 4 sharing 4096.
    static std::string StatusKey(int32_t code);
    // The key of a SIM or PIN message.
    static const char *PinMessageKey(int32_t pinState);

private:
    void Status(int32_t code, DetectedPhone *phone, const std::string &portName);
    // The repeat rule: true when the message is to be shown.
    bool ShouldShowMessage(int32_t code, const char *devicePath);
    int32_t Connect(DetectedPhone *phone, const std::string &portName);
    bool TryDetection(uint32_t flags);
    bool TryEnterMainHold();
    void LeaveMainHold();

    const ConnectionHost host_;
    ConnectionTexts &texts_;
    ConnectionSettings &settings_;
    ConnectionEvents &events_;

    friend class OperationLock;
    mutable std::mutex connectedMutex_;
    int32_t connected_ = 0;    // guarded by connectedMutex_
    uint64_t generation_ = 0;  // guarded by connectedMutex_

    std::atomic<VLNPort> portHandle_{VLN_INVALID_PORT};
    std::atomic<int32_t> baudRate_{0};
    std::atomic<uint32_t> detectionFlags_{0};
    std::atomic<bool> onInfrared_{false};
    std::atomic<int32_t> protocolVersion_{0};
    std::atomic<uint32_t> phoneFlags_{0};
    std::atomic<uint32_t> categoryMask_{0};
    std::atomic<uint32_t> perPhoneFlags_{0};
    std::string modelName_;
    std::string portName_;
    std::string imei_;
    std::optional<std::vector<std::string>> announcedNames_;

    std::mutex deferralMutex_;
    int32_t stillCheckDeferral_ = 0;

    // The code of the last SIM, PIN or "not supported" message shown for each
    // port (by device path): two ports in the same state do not take turns.
    std::mutex messageMutex_;
    std::map<std::string, int32_t> lastMessageCodes_;

    // Set by Close under startMutex_, which Connect holds from its last look
    // at closed_ through Comm_Start: an engine started before the close is
    // stopped by it, and none is started after.
    std::mutex startMutex_;
    std::atomic<bool> closed_{false};
    std::recursive_mutex connectionLock_;
    // The link of the OperationLock held now, and the thread holding it;
    // both change only under connectionLock_.
    PhoneLink *link_ = nullptr;
    std::atomic<std::thread::id> linkHolder_{};
    int mainHolds_ = 0;  // main thread only: its entries into connectionLock_
};

// How a worker takes the link for one operation: waits for connectionLock
// (never on the main thread, which may have to answer the worker's questions)
// and, once it holds it, tells whether the phone is still there. A worker that
// finds it gone leaves without touching the port.
class OperationLock {
public:
    // `generation`: the phone the work was asked for (PhoneConnection::
    // generation() at that time); 0 accepts whichever phone is connected.
    explicit OperationLock(PhoneConnection &connection, uint64_t generation = 0);
    OperationLock(const OperationLock &) = delete;
    OperationLock &operator=(const OperationLock &) = delete;

    ~OperationLock();

    bool phoneThere() const { return phoneThere_; }
    // The link to the phone, while this lock is held.
    PhoneLink &link() { return link_; }

private:
    std::lock_guard<std::recursive_mutex> lock_;
    PhoneConnection &connection_;
    bool phoneThere_ = false;
    PhoneLink link_;
    // What an enclosing lock of the same thread had handed out.
    PhoneLink *outerLink_;
    std::thread::id outerHolder_;
};

}  // namespace phonora
