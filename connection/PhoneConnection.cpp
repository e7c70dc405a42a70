/*
 * Runs the connection to one phone for a front end: library callbacks enter through the
 * trampolines, which reach the connection Activate registered in gActive until Close clears it.
 * Detection starts with the main thread holding connectionLock_, and OnDetection turns probe codes
 * into statuses and messages. Connect takes a ready phone: it marks it connected with a new
 * generation under connectedMutex_ and starts the engine under startMutex_. The still-there check
 * takes connectionLock_ on its first callback and gives it back with the result. OperationLock
 * installs a PhoneLink for the thread that holds connectionLock_ and restores the enclosing one
 * when it ends.
 */
#include "connection/PhoneConnection.h"

#include "protocol/AtChannel.h"
#include "protocol/PhoneCharset.h"
#include "connection/PhoneQueries.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace phonora {
namespace {

// Generations are counted for the whole process, so that no two phones
// taken by any connection share one (what was fetched from one phone is
// never taken for another's).
std::atomic<uint64_t> g_lastGeneration{0};

// The one live connection that the library's callbacks reach. Callbacks take
// a reference under the lock, so the connection outlives every call in flight.
std::mutex gActiveLock;
std::weak_ptr<PhoneConnection> gActive;
// The connection whose still-there check is under way: it holds its lock from
// the check's first callback to its result, so it must live until then even
// if the dialog closes meanwhile.
std::shared_ptr<PhoneConnection> gChecking;

// Reads under the same lock that Activate and Close write under; the result is empty once Close
// has cleared the reference or the connection is gone.
std::shared_ptr<PhoneConnection> Active() {
    std::lock_guard<std::mutex> guard(gActiveLock);
    return gActive.lock();
}

// With no live connection the probe's report is answered 0, as OnDetection answers every code
// except a phone it took.
int32_t DetectionTrampoline(int32_t code, DetectedPhone *phone) {
    const auto connection = Active();
    return connection ? connection->OnDetection(code, phone) : 0;
}

// A value of -1 opens a check: when OnStillResult answers 0 it returns still holding
// connectionLock_, so the connection is parked in gChecking. Any other value is the result: it
// moves the parked connection out, leaving gChecking empty. A result that finds nothing parked
// returns 0 without reaching any connection.
int32_t StillTrampoline(int32_t value) {
    std::shared_ptr<PhoneConnection> connection;
    if (value == -1) {
        connection = Active();
        if (!connection)
            return 1;  // the dialog is gone: skip the check
        const int32_t skip = connection->OnStillResult(value);
        if (skip == 0) {
            std::lock_guard<std::mutex> guard(gActiveLock);
            gChecking = connection;
        }
        return skip;
    }
    {
        std::lock_guard<std::mutex> guard(gActiveLock);
        connection = std::move(gChecking);
    }
    return connection ? connection->OnStillResult(value) : 0;
}

// Library text fields may be null; null becomes the empty string.
std::string OrEmpty(const char *text) { return text ? text : ""; }

// The record's 8-bit text as the user reads it.
std::string PhoneText(const char *text) { return PhoneTextToUtf8(OrEmpty(text)); }

}  // namespace

PhoneConnection::PhoneConnection(ConnectionHost host)
    : host_(std::move(host)), texts_(*host_.texts), settings_(*host_.settings), events_(*host_.events) {}

// Gives back every hold the main thread still has, so the recursive mutex is not destroyed while
// locked.
PhoneConnection::~PhoneConnection() {
    while (mainHolds_ > 0)
        LeaveMainHold();
}

// weak_from_this is empty unless a shared_ptr owns this object, and then no callback reaches it.
void PhoneConnection::Activate() {
    std::lock_guard<std::mutex> guard(gActiveLock);
    gActive = weak_from_this();
}

std::string PhoneConnection::StatusKey(int32_t code) {
    // DE_PORT_REMOVED shares key "4096" with code 0; any other code is offset, e.g. 7 gives
    // "4103".
    return std::to_string(4096 + (code == DE_PORT_REMOVED ? 0 : code));
}

// Any state but 2 and 3, including unknown ones, gets the SIM PIN key.
const char *PhoneConnection::PinMessageKey(int32_t pinState) {
    switch (pinState) {
    case 2:
        return "IDS_CPIN_PH_SIM_PIN";
    case 3:
        return "IDS_CPIN_PH_NET_PIN";
    default:
        return "IDS_CPIN_SIM_PIN";
    }
}

bool PhoneConnection::connected() const {
    std::lock_guard<std::mutex> guard(connectedMutex_);
    return connected_ == 1;
}

