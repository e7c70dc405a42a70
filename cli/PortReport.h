// What the command line says about the machine's serial ports: the ports
// detection would probe (the library's own discovery, run on the same
// folders), and for "doctor" everything that decides whether a phone there
// can be reached: driver, USB identity, the right to open the device, the
// processes that hold it, and what to do about each.
//
// The system folders are settings ($PHONORA_SYSFS_ROOT, $PHONORA_DEV_ROOT,
// $PHONORA_PROC_ROOT) so that a fake tree can stand in for the machine's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace phonora::cli {

struct SystemRoots {
    std::string sysfs = "/sys";
    std::string dev = "/dev";
    std::string proc = "/proc";
    static SystemRoots FromEnvironment();
};

struct PortInfo {
    std::string device;  // the path detection opens
    std::string name;    // the name shown to the user
    std::string kind;    // "usb", "serial", "infrared", "bluetooth", "extra"
    std::string driver;  // "cdc_acm", "serial", "ircomm", "rfcomm", another driver's name, or ""
    std::string usbVendor, usbProduct;  // four hexadecimal digits each, or ""
    std::string description;            // the device's manufacturer and product, or ""
    uint32_t flags = 0;                 // the port's detection flags
};

// The ports detection would probe, in its order.
std::vector<PortInfo> ListPorts(const SystemRoots &roots);
// What is known of one path given by the user.
PortInfo DescribePort(const SystemRoots &roots, const std::string &device);

struct Holder {
    pid_t pid = 0;
    std::string name;  // the process's command name
};

struct AccessCheck {
    bool exists = false;
    bool allowed = false;            // this user may open it for reading and writing
    std::string group;               // the group that owns the device
    std::string user;                // this user's name
    bool groupPendingLogin = false;  // the user is in the group, but not in this login yet
};

AccessCheck CheckAccess(const std::string &device);
// The other processes that have `device` open (read from the proc folder).
std::vector<Holder> FindHolders(const SystemRoots &roots, const std::string &device);

// The udev rule that tells the modem manager to leave this port alone.
std::string ModemManagerRule(const PortInfo &port);
// Where such a rule goes.
inline constexpr const char *kUdevRuleFile = "/etc/udev/rules.d/99-phonora.rules";

}  // namespace phonora::cli
