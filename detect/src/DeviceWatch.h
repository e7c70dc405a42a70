// Watches for serial ports coming and going while a detection run lasts, and
// says which way things changed. Sources, any of which wakes it: a udev
// monitor on the tty subsystem (where the library was built with libudev; the
// "udev" source when the udev daemon runs, else the kernel's), inotify on the
// device folders, and a periodic rescan (pseudo-terminals and containers give
// no events).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vln {

class DeviceWatch {
public:
    using Scan = std::function<std::set<std::string>()>;
    // Called with DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE, on the
    // watch's thread.
    using Notify = std::function<void(uint32_t event)>;

    // baseline: the ports as the caller last saw them. folders: where device
    // nodes appear (watched with inotify when possible).
    static std::shared_ptr<DeviceWatch> Start(std::set<std::string> baseline,
                                              std::vector<std::string> folders,
                                              std::chrono::milliseconds period, Scan scan, Notify notify);

    // No notification starts after this returns (one under way is waited
    // for). The thread ends by itself shortly after; nothing waits for it.
    void stop();

    ~DeviceWatch();

private:
    struct Sources;
    DeviceWatch();
    void loop(std::set<std::string> baseline);

    std::mutex lock_;
    bool stopped_ = false;  // guarded by lock_
    int stopFd_ = -1;
    // Made before the thread starts, so that nothing that happens after
    // Start has returned goes unnoticed.
    std::unique_ptr<Sources> sources_;
    std::chrono::milliseconds period_{1000};
    Scan scan_;
    Notify notify_;
};

}  // namespace vln
