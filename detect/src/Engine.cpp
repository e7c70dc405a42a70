// The serial port engine: one reader thread that hands every received chunk to
// a callback, one writer thread that sends queued blocks in order.
//
// Stopping: both threads wait on the port and on one stop descriptor, so they
// end promptly unless the receive callback itself does not return. A thread
// that has not ended 10 s after the stop request is detached, not killed: it
// owns a reference to its run (port included), so nothing it can still touch
// is freed or reused, and having seen the stop it leaves without touching the
// port again.

#include "Engine.h"

#include "Port.h"
#include "Trace.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
VLN_API uint32_t Comm_Sent = 0;
VLN_API uint32_t Comm_Errors = 0;
}

namespace vln {
namespace {

constexpr size_t kChunk = 4096;
constexpr auto kStopWait = std::chrono::milliseconds(10000);
// Output draining: how often the driver's queue is looked at, and how long it
// may stay still before the line counts as held.
constexpr auto kDrainPoll = std::chrono::milliseconds(2);
constexpr auto kDrainStall = std::chrono::milliseconds(10000);

void AddSent(int64_t delta) {
    __atomic_fetch_add(&Comm_Sent, static_cast<uint32_t>(delta), __ATOMIC_RELAXED);
}

// Best effort: raising a thread's priority needs a right most users lack.
void RaisePriority(const char *name, int niceness) {
    pthread_setname_np(pthread_self(), name);
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), niceness);
}

struct Worker {
    std::thread thread;
    bool done = false;  // guarded by Run::doneLock
};

struct Run {
    int handle = VLN_INVALID_PORT;
    std::shared_ptr<Port> port;
    int stopFd = -1;
    std::atomic<bool> stopping{false};
    // The failure callback of this run; taken by the first thread to see the
    // port fail, so that it is called once.
    std::atomic<CommFailureCallback> onFailure{nullptr};
    // Set when Comm_Stop gave up waiting: the thread must not touch the port.
    std::atomic<bool> abandoned{false};

    std::mutex queueLock;
    std::condition_variable queueReady;
    std::deque<std::vector<uint8_t>> queue;
    bool writerAlive = false;  // guarded by queueLock

    std::mutex doneLock;
    std::condition_variable doneSignal;
    Worker reader;
    Worker writer;

    ~Run() {
        if (stopFd >= 0)
            ::close(stopFd);
    }

    void finished(Worker &w) {
        std::lock_guard<std::mutex> guard(doneLock);
        w.done = true;
        doneSignal.notify_all();
    }
};

std::atomic<CommReceiveCallback> gCallback{nullptr};
std::atomic<CommFailureCallback> gFailureCallback{nullptr};
std::atomic<int> gStarted{0};
std::mutex gRunLock;  // guards gRun itself, never held while waiting
std::shared_ptr<Run> gRun;

std::shared_ptr<Run> CurrentRun() {
    std::lock_guard<std::mutex> guard(gRunLock);
    return gRun;
}

void ReportFailure(Run &run, int error) {
    if (run.stopping.load())
        return;  // a stop in progress is no failure of the port
    if (const CommFailureCallback callback = run.onFailure.exchange(nullptr))
        callback(error);
}

void ReaderLoop(const std::shared_ptr<Run> &run) {
    RaisePriority("vln-reader", -10);
    std::vector<uint8_t> buffer(kChunk);
    while (!run->stopping.load()) {
        const IoResult r = run->port->read(buffer.data(), buffer.size(), run->stopFd);
        uint32_t errors = 0;
        if (run->port->takeLineErrors(errors) && errors != 0) {
            __atomic_fetch_or(&Comm_Errors, errors, __ATOMIC_RELAXED);
            Trace("line errors 0x%X", errors);
        }
        if (r.status == IoStatus::Stopped)
            break;
        if (r.status == IoStatus::Failed) {
            Trace("reader: port failed, errno %d", r.error);
            ReportFailure(*run, r.error);
            break;
        }
        if (r.count == 0)
            continue;  // a time-out with nothing received, or a purge
        TraceBytes("rx", run->handle, buffer.data(), r.count);
        const CommReceiveCallback callback = gCallback.load();
        if (callback != nullptr && callback(buffer.data(), static_cast<uint32_t>(r.count)) == 0)
            break;
    }
    if (!run->abandoned.load())
        run->port->purge(kPurgeRxAbort | kPurgeRxClear);
    run->finished(run->reader);
}