uint64_t PhoneConnection::generation() const {
    std::lock_guard<std::mutex> guard(connectedMutex_);
    return generation_;
}

// lock_ is declared first, so connectionLock is held before the port handle and the outer link are
// read. phoneThere_ is decided under connectedMutex_: the phone must be connected and not closed,
// and, unless 0 was passed, have the same generation. The link is installed even when the phone is
// gone, so callers must check phoneThere().
OperationLock::OperationLock(PhoneConnection &connection, uint64_t generation)
    : lock_(connection.connectionLock()),
      connection_(connection),
      link_(connection.portHandle()),
      outerLink_(connection.link_),
      outerHolder_(connection.linkHolder_.load()) {
    {
        std::lock_guard<std::mutex> guard(connection.connectedMutex_);
        phoneThere_ = connection.connected_ == 1 && !connection.closed_ &&
                      (generation == 0 || generation == connection.generation_);
    }
    connection.link_ = &link_;
    connection.linkHolder_ = std::this_thread::get_id();
}

// Restores what an enclosing lock of this thread had installed; lock_ is destroyed last, so
// connectionLock is still held while this runs.
OperationLock::~OperationLock() {
    connection_.link_ = outerLink_;
    connection_.linkHolder_ = outerHolder_;
}

// A thread that holds no OperationLock, or one whose restored link is null, gets NoReply raised
// instead of a link.
PhoneLink &PhoneConnection::link() {
    // The holder is looked at first: only the thread that set link_ reads it.
    if (linkHolder_.load() != std::this_thread::get_id() || link_ == nullptr)
        ProtocolError::Raise(ProtocolError::NoReply);
    return *link_;
}

bool PhoneConnection::portLost() const { return AtChannel::Instance().PortLost(); }

// try_lock never blocks the main thread. On a recursive mutex it also succeeds again when the main
// thread already holds it, and mainHolds_ counts each entry so Close can give every one back.
bool PhoneConnection::TryEnterMainHold() {
    if (!connectionLock_.try_lock())
        return false;
    ++mainHolds_;
    return true;
}

// Does nothing when no hold is left, so OnConnectionShown and Close may both call it.
void PhoneConnection::LeaveMainHold() {
    if (mainHolds_ == 0)
        return;
    --mainHolds_;
    connectionLock_.unlock();
}

// closed_ is checked first so a closed connection takes no hold. On success the hold stays taken
// while the library probes asynchronously, until OnConnectionShown or Close releases it.
bool PhoneConnection::TryDetection(uint32_t flags) {
    if (closed_)
        return false;
    if (!TryEnterMainHold()) {
        events_.PostRetryDetection();
        return false;
    }
    VLNDetectAsync(flags, DetectionTrampoline, 0);
    return true;
}

bool PhoneConnection::StartDetection() { return TryDetection(DF_REPEAT | DF_KEEP_OPEN); }

bool PhoneConnection::RestartDetection() {
    // When the last taken phone was on infrared, detection restarts with the infrared delay.
    return TryDetection(DF_REPEAT | DF_KEEP_OPEN | (onInfrared_ ? DF_DELAY_INFRARED : 0));
}

// Deferrals asked for before the phone view was shown are dropped.
void PhoneConnection::OnConnectionShown() {
    LeaveMainHold();
    {
        std::lock_guard<std::mutex> guard(deferralMutex_);
        stillCheckDeferral_ = 0;
    }
}

void PhoneConnection::StillCheckTick() {
    // imei_ stays unchanged until the result has come: it changes only when
    // a new phone is taken, which needs the loss to have been handled.
    VLNDetect_ATStillAsync(imei_.c_str(), StillTrampoline);
}

// closed_ flips under startMutex_, so a Connect in progress sees it either before Comm_Start, and
// starts nothing, or after, and its engine is stopped by Comm_Stop below. Detection is stopped and
// the active reference dropped before the engine stops, so no late callback reaches this
// connection.
void PhoneConnection::Close(ProbeReports probes) {
    {
        std::lock_guard<std::mutex> guard(startMutex_);
        if (closed_.exchange(true))
            return;
    }
    VLNDetectAsync_Stop();
    {
        std::lock_guard<std::mutex> guard(gActiveLock);
        // A connection activated after this one keeps its place.
        if (gActive.lock().get() == this)
            gActive.reset();
    }
    Comm_Stop(1);
    {
        std::lock_guard<std::mutex> guard(connectedMutex_);
        connected_ = 0;
    }
    // Give probe threads that were reporting a moment to notice.
    if (probes == ProbeReports::MayBeUnderWay)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    portHandle_ = VLN_INVALID_PORT;
    // Also releases a hold from a detection that never reached OnConnectionShown.
    while (mainHolds_ > 0)
        LeaveMainHold();
}

