// Port discovery: the list of serial ports on which a phone might answer.
//
// Candidates come from the kernel's list of terminals (/sys/class/tty): every
// entry with a device behind it, except legacy 8250 placeholders (UART type 0).
// USB phone ports (driver cdc_acm) carry DF_USB | DF_NO_STATUS_LINES; the first
// infrared port (/dev/ircomm*) is appended last with DF_INFRARED; Bluetooth
// serial ports (/dev/rfcomm*) are ordinary ports; then come the paths of
// PHONORA_EXTRA_PORTS that exist (how the simulated phone is found). Names are
// in natural order ("ttyS2" before "ttyS10"), so the list is the same from one
// run to the next.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vln {

struct CandidatePort {
    std::string path;    // the device path to open
    uint32_t flags = 0;  // DF_INFRARED, DF_NO_STATUS_LINES, DF_USB
};

// Candidates in insertion order, without duplicate paths. Paths compare whole
// and case-sensitively.
class CandidateList {
public:
    // Replaces the flags of an entry with this path (which keeps its place),
    // or appends the candidate.
    void addOrUpdate(const std::string &path, uint32_t flags);
    // Appends the candidate unless the path is listed already (that entry stays).
    void appendUnlessListed(const std::string &path, uint32_t flags);
    bool contains(const std::string &path) const;
    // Removes the entry with this path, keeping the order of the rest.
    bool remove(const std::string &path);

    const std::vector<CandidatePort> &entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }

private:
    std::vector<CandidatePort> entries_;
};

// Where discovery looks. Tests point it at a small fake tree.
struct DiscoverySource {
    std::string sysfsRoot = "/sys";
    std::string devRoot = "/dev";
    // Colon-separated extra paths; unset: the environment variable
    // PHONORA_EXTRA_PORTS, read at every enumeration.
    std::optional<std::string> extraPorts;
};

void Enumerate(CandidateList &list, bool skipInfrared, const DiscoverySource &source);

// The extra paths the source lists, present or not.
std::vector<std::string> ExtraPortPaths(const DiscoverySource &source);

// The source detection enumerates from: the system's unless a test set one.
DiscoverySource CurrentDiscoverySource();
void SetDiscoverySource(std::optional<DiscoverySource> source);

// Natural order: runs of digits compare by value.
bool NaturalLess(const std::string &a, const std::string &b);

// The name shown to the user: "IrDA" for the infrared port, else the path
// without its "/dev/" prefix.
std::string DisplayNameOf(const std::string &path, uint32_t flags);

}  // namespace vln