// Writes one block in chunks; false when the writer must end.
bool WriteBlock(Run &run, const std::vector<uint8_t> &block) {
    size_t offset = 0;
    while (offset < block.size()) {
        const size_t chunk = std::min(kChunk, block.size() - offset);
        AddSent(static_cast<int64_t>(chunk));
        const IoResult r = run.port->write(block.data() + offset, chunk, run.stopFd);
        // The counter holds what the driver really took.
        AddSent(static_cast<int64_t>(r.count) - static_cast<int64_t>(chunk));
        TraceBytes("tx", run.handle, block.data() + offset, r.count);
        switch (r.status) {
        case IoStatus::Ok:
            offset += r.count;
            break;
        case IoStatus::Aborted:
            return true;  // a purge dropped the rest of this block
        case IoStatus::Stopped:
            return false;
        case IoStatus::Failed:
            Trace("writer: port failed, errno %d", r.error);
            ReportFailure(run, r.error);
            return false;
        }
    }
    return true;
}

void WriterLoop(const std::shared_ptr<Run> &run) {
    RaisePriority("vln-writer", -5);
    for (;;) {
        std::vector<uint8_t> block;
        {
            std::unique_lock<std::mutex> lock(run->queueLock);
            run->queueReady.wait(lock, [&] { return !run->queue.empty() || run->stopping.load(); });
            if (run->stopping.load())
                break;
            block = std::move(run->queue.front());
            run->queue.pop_front();
        }
        if (!WriteBlock(*run, block))
            break;
    }
    {
        std::lock_guard<std::mutex> guard(run->queueLock);
        run->writerAlive = false;
        run->queue.clear();
    }
    if (!run->abandoned.load())
        run->port->purge(kPurgeTxAbort | kPurgeTxClear);
    run->finished(run->writer);
}

// Waits for a worker to end; one that does not end in time is detached.
void Finish(Run &run, Worker &w) {
    if (!w.thread.joinable())
        return;
    bool ended;
    {
        std::unique_lock<std::mutex> lock(run.doneLock);
        ended = run.doneSignal.wait_for(lock, kStopWait, [&] { return w.done; });
    }
    if (ended) {
        w.thread.join();
    } else {
        Trace("engine thread did not end in time; detached");
        run.abandoned.store(true);
        w.thread.detach();
    }
}

// Waits until the driver has sent what it holds for output. A line held by
// flow control (the phone keeping CTS low) never drains, so the wait is
// bounded: by the port's write time-out when one is set, else by a stall of
// kDrainStall with no byte leaving. Then what is left is dropped and the wait
// fails.
bool DrainOutput(Port &port) {
    const Timeouts t = port.timeouts();
    uint32_t queued = 0;
    if (!port.outputQueue(queued))
        return false;
    const auto start = std::chrono::steady_clock::now();
    const bool hasTotal = t.writeTotalMultiplier != 0 || t.writeTotalConstant != 0;
    const auto deadline =
        start + std::chrono::milliseconds(uint64_t{t.writeTotalMultiplier} * queued + t.writeTotalConstant);
    auto lastProgress = start;
    while (queued != 0) {
        std::this_thread::sleep_for(kDrainPoll);
        uint32_t now = 0;
        if (!port.outputQueue(now))
            return false;
        const auto at = std::chrono::steady_clock::now();
        if (now < queued)
            lastProgress = at;
        queued = now;
        if (queued != 0 && (hasTotal ? at >= deadline : at - lastProgress >= kDrainStall)) {
            Trace("output held: %u bytes dropped", queued);
            port.purge(kPurgeTxAbort | kPurgeTxClear);
            return false;
        }
    }
    return true;
}

void SignalStop(Run &run) {
    {
        std::lock_guard<std::mutex> guard(run.queueLock);
        run.stopping.store(true);
    }
    run.queueReady.notify_all();
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(run.stopFd, &one, sizeof one);
}

}  // namespace

CommReceiveCallback ExchangeReceiveCallback(CommReceiveCallback callback) {
    return gCallback.exchange(callback);
}

VLNPort EnginePort() {
    const std::shared_ptr<Run> run = CurrentRun();
    return run ? run->handle : VLN_INVALID_PORT;
}

}  // namespace vln

using namespace vln;

