/*
 * Builds the list of serial ports to probe by walking the tty class folder under the configured
 * sysfs root. Entries with no device link or a placeholder UART type are dropped, cdc_acm ports
 * and the first ircomm entry get port-kind flags, and extra paths that exist are appended. The
 * list's two insert modes set precedence: addOrUpdate overwrites flags in place,
 * appendUnlessListed keeps the earlier entry. The discovery source lives in a never-freed,
 * mutex-guarded setting that readers get a copy of.
 */
#include "Discovery.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "../include/VLNDetect.h"

namespace vln {

// Linear scan by exact path. The entry keeps its position, so the caller's order survives a flag
// change.
void CandidateList::addOrUpdate(const std::string &path, uint32_t flags) {
    for (CandidatePort &c : entries_) {
        if (c.path == path) {
            c.flags = flags;
            return;
        }
    }
    entries_.push_back({path, flags});
}

// The earlier entry's flags win: an extra path equal to a tty already listed keeps that tty's
// flags.
void CandidateList::appendUnlessListed(const std::string &path, uint32_t flags) {
    if (!contains(path))
        entries_.push_back({path, flags});
}

bool CandidateList::contains(const std::string &path) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const CandidatePort &c) { return c.path == path; });
}

bool CandidateList::remove(const std::string &path) {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const CandidatePort &c) { return c.path == path; });
    if (it == entries_.end())
        return false;
    entries_.erase(it);
    return true;
}

// Example "ttyS2" vs "ttyS10": the letters match, then the digit runs "2" and "10" differ in
// length, so the shorter one is smaller and the result is true.
bool NaturalLess(const std::string &a, const std::string &b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (da && db) {
            // Compare the two numbers by value: without leading zeros, the
            // longer run is the larger; equal lengths compare digit by digit.
            size_t ia = i, jb = j;
            // Skipping leading zeros makes "02" and "2" both a one-digit run "2". An all-zero run
            // becomes length zero, so "0" and "00" compare equal here.
            while (ia < a.size() && a[ia] == '0')
                ++ia;
            while (jb < b.size() && b[jb] == '0')
                ++jb;
            size_t ea = ia, eb = jb;
            while (ea < a.size() && std::isdigit(static_cast<unsigned char>(a[ea])))
                ++ea;
            while (eb < b.size() && std::isdigit(static_cast<unsigned char>(b[eb])))
                ++eb;
            if (ea - ia != eb - jb)
                return ea - ia < eb - jb;
            const int c = a.compare(ia, ea - ia, b, jb, eb - jb);
            if (c != 0)
                return c < 0;
            i = ea;
            j = eb;
            continue;
        }
        // A digit against a non-digit, or two differing letters, compares as unsigned bytes.
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // One side ran out first: "tty" vs "ttyS0" ends with i at a's end, so a sorts first.
    if (i < a.size() || j < b.size())
        return i >= a.size();  // the shorter rest comes first
    return a < b;              // equal by value ("ttyS01", "ttyS1"): any fixed order
}

std::string DisplayNameOf(const std::string &path, uint32_t flags) {
    if (flags & DF_INFRARED)
        return "IrDA";
    static constexpr char kDev[] = "/dev/";
    // The size check leaves "/dev/" itself unchanged rather than returning an empty name. For
    // example, "/dev/ttyUSB0" becomes "ttyUSB0".
    if (path.compare(0, sizeof kDev - 1, kDev) == 0 && path.size() > sizeof kDev - 1)
        return path.substr(sizeof kDev - 1);
    return path;
}