// Kept in memory and written under the current phone's IMEI.
void PhoneConnection::SetPerPhoneFlags(uint32_t value) {
    perPhoneFlags_ = value;
    settings_.WritePerPhoneFlags(imei_, value);
}

void PhoneConnection::SpeedLowered(int32_t rate) {
    baudRate_ = rate;
    events_.PostSpeed(rate);
}

void PhoneConnection::AddStillCheckDeferral() {
    std::lock_guard<std::mutex> guard(deferralMutex_);
    ++stillCheckDeferral_;
}

// Per device path, the same code twice in a row is shown once, while a different code is shown and
// becomes the last. E.g. DE_NO_SIM, DE_NO_SIM, DE_PIN_NEEDED on one port shows the first and the
// third. A null path shares the entry of the empty path.
bool PhoneConnection::ShouldShowMessage(int32_t code, const char *devicePath) {
    std::lock_guard<std::mutex> guard(messageMutex_);
    const auto [last, added] = lastMessageCodes_.try_emplace(OrEmpty(devicePath), code);
    if (!added && last->second == code)
        return false;
    last->second = code;
    return true;
}

void PhoneConnection::Status(int32_t code, DetectedPhone *phone, const std::string &portName) {
    // A phone without a port handle reports speed 0.
    const long speed = phone->handle != VLN_INVALID_PORT ? Comm_GetBaudRate(phone->handle) : 0;
    events_.PostStatus(code, portName, speed, PhoneText(phone->model));
}

// Returns 1 only when Connect took the phone; reports that come after Close or while a phone is
// connected are ignored with 0.
int32_t PhoneConnection::OnDetection(int32_t code, DetectedPhone *phone) {
    if (phone == nullptr || closed_ || connected())
        return 0;
    const std::string portName = PhoneText(phone->displayName);
    switch (code) {
    // These codes leave no status line.
    case DE_LINES_CTS_DSR:
    case DE_TRY_SPEED:
        return 0;
    case DE_NO_SIM:
    case DE_PIN_NEEDED:
        if (ShouldShowMessage(code, phone->devicePath)) {
            const char *key = code == DE_NO_SIM ? "IDS_MOBILE_WITHOUT_SIM" : PinMessageKey(phone->pinState);
            events_.ShowMessage(texts_.MessageText(key, portName, PhoneText(phone->model)),
                                MessageKind::Warning);
        }
        Status(code, phone, portName);
        return 0;
    // Binary identification and binary frames are reported as the AT-failure and no-dialogue
    // statuses.
    case DE_BINARY_IDENT:
        Status(DE_AT_FAILED, phone, portName);
        return 0;
    case DE_BINARY_FRAME:
        Status(DE_NO_DIALOGUE, phone, portName);
        return 0;
    case DE_PHONE_READY:
        return Connect(phone, portName);
    default:
        Status(code, phone, portName);
        return 0;
    }
}