extern "C" {

VLN_API int Comm_Start(VLNPort handle, CommReceiveCallback callback, uint32_t telephonyLine) {
    (void)telephonyLine;  // telephony borrowing has no form here: always 0
    std::lock_guard<std::mutex> guard(gRunLock);
    if (gStarted.load() != 0 || gRun)
        return 0;
    auto run = std::make_shared<Run>();
    run->handle = handle;
    run->port = FindPort(handle);
    if (!run->port)
        return 0;
    Timeouts t;
    t.readInterval = 250;
    t.readTotalConstant = 1000;
    t.readEndsAtLineEnd = true;
    run->port->setTimeouts(t);
    run->stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (run->stopFd < 0)
        return 0;
    gCallback.store(callback);
    run->onFailure.store(gFailureCallback.load());
    run->writerAlive = true;
    try {
        run->reader.thread = std::thread(ReaderLoop, run);
    } catch (const std::system_error &) {
        return 0;
    }
    try {
        run->writer.thread = std::thread(WriterLoop, run);
    } catch (const std::system_error &) {
        run->writerAlive = false;
        SignalStop(*run);
        run->port->purge(kPurgeRxAbort | kPurgeRxClear);
        Finish(*run, run->reader);
        return 0;
    }
    gRun = std::move(run);
    gStarted.store(1);
    Trace("engine started on %d", handle);
    return 1;
}

VLN_API CommFailureCallback Comm_SetFailureCallback(CommFailureCallback callback) {
    return gFailureCallback.exchange(callback);
}

VLN_API int Comm_Stop(int closePort) {
    if (gStarted.exchange(0) == 0)
        return 0;
    const std::shared_ptr<Run> run = CurrentRun();
    if (!run)
        return 0;
    SignalStop(*run);
    run->port->purge(kPurgeRxAbort | kPurgeRxClear);
    Finish(*run, run->reader);
    run->port->purge(kPurgeTxAbort | kPurgeTxClear);
    Finish(*run, run->writer);
    // Closed also when the caller opened the descriptor itself.
    if (closePort)
        CloseDescriptor(run->handle, run->port);
    {
        std::lock_guard<std::mutex> guard(gRunLock);
        gRun.reset();
    }
    Trace("engine stopped%s", closePort ? ", port closed" : "");
    return 1;
}

VLN_API int Comm_Send(const void *bytes, int length) {
    if (length < 0 || (length > 0 && bytes == nullptr))
        return 0;
    const std::shared_ptr<Run> run = CurrentRun();
    if (!run)
        return 0;
    try {
        std::vector<uint8_t> copy(static_cast<const uint8_t *>(bytes),
                                  static_cast<const uint8_t *>(bytes) + length);
        std::lock_guard<std::mutex> guard(run->queueLock);
        if (!run->writerAlive || run->stopping.load())
            return 0;
        if (length == 0)
            return 1;
        run->queue.push_back(std::move(copy));
    } catch (const std::bad_alloc &) {
        return 0;
    }
    run->queueReady.notify_one();
    return 1;
}

VLN_API int Comm_SendString(const char *text) {
    if (text == nullptr)
        return 0;
    return Comm_Send(text, static_cast<int>(std::strlen(text)));
}

VLN_API int Comm_SendLine(const char *text) {
    Comm_SendString(text);
    const char cr = '\r';
    return Comm_Send(&cr, 1);
}

VLN_API int Comm_PurgeTX(VLNPort handle) {
    const auto port = FindPort(handle);
    return port && port->purge(kPurgeTxAbort | kPurgeTxClear) ? 1 : 0;
}

VLN_API int Comm_PurgeRX(VLNPort handle) {
    const auto port = FindPort(handle);
    return port && port->purge(kPurgeRxAbort | kPurgeRxClear) ? 1 : 0;
}

VLN_API int Comm_ChangeDTR(VLNPort handle, int on) {
    const auto port = FindPort(handle);
    return port && port->escape(on ? ModemLine::SetDtr : ModemLine::ClearDtr) ? 1 : 0;
}

VLN_API void Comm_SetBaudRate(VLNPort handle, int rate) {
    if (rate <= 0)
        return;
    const auto port = FindPort(handle);
    LineSettings settings;
    if (!port || !port->getSettings(settings))
        return;
    settings.baudRate = static_cast<uint32_t>(rate);
    if (!port->setSettings(settings))
        Trace("speed %d refused on %d", rate, handle);
}

VLN_API int Comm_GetBaudRate(VLNPort handle) {
    const auto port = FindPort(handle);
    LineSettings settings;
    if (!port || !port->getSettings(settings))
        return 0;
    return static_cast<int>(settings.baudRate);
}

VLN_API int Comm_FlushBuffers(VLNPort handle) {
    const auto port = FindPort(handle);
    return port && DrainOutput(*port) ? 1 : 0;
}

VLN_API int Comm_GetSentCounter(void) {
    uint32_t queued = 0;
    if (const std::shared_ptr<Run> run = CurrentRun())
        run->port->outputQueue(queued);
    return static_cast<int>(__atomic_load_n(&Comm_Sent, __ATOMIC_RELAXED) - queued);
}

}  // extern "C"
