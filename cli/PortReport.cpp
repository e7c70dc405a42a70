/*
 * Lists the serial-like ports that discovery finds and describes each one from the kernel's sysfs
 * tree: its driver, its kind, and for USB its vendor and product ids and names. It also checks a
 * device node: whether this process may open it for reading and writing, which processes hold it
 * open (found through /proc), and a udev rule line that makes ModemManager ignore the port. Every
 * path is built under the roots of SystemRoots, which environment variables can move to another
 * tree. ListPorts runs DescribeFromSysfs on each candidate; DescribePort uses that list and falls
 * back to sysfs alone for a device that is not in it.
 */
#include "cli/PortReport.h"

#include "VLNDetect.h"
#include "base/PathParts.h"
#include "detect/src/Discovery.h"
#include "base/LocalFiles.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

namespace phonora::cli {
namespace {

// Gives an empty string for a file that is missing or unreadable. Trailing carriage returns and
// spaces are cut off, so "Phone \r" becomes "Phone".
std::string FirstLine(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

std::string LinkBaseName(const std::string &link) {
    char target[PATH_MAX];
    // readlink does not end the text with a NUL, so n is used as the length. A failed or empty
    // link gives an empty string.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return {};
    return FileNameOf(std::string(target, static_cast<size_t>(n)));
}

std::string RealPath(const std::string &path) {
    char resolved[PATH_MAX];
    // A path that cannot be resolved is returned unchanged.
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

bool IsFile(const std::string &path) {
    struct stat st {};
    // True for any entry that exists, directories included.
    return ::stat(path.c_str(), &st) == 0;
}

// The name the user knows a port by: the path inside the device folder.
std::string NameOf(const SystemRoots &roots, const std::string &path, uint32_t flags) {
    // Infrared ports are named "IrDA" whatever their path.
    if (flags & DF_INFRARED)
        return "IrDA";
    const std::string prefix = roots.dev + "/";
    // With dev "/dev", "/dev/ttyUSB0" gives "ttyUSB0"; the prefix alone, or a path outside it,
    // comes back whole.
    if (path.starts_with(prefix) && path.size() > prefix.size())
        return path.substr(prefix.size());
    return path;
}

// Fills driver, kind and the USB identity from the port's entry in the
// kernel's terminal class.
void DescribeFromSysfs(const SystemRoots &roots, PortInfo &port) {
    const std::string name = FileNameOf(port.device);
    const std::string entry = roots.sysfs + "/class/tty/" + name;
    // Bluetooth and infrared ports are told by their name alone, with no lookup in sysfs.
    if (name.starts_with("rfcomm")) {
        port.driver = "rfcomm";
        port.kind = "bluetooth";
        return;
    }
    if (name.starts_with("ircomm")) {
        port.driver = "ircomm";
        port.kind = "infrared";
        return;
    }
    // A port with no device entry in sysfs is "extra" and gets no driver.
    if (!IsFile(entry + "/device")) {
        port.kind = "extra";
        return;
    }
    const std::string driver = LinkBaseName(entry + "/device/driver");
    // The serial core's own drivers (8250 and its kin) are plain serial ports.
    port.driver = driver.empty() || driver == "port" || driver.starts_with("serial") ||
                          driver.find("8250") != std::string::npos
                      ? "serial"
                      : driver;
    // The kind is "usb" when discovery marked the port as USB; otherwise it stays "serial" until a
    // USB ancestor turns up below.
    port.kind = (port.flags & DF_USB) ? "usb" : "serial";
    // The USB device is a few levels above the terminal's device (interface,
    // then device; a USB serial adapter has a port level in between).
    std::string dir = RealPath(entry + "/device");
    // Each step cuts off the last path part, for at most four levels, and stops before "/". For
    // .../1-1/1-1:1.0/ttyUSB0 the second step reaches .../1-1, which holds idVendor.
    for (int level = 0; level < 4 && dir.size() > 1; ++level) {
        if (IsFile(dir + "/idVendor")) {
            port.usbVendor = FirstLine(dir + "/idVendor");
            port.usbProduct = FirstLine(dir + "/idProduct");
            const std::string maker = FirstLine(dir + "/manufacturer");
            const std::string product = FirstLine(dir + "/product");
            // Maker and product are joined by a space when both are known; otherwise whichever one
            // is not empty is used.
            port.description = maker.empty() ? product : product.empty() ? maker : maker + " " + product;
            if (port.kind == "serial")
                port.kind = "usb";
            break;
        }
        dir = dir.substr(0, dir.rfind('/'));
    }
}

}  // namespace

// A root is taken from its variable only when that variable is set and not empty.
SystemRoots SystemRoots::FromEnvironment() {
    SystemRoots roots;
    if (const char *v = std::getenv("PHONORA_SYSFS_ROOT"); v != nullptr && v[0] != '\0')
        roots.sysfs = v;
    if (const char *v = std::getenv("PHONORA_DEV_ROOT"); v != nullptr && v[0] != '\0')
        roots.dev = v;
    if (const char *v = std::getenv("PHONORA_PROC_ROOT"); v != nullptr && v[0] != '\0')
        roots.proc = v;
    return roots;
}

std::vector<PortInfo> ListPorts(const SystemRoots &roots) {
    vln::CandidateList list;
    vln::DiscoverySource source;
    source.sysfsRoot = roots.sysfs;
    source.devRoot = roots.dev;
    vln::Enumerate(list, false, source);
    std::vector<PortInfo> ports;
    for (const vln::CandidatePort &candidate : list.entries()) {
        PortInfo port;
        port.device = candidate.path;
        port.flags = candidate.flags;
        port.name = NameOf(roots, candidate.path, candidate.flags);
        DescribeFromSysfs(roots, port);
        // Set after DescribeFromSysfs, so infrared wins over whatever sysfs said.
        if (candidate.flags & DF_INFRARED)
            port.kind = "infrared";
        ports.push_back(std::move(port));
    }
    return ports;
}

// The device is compared with discovery's path as it is given, without resolving it. A device that
// is not listed is described from sysfs alone.
PortInfo DescribePort(const SystemRoots &roots, const std::string &device) {
    for (PortInfo &port : ListPorts(roots)) {
        if (port.device == device)
            return port;
    }
    PortInfo port;
    port.device = device;
    port.name = NameOf(roots, device, 0);
    DescribeFromSysfs(roots, port);
    return port;
}

AccessCheck CheckAccess(const std::string &device) {
    AccessCheck check;
    struct stat st {};
    // For a device that cannot be stat'ed, the check is returned with its defaults.
    if (::stat(device.c_str(), &st) != 0)
        return check;
    check.exists = true;
    check.allowed = ::access(device.c_str(), R_OK | W_OK) == 0;
    // Group and user names fall back to their numbers when no name is known.
    if (const struct group *g = ::getgrgid(st.st_gid))
        check.group = g->gr_name;
    else
        check.group = std::to_string(st.st_gid);
    const uid_t uid = ::geteuid();
    if (const struct passwd *pw = ::getpwuid(uid))
        check.user = pw->pw_name;
    else
        check.user = std::to_string(uid);
    if (!check.allowed) {
        // Listed in the group file but not among this process's groups: the
        // membership was given after this login began.
        gid_t groups[256];
        int count = 256;
        const struct passwd *pw = ::getpwuid(uid);
        // There is room for 256 groups. If the user has more, getgrouplist returns -1 and
        // groupPendingLogin stays false.
        if (pw != nullptr && ::getgrouplist(pw->pw_name, pw->pw_gid, groups, &count) != -1) {
            for (int i = 0; i < count; ++i)
                check.groupPendingLogin |= groups[i] == st.st_gid;
        }
    }
    return check;
}

// Walks the numeric entries of the proc root, skipping this process, and reports each process that
// has a descriptor link equal to the device's resolved path.
std::vector<Holder> FindHolders(const SystemRoots &roots, const std::string &device) {
    std::vector<Holder> holders;
    const std::string target = RealPath(device);
    DIR *proc = ::opendir(roots.proc.c_str());
    if (proc == nullptr)
        return holders;
    const pid_t self = ::getpid();
    while (const dirent *e = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || pid <= 0 || pid == self)
            continue;
        const std::string fdDir = roots.proc + "/" + e->d_name + "/fd";
        DIR *fds = ::opendir(fdDir.c_str());
        if (fds == nullptr)
            continue;  // another user's process, or gone
        bool holds = false;
        while (const dirent *f = ::readdir(fds)) {
            if (f->d_name[0] == '.')
                continue;
            char link[PATH_MAX];
            const ssize_t n = ::readlink((fdDir + "/" + f->d_name).c_str(), link, sizeof link - 1);
            // Descriptor links hold resolved paths, hence the comparison with the realpath of the
            // device.
            if (n > 0 && std::string(link, static_cast<size_t>(n)) == target) {
                holds = true;
                break;
            }
        }
        ::closedir(fds);
        if (holds)
            holders.push_back({static_cast<pid_t>(pid), FirstLine(roots.proc + "/" + e->d_name + "/comm")});
    }
    ::closedir(proc);
    return holders;
}

// The rule matches the USB vendor and product when both are known; otherwise it matches the kernel
// name of the device node.
std::string ModemManagerRule(const PortInfo &port) {
    if (!port.usbVendor.empty() && !port.usbProduct.empty())
        return "ATTRS{idVendor}==\"" + port.usbVendor + "\", ATTRS{idProduct}==\"" + port.usbProduct +
               "\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
    return "KERNEL==\"" + FileNameOf(port.device) + "\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
}

}  // namespace phonora::cli
