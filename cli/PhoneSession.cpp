#include "cli/PhoneSession.h"

#include "protocol/AtChannel.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace phonora::cli {
namespace {

std::mutex gInterruptLock;
std::function<void()> gInterruptAction;
std::atomic<bool> gInterrupted{false};

std::mutex gSessionLock;
PhoneSession *gSession = nullptr;

int32_t DetectionTrampoline(int32_t code, DetectedPhone *phone) {
    std::lock_guard<std::mutex> guard(gSessionLock);
    return gSession != nullptr ? gSession->OnDetection(code, phone) : 0;
}

std::string OrEmpty(const char *text) { return text != nullptr ? text : ""; }

}  // namespace

void Interrupt::Install() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // A closed terminal (or its session's end) stops a transfer like Ctrl-C:
    // no part file is left behind.
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0)
                continue;
            if (gInterrupted.exchange(true)) {
                // A second Ctrl-C while the first is still being honoured.
                _exit(130);
            }
            // A question waiting for its answer gets none.
            Console::Get().CallOffQuestions();
            std::function<void()> action;
            {
                std::lock_guard<std::mutex> guard(gInterruptLock);
                action = gInterruptAction;
            }
            if (action)
                action();
        }
    }).detach();
}

bool Interrupt::Requested() { return gInterrupted.load(); }

void Interrupt::SetAction(std::function<void()> action) {
    {
        std::lock_guard<std::mutex> guard(gInterruptLock);
        gInterruptAction = action;
    }
    if (action && gInterrupted.load())
        action();
}

class PhoneSession::Host final : public ConnectionEvents {
public:
    Host(ConsoleTexts &texts, bool showStatus) : texts_(texts), showStatus_(showStatus) {}
    void ShowMessage(const std::string &text, MessageKind /*kind*/) override { Console::Get().Message(text); }
    void PostStatus(int code, const std::string &portName, long speed, const std::string &model) override {
        const std::string line = texts_.StatusText(PhoneConnection::StatusKey(code), speed, model);
        {
            std::lock_guard<std::mutex> guard(lock_);
            lastStatus_[portName] = line;
        }
        if (showStatus_)
            Console::Get().Transient(portName + ": " + line);
    }
    std::map<std::string, std::string> LastStatus() {
        std::lock_guard<std::mutex> guard(lock_);
        return lastStatus_;
    }

private:
    ConsoleTexts &texts_;
    bool showStatus_;
    std::mutex lock_;
    std::map<std::string, std::string> lastStatus_;
};

PhoneSession::PhoneSession(ConsoleTexts &texts, ConsoleSettings &settings, bool showStatus)
    : host_(std::make_shared<Host>(texts, showStatus)), texts_(texts) {
    // The connection keeps shared references to its host's parts; these
    // outlive it because the session owns both and closes the link first.
    ConnectionHost host{std::shared_ptr<ConnectionTexts>(std::shared_ptr<ConnectionTexts>{}, &texts),
                        std::shared_ptr<ConnectionSettings>(std::shared_ptr<ConnectionSettings>{}, &settings),
                        host_};
    connection_ = std::make_shared<PhoneConnection>(host);
    // For the test suites: the phone's time-outs at a percentage of their
    // length, so that a failure that waits one out is quick.
    if (const char *v = std::getenv("PHONORA_TIMEOUT_PERCENT"); v != nullptr && v[0] != '\0') {
        char *end = nullptr;
        const long percent = std::strtol(v, &end, 10);
        if (*end == '\0' && percent >= 1 && percent <= 100)
            AtChannel::Instance().timeoutScalePercent = static_cast<int32_t>(percent);
    }
    std::lock_guard<std::mutex> guard(gSessionLock);
    gSession = this;
}

PhoneSession::~PhoneSession() {
    Close();
    std::lock_guard<std::mutex> guard(gSessionLock);
    if (gSession == this)
        gSession = nullptr;
}

int32_t PhoneSession::OnDetection(int32_t code, DetectedPhone *phone) {
    if (Interrupt::Requested())
        return 0;
    if (code == DE_PHONE_READY && phone != nullptr) {
        std::lock_guard<std::mutex> guard(factsLock_);
        facts_.manufacturer = OrEmpty(phone->manufacturer);
        facts_.version = OrEmpty(phone->version);
        facts_.devicePath = OrEmpty(phone->devicePath);
        facts_.usb = (phone->flags & DF_USB) != 0;
    }
    return connection_->OnDetection(code, phone);
}

int PhoneSession::Connect(const std::string &port, double timeoutSeconds, bool report) {
    Interrupt::SetAction([] { VLNDetectAsync_Stop(); });
    const auto timeoutMs = static_cast<uint32_t>(std::lround(std::max(0.0, timeoutSeconds) * 1000.0));
    const uint32_t flags = DF_REPEAT | DF_KEEP_OPEN;
    if (port.empty())
        VLNDetect(flags, DetectionTrampoline, timeoutMs, 0);
    else
        VLNDetectOne(port.c_str(), flags, DetectionTrampoline, timeoutMs, 0);
    Interrupt::SetAction({});
    Console::Get().ClearTransient();
    if (connection_->connected())
        return 0;
    if (Interrupt::Requested())
        return 130;
    if (!report)
        return 3;
    Console::Get().Message(texts_.Fill("No phone was found within %1$d seconds.",
                                       {static_cast<long long>(std::lround(timeoutSeconds))}));
    for (const auto &[name, line] : host_->LastStatus())
        Console::Get().Message("  " + name + ": " + line);
    return 3;
}

void PhoneSession::Close() {
    // Detection ran in its waiting form, which has returned: late reports
    // of other ports' probes find the connection closed and do nothing.
    if (connection_)
        connection_->Close(PhoneConnection::ProbeReports::Ended);
}

}  // namespace phonora::cli