namespace {

bool Exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool LinkExists(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The last component of a symbolic link's target, "" when it is none.
std::string LinkBaseName(const std::string &link) {
    char target[4096];
    // readlink does not terminate the buffer, so the string is built from the returned length n. A
    // failure (-1) or an empty target gives "".
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return {};
    std::string t(target, static_cast<size_t>(n));
    const size_t slash = t.rfind('/');
    return slash == std::string::npos ? t : t.substr(slash + 1);
}

// A serial-core port whose UART type is 0: a placeholder with no hardware.
bool IsPlaceholder(const std::string &entry) {
    std::ifstream in(entry + "/type");
    long type = -1;
    // A missing or unreadable type file gives false, so the entry is kept.
    return in && (in >> type) && type == 0;
}

std::vector<std::string> TtyNames(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (const dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        // "." and ".." are dropped. Sorting then gives a stable order for the scan in Enumerate.
        if (name != "." && name != ".." && name.find('/') == std::string::npos)
            names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end(), NaturalLess);
    return names;
}

// Never destroyed: a detection thread may still enumerate while the process
// exits.
struct SourceSetting {
    std::mutex lock;
    std::optional<DiscoverySource> source;
};

SourceSetting &Setting() {
    static SourceSetting *setting = new SourceSetting;
    return *setting;
}

}  // namespace

void Enumerate(CandidateList &list, bool skipInfrared, const DiscoverySource &source) {
    const std::string classDir = source.sysfsRoot + "/class/tty";
    std::string infrared;
    for (const std::string &name : TtyNames(classDir)) {
        const std::string entry = classDir + "/" + name;
        // Names come sorted, so the infrared port is the lowest-numbered ircomm entry in natural
        // order. No ircomm entry ever joins the list here.
        if (name.starts_with("ircomm")) {
            // IrCOMM terminals are virtual (no device behind them) and come as
            // a set; the first one is the infrared port.
            if (infrared.empty())
                infrared = name;
            continue;
        }
        const bool bluetooth = name.starts_with("rfcomm");
        // rfcomm entries are let through without the device link check.
        if (!bluetooth && !LinkExists(entry + "/device"))
            continue;  // virtual terminals, consoles, pseudo-terminals
        if (IsPlaceholder(entry))
            continue;
        const std::string path = source.devRoot + "/" + name;
        // cdc_acm uses addOrUpdate so its USB flags replace those of an entry already in the
        // passed list; other ttys never overwrite one.
        if (LinkBaseName(entry + "/device/driver") == "cdc_acm")
            list.addOrUpdate(path, DF_USB | DF_NO_STATUS_LINES);
        else
            list.appendUnlessListed(path, 0);
    }
    // The infrared port is added only after every tty, so a new one lands after them.
    if (!skipInfrared && !infrared.empty())
        list.addOrUpdate(source.devRoot + "/" + infrared, DF_INFRARED);

    for (const std::string &path : ExtraPortPaths(source)) {
        // A listed path that is not there (yet) is no port; it becomes one
        // when it appears, which the device watch notices.
        if (Exists(path))
            list.appendUnlessListed(path, 0);
    }
}

std::vector<std::string> ExtraPortPaths(const DiscoverySource &source) {
    std::string extra;
    if (source.extraPorts) {
        extra = *source.extraPorts;
    } else if (const char *env = std::getenv("PHONORA_EXTRA_PORTS")) {
        extra = env;
    }
    std::vector<std::string> paths;
    size_t start = 0;
    // Using "<=" processes the segment after the last colon. Empty segments are skipped: "a::b"
    // gives ["a","b"], and "" gives an empty list.
    while (start <= extra.size()) {
        size_t end = extra.find(':', start);
        if (end == std::string::npos)
            end = extra.size();
        if (end > start)
            paths.push_back(extra.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

DiscoverySource CurrentDiscoverySource() {
    SourceSetting &s = Setting();
    std::lock_guard<std::mutex> guard(s.lock);
    // With no setting, the result is a default source with "/sys", "/dev" and the environment
    // variable, copied out under the lock.
    return s.source.value_or(DiscoverySource{});
}

void SetDiscoverySource(std::optional<DiscoverySource> source) {
    SourceSetting &s = Setting();
    std::lock_guard<std::mutex> guard(s.lock);
    // Passing nullopt goes back to the system default.
    s.source = std::move(source);
}

}  // namespace vln