// Without DF_KDOBJ, or with kdobjValue 4, the phone is refused with a message, under the repeat
// rule, and a status.
int32_t PhoneConnection::Connect(DetectedPhone *phone, const std::string &portName) {
    if (!(phone->flags & DF_KDOBJ) || phone->kdobjValue == 4) {
        if (ShouldShowMessage(DE_PHONE_READY, phone->devicePath))
            events_.ShowMessage(texts_.MessageText("IDS_NO_KDOBJ_SUPPORT", portName, PhoneText(phone->model)),
                                MessageKind::Warning);
        Status(DE_PHONE_READY, phone, portName);
        return 0;
    }
    const VLNPort port = phone->handle;
    int32_t speed = Comm_GetBaudRate(port);
    // A phone whose version starts with "XK5,1" and is found at 115200 is moved to 57600 when
    // ChangeKIPRSpeed succeeds; otherwise the measured speed stays.
    if (speed == 115200 && phone->version != nullptr && std::strncmp(phone->version, "XK5,1", 5) == 0 &&
        ChangeKIPRSpeed(port, 57600))
        speed = 57600;

    uint32_t flags = 0;
    const int32_t version = QueryVersion(port, flags);
    // Version 0 means the phone is not taken: only its status is shown.
    if (version == 0) {
        Status(DE_PHONE_READY, phone, portName);
        return 0;
    }
    {
        // Check and set happen in one step: of two probe threads reporting ready phones, only the
        // first is taken and the other gets a status. Each taken phone gets the next process-wide
        // number, e.g. 1 then 2, even across connections.
        std::lock_guard<std::mutex> guard(connectedMutex_);
        if (connected_ == 1 || closed_) {
            Status(DE_PHONE_READY, phone, portName);
            return 0;
        }
        connected_ = 1;
        generation_ = ++g_lastGeneration;
    }

    protocolVersion_ = version;
    onInfrared_ = (phone->flags & DF_INFRARED) != 0;
    modelName_ = PhoneText(phone->model);
    portName_ = portName;
    portHandle_ = port;
    baudRate_ = speed;
    detectionFlags_ = phone->flags;
    // Names are encoded for the category list as they will be sent.
    AtChannel::Instance().SetUcs2Names(flags & kPhoneUcs2Names);
    categoryMask_ = QueryCategories(port, version, settings_.AllowVCardsVCals(), flags, &announcedNames_);
    phoneFlags_ = flags;
    imei_ = OrEmpty(phone->imei);

    // Bit 0 is forced on for phones of UCS2 names in memory only; the stored flags are not
    // rewritten here.
    uint32_t perPhone = settings_.ReadPerPhoneFlags(imei_);
    if (flags & kPhoneUcs2Names)
        perPhone |= 1;
    perPhoneFlags_ = perPhone;

    PhoneFacts facts;
    facts.model = modelName_;
    facts.sendReceive = (flags & kPhoneSendReceive) != 0;
    facts.port = portName_;
    facts.speed = speed;
    facts.usb = (phone->flags & DF_USB) != 0;
    // PhoneTaken is called on this probe thread, before the engine is started.
    events_.PhoneTaken(facts);

    bool started = false;
    bool closedMeanwhile = false;
    {
        std::lock_guard<std::mutex> guard(startMutex_);
        closedMeanwhile = closed_;
        if (!closedMeanwhile) {
            // An unplug then ends every wait of the channel at once.
            AtChannel::Instance().PortStarted();
            Comm_SetFailureCallback(&AtChannel::OnPortFailure);
            started = Comm_Start(port, &AtChannel::OnReceive, phone->line) == 1;
        }
    }
    // The capabilities worker starts only when the phone offered some category.
    if (started) {
        events_.PostConnectionShown(true);
        if (categoryMask_ != 0)
            events_.StartCapabilitiesWorker();
        return 1;
    }
    // The engine did not start, so the taken state is undone; the generation stays advanced.
    portHandle_ = VLN_INVALID_PORT;
    {
        std::lock_guard<std::mutex> guard(connectedMutex_);
        connected_ = 0;
    }
    // Closed while the phone was being taken: the port stays the library's.
    if (closedMeanwhile)
        return 0;
    events_.ShowMessage(texts_.Text("IDS_ERR_CANNOT_OPEN_PORT"), MessageKind::Error);
    Status(DE_PHONE_READY, phone, portName);
    return 0;
}

int32_t PhoneConnection::OnStillResult(int32_t value) {
    // The opening call blocks this still-check thread for connectionLock_ before it reads the
    // deferral. With a deferral of n the check is skipped (1) and the timer restarts at n × 5000
    // ms, e.g. 2 gives 10000; with none it returns 0 still holding the lock.
    if (value == -1) {
        connectionLock_.lock();  // held until the result arrives on this thread
        int32_t deferral;
        {
            std::lock_guard<std::mutex> guard(deferralMutex_);
            deferral = stillCheckDeferral_;
            stillCheckDeferral_ = 0;
        }
        if (deferral == 0)
            return 0;
        events_.PostRestartStillTimer(deferral * 5000);
        connectionLock_.unlock();
        return 1;
    }
    if (closed_) {
        // The dialog closed during the check: nothing to report, only the
        // lock to give back.
    } else if (value == 1) {
        // 1 means the phone answered: the next check comes in 1000 ms.
        events_.PostRestartStillTimer(1000);
    } else {
        // Any other value is a lost phone: the view is told, the engine stopped, the port and
        // connected state cleared, and detection restarted.
        events_.PostPhoneLost();
        Comm_Stop(1);
        portHandle_ = VLN_INVALID_PORT;
        {
            std::lock_guard<std::mutex> guard(connectedMutex_);
            connected_ = 0;
        }
        events_.PostRestartDetection();
    }
    // Every result call releases the lock the opening call took, whether or not the connection was
    // closed.
    connectionLock_.unlock();
    return 0;
}

}  // namespace phonora
