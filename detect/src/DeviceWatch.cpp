#include "DeviceWatch.h"

#include "Trace.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <system_error>
#include <thread>

#ifdef PHONORA_HAVE_UDEV
#include <libudev.h>
#endif

#include "../include/VLNDetect.h"

namespace vln {
namespace {

void Drain(int fd) {
    char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

}  // namespace

// The types of DeviceWatch::Sources' members: a member of a type with linkage
// may not be of a type without it, so these are not in an anonymous namespace.
namespace watch_sources {

// A descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

#ifdef PHONORA_HAVE_UDEV
// A udev monitor on the tty subsystem; fd() is -1 when none could be made.
class UdevMonitor {
public:
    UdevMonitor() {
        udev_ = udev_new();
        if (udev_ == nullptr)
            return;
        // Without the daemon, its "udev" source stays silent; the kernel's
        // own events may still come.
        const char *source = ::access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
        monitor_ = udev_monitor_new_from_netlink(udev_, source);
        if (monitor_ == nullptr ||
            udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor_) < 0) {
            Trace("device watch: no udev monitor (%s)", source);
            return;
        }
        fd_ = udev_monitor_get_fd(monitor_);
    }
    ~UdevMonitor() {
        if (monitor_ != nullptr)
            udev_monitor_unref(monitor_);
        if (udev_ != nullptr)
            udev_unref(udev_);
    }
    UdevMonitor(const UdevMonitor &) = delete;
    UdevMonitor &operator=(const UdevMonitor &) = delete;

    int fd() const { return fd_; }
    void drain() {
        while (udev_device *d = udev_monitor_receive_device(monitor_)) {
            Trace("device watch: udev %s %s", udev_device_get_action(d) ? udev_device_get_action(d) : "?",
                  udev_device_get_sysname(d) ? udev_device_get_sysname(d) : "?");
            udev_device_unref(d);
        }
    }

private:
    udev *udev_ = nullptr;
    udev_monitor *monitor_ = nullptr;
    int fd_ = -1;
};
#endif

}  // namespace watch_sources

struct DeviceWatch::Sources {
    watch_sources::Fd inotify{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
#ifdef PHONORA_HAVE_UDEV
    watch_sources::UdevMonitor udev;
#endif
};

DeviceWatch::DeviceWatch() = default;

std::shared_ptr<DeviceWatch> DeviceWatch::Start(std::set<std::string> baseline,
                                                std::vector<std::string> folders,
                                                std::chrono::milliseconds period, Scan scan, Notify notify) {
    std::shared_ptr<DeviceWatch> watch(new DeviceWatch);
    watch->stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (watch->stopFd_ < 0)
        return nullptr;
    watch->period_ = period;
    watch->scan_ = std::move(scan);
    watch->notify_ = std::move(notify);
    watch->sources_ = std::make_unique<Sources>();
    if (watch->sources_->inotify.get() >= 0) {
        for (const std::string &folder : folders)
            ::inotify_add_watch(watch->sources_->inotify.get(), folder.c_str(),
                                IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB);
    }
    try {
        // The thread holds the watch: it outlives a stop without dangling.
        std::thread([watch, baseline = std::move(baseline)]() mutable {
            watch->loop(std::move(baseline));
        }).detach();
    } catch (const std::system_error &) {
        return nullptr;
    }
    return watch;
}

DeviceWatch::~DeviceWatch() {
    if (stopFd_ >= 0)
        ::close(stopFd_);
}

void DeviceWatch::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopped_ = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(stopFd_, &one, sizeof one);
}

void DeviceWatch::loop(std::set<std::string> baseline) {
    const int inotifyFd = sources_->inotify.get();
#ifdef PHONORA_HAVE_UDEV
    const int udevFd = sources_->udev.fd();
#else
    const int udevFd = -1;
#endif
    // The first look comes at once: a port may have come or gone between the
    // caller's list and the start of the watch.
    int wait = 0;
    for (;;) {
        pollfd fds[3] = {{stopFd_, POLLIN, 0}, {inotifyFd, POLLIN, 0}, {udevFd, POLLIN, 0}};
        const int pr = ::poll(fds, 3, wait);
        wait = static_cast<int>(period_.count());
        if (pr < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN)
            break;
        if (fds[1].revents & POLLIN)
            Drain(inotifyFd);
#ifdef PHONORA_HAVE_UDEV
        if (fds[2].revents & POLLIN)
            sources_->udev.drain();
#endif
        std::set<std::string> now = scan_();
        const bool arrived =
            std::any_of(now.begin(), now.end(), [&](const std::string &p) { return !baseline.count(p); });
        const bool removed = std::any_of(baseline.begin(), baseline.end(),
                                         [&](const std::string &p) { return !now.count(p); });
        baseline = std::move(now);
        std::lock_guard<std::mutex> guard(lock_);
        if (stopped_)
            break;
        if (arrived) {
            Trace("device watch: a port arrived");
            notify_(DBT_DEVICEARRIVAL);
        }
        if (removed) {
            Trace("device watch: a port went away");
            notify_(DBT_DEVICEREMOVECOMPLETE);
        }
    }
}

}  // namespace vln
