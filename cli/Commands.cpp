/*
 * Implements the command-line commands that describe a connected phone (detect, info, list, caps),
 * plus ports, doctor and convert, which never touch the phone session, together with the JSON and
 * text output helpers they share. Listing runs in two calls: CheckList turns the category words
 * into asked_ before any phone is sought, and List later reads asked_, lists through
 * ListForCommand and maps how the listing ended to an exit code. Doctor first examines every port
 * without opening it, then hands the openable ones to QuickProbe, which probes them all at once
 * until each has a verdict or the timeout passes. Convert picks a conversion from the input's
 * header and writes through WriteFileReplacing, which fills a part file and then commits it over
 * the target.
 */
#include "cli/Commands.h"

#include "cli/PhoneSession.h"
#include "cli/PortReport.h"
#include "connection/PhoneQueries.h"
#include "mount/PhoneFolder.h"
#include "media/SoundConversion.h"
#include "types/ObjectTypes.h"
#include "transfer/Capabilities.h"
#include "transfer/ObjectListing.h"
#include "base/LocalFiles.h"
#include "transfer/PhoneNames.h"
#include "transfer/TransferErrors.h"
#include "protocol/ProtocolError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace phonora::cli {
namespace {

using Json = nlohmann::ordered_json;

// A null pointer gives an empty string, so Utf8FromWide is only called with real text.
std::string Narrow(const wchar_t *text) { return text != nullptr ? Utf8FromWide(text) : std::string(); }

// The "phone" object shared by the JSON output of detect, info, list and caps; Json is
// ordered_json, so the keys come out in this order.
Json PhoneJson(PhoneSession &session) {
    PhoneConnection &c = session.connection();
    return Json{{"model", c.modelName()},
                {"manufacturer", session.facts().manufacturer},
                {"version", session.facts().version},
                {"imei", c.imei()},
                {"port", session.facts().devicePath},
                {"speed", c.baudRate()},
                {"protocol", c.protocolVersion()}};
}

// One word per set bit, in category number order; bits below kFirstCategory or above kLastCategory
// are ignored. For example, a mask with bits 2 and 5 set yields the words of categories 2 and 5,
// in that order, when both lie in range.
std::vector<std::string> CategoryWords(uint32_t mask) {
    std::vector<std::string> words;
    for (int n = kFirstCategory; n <= kLastCategory; ++n) {
        if (mask & (1u << n))
            words.emplace_back(CategoryWord(n));
    }
    return words;
}

// The separator goes only between parts: {"a", "b", "c"} with " " gives "a b c", and an empty
// vector gives "".
std::string Join(const std::vector<std::string> &parts, const char *separator) {
    std::string out;
    for (const std::string &part : parts)
        out += (out.empty() ? "" : separator) + part;
    return out;
}

// The version counts the major number in hundreds and the minor in the remainder, shown with two
// digits: 203 gives "2.03" and 7 gives "0.07". A negative version is shown as "-".
std::string ProtocolText(int32_t version) {
    if (version < 0)
        return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%d.%02d", version / 100, version % 100);
    return text;
}

// The quick probe of doctor: every port at once, each until it has a verdict.
class QuickProbe {
public:
    // An event of -1 means no deciding event has arrived for the port yet; Doctor shows that as
    // "no answer".
    struct Verdict {
        int32_t event = -1;
        std::string model;
    };

    // Registers this object as gProbe so the static Callback can reach it, creates an entry for
    // each path so that callbacks for other paths are ignored, then starts one asynchronous
    // detection per path with the kind at the same index. kinds must be at least as long as paths.
    // The returned copy holds every path, including those whose verdict never became final.
    std::map<std::string, Verdict> Run(const std::vector<std::string> &paths,
                                       const std::vector<uint32_t> &kinds, double seconds) {
        {
            std::lock_guard<std::mutex> guard(gLock);
            gProbe = this;
            // operator[] inserts a default Verdict, with event -1.
            for (const std::string &p : paths)
                verdicts_[p];
        }
        for (size_t i = 0; i < paths.size(); ++i)
            VLNDetectOneAsync(paths[i].c_str(), kinds[i], &QuickProbe::Callback, 0);
        {
            std::unique_lock<std::mutex> guard(gLock);
            // The predicate is checked before waiting and after each wake-up, and only Callback
            // notifies changed_, so an interrupt is noticed at the next callback or when the time
            // runs out.
            changed_.wait_for(guard, std::chrono::duration<double>(seconds), [&] {
                if (Interrupt::Requested())
                    return true;
                for (const auto &[path, verdict] : verdicts_) {
                    if (!final_.count(path))
                        return false;
                }
                return true;
            });
            // Cleared before detection is stopped, so callbacks that arrive during or after the
            // stop find no probe and return without touching this object.
            gProbe = nullptr;
        }
        VLNDetectAsync_Stop();
        // The lock is taken again so the copy does not race a callback that is still running.
        std::lock_guard<std::mutex> guard(gLock);
        return verdicts_;
    }

private:
    // Every call returns 0. Events for unknown paths, or for paths whose verdict is already final,
    // are dropped, so a settled verdict is never overwritten. Progress steps change nothing and
    // DE_IDENTITY only records the model; any other event becomes the port's current verdict and
    // wakes Run.
    static int32_t Callback(int32_t event, DetectedPhone *phone) {
        std::lock_guard<std::mutex> guard(gLock);
        if (gProbe == nullptr || phone == nullptr || phone->devicePath == nullptr)
            return 0;
        // devicePath is turned into a std::string for the lookup, so only paths passed to Run are
        // found.
        auto it = gProbe->verdicts_.find(phone->devicePath);
        if (it == gProbe->verdicts_.end() || gProbe->final_.count(it->first))
            return 0;
        switch (event) {
        case DE_PROBE_START:
        case DE_TRY_SPEED:
        case DE_SPEED_SET:
        case DE_SERVICE_ACK:
        case DE_LINES_CTS_DSR:
            return 0;  // steps on the way
        case DE_IDENTITY:
            it->second.model = phone->model != nullptr ? phone->model : "";
            return 0;
        default:
            break;
        }
        it->second.event = event;
        if (phone->model != nullptr)
            it->second.model = phone->model;
        // Identified phones and ports that cannot be opened have their
        // answer; a port that only stays silent keeps being tried until the
        // time is up, since its phone may be slow to answer.
        if (event == DE_PHONE_READY || event == DE_NO_SIM || event == DE_PIN_NEEDED ||
            (event >= DE_PORT_NOT_FOUND && event <= DE_PORT_REMOVED) || event == DE_AT_FAILED ||
            event == DE_BINARY_IDENT || event == DE_BINARY_FRAME)
            gProbe->final_.insert(it->first);
        // Run is notified even for a verdict that is not final, but its predicate keeps it waiting
        // until every path is final.
        gProbe->changed_.notify_all();
        return 0;
    }

    // Static because the callback carries no pointer to its probe; with a single gProbe, only one
    // QuickProbe can be running at a time.
    static inline std::mutex gLock;
    static inline QuickProbe *gProbe = nullptr;
    // The latest deciding event and model of each probed path.
    std::map<std::string, Verdict> verdicts_;
    // Paths whose verdict is settled; Run stops waiting once it holds every path.
    std::set<std::string> final_;
    // Signals Run that a verdict changed.
    std::condition_variable changed_;
};

// The ports of discovery, or only the one named with --port.
std::vector<PortInfo> PortsToDescribe(const SystemRoots &roots, const std::string &port) {
    // With --port, only that port is described, through DescribePort, even when discovery would
    // not list it.
    return port.empty() ? ListPorts(roots) : std::vector<PortInfo>{DescribePort(roots, port)};
}

// A port as `ports --json` gives it; `doctor --json` adds its findings.
Json PortJson(const PortInfo &p) {
    return Json{{"name", p.name},
                {"device", p.device},
                {"kind", p.kind},
                {"driver", p.driver},
                {"usbVendor", p.usbVendor},
                {"usbProduct", p.usbProduct},
                {"description", p.description}};
}

}  // namespace

// Compares the lowered word with CategoryWord(n) as it stands and with each lowered phone name of
// the category; phoneNames ends with a null pointer. The first category in number order that
// matches wins, and 0 means no category matches.
int CategoryOfWord(const std::string &word) {
    const std::string lower = AsciiLower(word);
    for (int n = kFirstCategory; n <= kLastCategory; ++n) {
        if (lower == CategoryWord(n))
            return n;
        const ObjectCategory *category = GetObjectCategory(n);
        for (const wchar_t *const *name = category->phoneNames; *name != nullptr; ++name) {
            if (lower == AsciiLower(Narrow(*name)))
                return n;
        }
    }
    return 0;
}

// Appends to categories without clearing it and keeps duplicates; at the first unknown word it
// reports that word and stops, leaving the categories of earlier words appended.
int CategoriesOfWords(const std::vector<std::string> &words, std::vector<int> &categories) {
    for (const std::string &word : words) {
        const int category = CategoryOfWord(word);
        if (category == 0) {
            Console::Get().Message("phonora: unknown category: " + word);
            return kExitUsage;
        }
        categories.push_back(category);
    }
    return kExitDone;
}

// Progress is shown only when not quiet and the error stream is a terminal.
bool Commands::ShowProgress() const { return !options_.quiet && Console::Get().errorIsTerminal(); }

int Commands::Detect() { return Describe(false); }
int Commands::Info() { return Describe(true); }

// detect and info share this code: in JSON only info adds the categories; in text, detect prints
// fixed labels and info prints translated labels and the category list.
int Commands::Describe(bool withCategories) {
    PhoneSession &session = *session_;
    PhoneConnection &c = session.connection();
    const std::vector<std::string> categories = CategoryWords(c.categoryMask());
    if (options_.json) {
        Json document{{"phone", PhoneJson(session)}};
        if (withCategories)
            document["categories"] = categories;
        PrintJson(document);
    } else if (!withCategories) {
        // Strings that come from the phone go through EscapeForTerminal; the device path and the
        // numbers are printed as they are.
        std::printf("model         %s\n", EscapeForTerminal(c.modelName()).c_str());
        std::printf("manufacturer  %s\n", EscapeForTerminal(session.facts().manufacturer).c_str());
        std::printf("version       %s\n", EscapeForTerminal(session.facts().version).c_str());
        std::printf("imei          %s\n", EscapeForTerminal(c.imei()).c_str());
        std::printf("port          %s\n", session.facts().devicePath.c_str());
        std::printf("speed         %d\n", c.baudRate());
        std::printf("protocol      %d\n", c.protocolVersion());
    } else {
        // The main window's four lines, then what it does not show.
        const bool sendReceive = (c.phoneFlags() & kPhoneSendReceive) != 0;
        std::printf("%s %s\n", texts_.Text("Mobile phone type:").c_str(), EscapeForTerminal(c.modelName()).c_str());
        std::printf("%s %s\n", texts_.Text("Possible transfers:").c_str(),
                    texts_.Text(sendReceive ? "IDS_SENDRECEIVE" : "IDS_SENDONLY").c_str());
        std::printf("%s %s\n", texts_.Text("on port:").c_str(), c.portName().c_str());
        std::printf("%s %s\n", texts_.Text("speed:").c_str(),
                    session.facts().usb ? "USB" : (std::to_string(c.baudRate()) + " bps").c_str());
        // Unlike detect, which prints the raw number (203), info prints it as "2.03", or "-" when
        // unknown.
        std::printf("protocol: %s\n", ProtocolText(c.protocolVersion()).c_str());
        std::printf("categories: %s\n", Join(categories, " ").c_str());
    }
    return kExitDone;
}

int Commands::CheckList() {
    // Categories first: a wrong word is a usage error before any phone is sought.
    return CategoriesOfWords(options_.args, asked_);
}

int Commands::List() {
    PhoneSession &session = *session_;
    PhoneConnection &c = session.connection();
    std::vector<int> categories;
    // With no category asked, every category in the phone's mask is listed; otherwise exactly the
    // asked ones, even those missing from the mask. Either way they come in number order and each
    // only once.
    for (int n = kFirstCategory; n <= kLastCategory; ++n) {
        const bool named = std::find(asked_.begin(), asked_.end(), n) != asked_.end();
        if ((asked_.empty() && (c.categoryMask() & (1u << n))) || named)
            categories.push_back(n);
    }

    CategoryListing listing;
    // Cancellation, phone loss and failure return here, before any part of the listing is printed.
    if (const int status = ListForCommand(c, categories, texts_, options_.json, listing); status != kExitDone)
        return status;
    const std::vector<ListedObject> &listed = listing.objects;

    if (options_.json) {
        Json objects = Json::array();
        for (const ListedObject &l : listed) {
            int32_t id = -1;
            // Widened char by char for GetExtensionOfTypeName, which is exact only for ASCII type
            // names.
            const std::wstring typeName(l.object.typeName.begin(), l.object.typeName.end());
            // The name as text (UTF-8, else Latin-1) and as the phone's
            // bytes: either is accepted back by get and rm.
            objects.push_back(Json{{"category", CategoryWord(l.category)},
                                   {"name", Utf8FromPhoneText(l.object.name)},
                                   {"nameHex", HexOfBytes(l.object.name)},
                                   {"displayName", l.displayName},
                                   {"type", l.object.typeName},
                                   {"typeId", l.object.typeId},
                                   {"extension", Narrow(GetExtensionOfTypeName(typeName.c_str(), id))},
                                   {"size", l.object.size}});
        }
        Json document{{"phone", PhoneJson(session)}, {"objects", objects}};
        AddSkippedJson(listing, document);
        PrintJson(document);
        // The JSON is printed in full, yet the exit status is a failure when any object line could
        // not be read.
        return UnreadableStatus(listing, texts_);
    }
    for (const ListedObject &l : listed) {
        // Columns: the category padded to 11, the type to 8, and the size right-aligned in 9.
        std::printf("%-11s %-8s %9d  %s\n", CategoryWord(l.category),
                    EscapeForTerminal(l.object.typeName).c_str(), l.object.size,
                    EscapeForTerminal(l.displayName).c_str());
    }
    return UnreadableStatus(listing, texts_);
}

// Whole, Cancelled and PhoneAway map straight to exit codes. A failed listing shows its error
// first, then counts as a lost phone when the error's outcome says so or the connection is gone,
// and as a failure otherwise.
int ListingEndStatus(const CategoryListing &listing, PhoneConnection &c, ConsoleTexts &texts) {
    switch (listing.end) {
    case CategoryListing::End::Whole:
        return kExitDone;
    case CategoryListing::End::Cancelled:
        return kExitInterrupted;
    case CategoryListing::End::PhoneAway:
        return kExitPhoneLost;
    case CategoryListing::End::Failed:
        break;
    }
    ConsoleMessages messages;
    ShowProtocolError(listing.code, Operation::Listing, std::string(), false, texts, messages);
    const ItemOutcome outcome = OutcomeOfError(ProtocolError(listing.code), Operation::Listing, "", false);
    return outcome.result == ItemResult::PhoneLost || !c.connected() ? kExitPhoneLost : kExitFailed;
}

// Skipped stores are reported only in text mode, where JSON lists them under skippedStores
// instead; unreadable lines are reported in both modes.
void WordSkipped(const CategoryListing &listing, ConsoleTexts &texts, bool json) {
    for (const RefusedStore &r : listing.refused) {
        if (!json)
            Console::Get().Message(texts.Fill("The mobile phone has no store %1$s (%2$s): it is skipped.",
                                              {std::string_view(r.phoneName), CategoryWord(r.category)}));
    }
    for (const UnreadableLine &l : listing.unreadable)
        Console::Get().Message(
            texts.Fill("An object line of the mobile phone could not be read and is skipped (%1$s): %2$s",
                       {CategoryWord(l.category), std::string_view(HexOfBytes(l.bytes))}));
}

// listing is filled whatever the status, so callers can still read what was listed. The listing
// stops early once an interrupt is requested.
int ListForCommand(PhoneConnection &c, const std::vector<int> &categories, ConsoleTexts &texts, bool json,
                   CategoryListing &listing) {
    listing = ListCategories(c, categories, [] { return Interrupt::Requested(); });
    WordSkipped(listing, texts, json);
    return ListingEndStatus(listing, c, texts);
}

// Any unreadable line makes the command fail, after one message giving their count.
int UnreadableStatus(const CategoryListing &listing, ConsoleTexts &texts) {
    if (listing.unreadable.empty())
        return kExitDone;
    Console::Get().Message(
        texts.Fill("%1$d objects of the mobile phone could not be read: they are left out.",
                   {listing.unreadable.size()}));
    return kExitFailed;
}

// Each key is added only when it has entries, so a clean listing adds neither.
void AddSkippedJson(const CategoryListing &listing, Json &document) {
    if (!listing.refused.empty()) {
        Json skipped = Json::array();
        for (const RefusedStore &r : listing.refused)
            skipped.push_back(Json{{"category", CategoryWord(r.category)}, {"store", r.phoneName}});
        document["skippedStores"] = std::move(skipped);
    }
    if (!listing.unreadable.empty()) {
        Json unreadable = Json::array();
        for (const UnreadableLine &l : listing.unreadable)
            unreadable.push_back(Json{{"category", CategoryWord(l.category)}, {"lineHex", HexOfBytes(l.bytes)}});
        document["unreadable"] = std::move(unreadable);
    }
}

// The continue callback turns false once an interrupt is requested; the interrupt is checked after
// collecting, before the report's status is looked at.
int Commands::Caps() {
    PhoneSession &session = *session_;
    PhoneConnection &c = session.connection();
    const CapabilityReport report = CollectCapabilities(
        c, c.generation(), texts_, [](const std::string &) { return std::string(); },
        [] { return !Interrupt::Requested(); });
    if (Interrupt::Requested())
        return kExitInterrupted;
    switch (report.status) {
    case CapabilityReport::Status::Complete:
        break;
    case CapabilityReport::Status::PhoneLost:
        Console::Get().Message(report.errorCode != 0 ? texts_.Fill("IDS_ERR_MOBILE_LOST", {report.errorCode})
                                                     : texts_.Text("IDS_MOBILE_LOST_DLG"));
        return kExitPhoneLost;
    case CapabilityReport::Status::QueryFailed: {
        ConsoleMessages messages;
        ShowProtocolError(report.errorCode, Operation::Listing, std::string(), false, texts_, messages);
        return kExitFailed;
    }
    case CapabilityReport::Status::NotWanted:
        // Only another phone taking this one's place ends the report so.
        Console::Get().Message(texts_.Text("IDS_MOBILE_LOST_DLG"));
        return kExitPhoneLost;
    }

    // A cell as one line: its lines joined by spaces, without spaces at
    // either end.
    const auto textOf = [](const FormatCell &cell) {
        std::string text = Join(cell, " ");
        const size_t first = text.find_first_not_of(' ');
        if (first == std::string::npos)
            return std::string();
        return text.substr(first, text.find_last_not_of(' ') - first + 1);
    };
    // The sections come in this order both as the JSON keys and as the text lines.
    const std::pair<const char *, const std::vector<FormatRow> *> sections[] = {
        {"pictures", &report.tables.pictures},
        {"other", &report.tables.other},
        {"sounds", &report.tables.sounds}};
    if (options_.json) {
        Json formats = Json::object();
        for (const auto &[name, rows] : sections) {
            Json table = Json::array();
            for (const FormatRow &row : *rows) {
                Json cells = Json::array();
                for (const FormatCell &cell : row.cells)
                    cells.push_back(textOf(cell));
                table.push_back(std::move(cells));
            }
            formats[name] = std::move(table);
        }
        std::vector<std::string> patterns;
        // Splits the patterns on ';' and drops empty pieces: "a;;b;" gives ["a", "b"]. When no ';'
        // is left, substr takes the rest and start jumps to the end, which ends the loop.
        for (size_t start = 0; start < report.tables.patterns.size();) {
            const size_t end = report.tables.patterns.find(';', start);
            const std::string pattern = report.tables.patterns.substr(start, end - start);
            if (!pattern.empty())
                patterns.push_back(pattern);
            start = end == std::string::npos ? report.tables.patterns.size() : end + 1;
        }
        PrintJson(Json{{"phone", PhoneJson(session)}, {"formats", formats}, {"patterns", patterns}});
        return kExitDone;
    }
    for (const auto &[name, rows] : sections) {
        for (const FormatRow &row : *rows) {
            // Each text line is the section name followed by the row's cells, each after a tab.
            std::string line = name;
            for (const FormatCell &cell : row.cells)
                line += "\t" + textOf(cell);
            std::printf("%s\n", line.c_str());
        }
    }
    return kExitDone;
}

int Commands::Ports() {
    const std::vector<PortInfo> ports = PortsToDescribe(SystemRoots::FromEnvironment(), options_.port);
    if (options_.json) {
        Json list = Json::array();
        for (const PortInfo &p : ports)
            list.push_back(PortJson(p));
        PrintJson(Json{{"ports", list}});
        return kExitDone;
    }
    for (const PortInfo &p : ports) {
        // A port without a USB vendor shows "-"; otherwise it shows vendor:product.
        std::string usb = p.usbVendor.empty() ? "-" : p.usbVendor + ":" + p.usbProduct;
        std::printf("%-12s %-22s %-9s %-10s %-9s %s\n", p.name.c_str(), p.device.c_str(), p.kind.c_str(),
                    p.driver.empty() ? "-" : p.driver.c_str(), usb.c_str(), p.description.c_str());
    }
    return kExitDone;
}

namespace {

// What Examine learns of one port: whether it may be opened, which processes hold it, and the
// advice for each problem.
struct Finding {
    AccessCheck access;
    std::vector<Holder> holders;
    std::vector<std::string> advice;
};

// What is known of a port without probing it: whether it may be opened,
// who holds it, and what to do about each.
Finding Examine(const SystemRoots &roots, const PortInfo &p) {
    // Advice comes in this order: at most one access problem (missing node, group not yet in this
    // login, or not allowed), then one piece per holder.
    Finding f;
    f.access = CheckAccess(p.device);
    f.holders = FindHolders(roots, p.device);
    if (!f.access.exists) {
        f.advice.push_back("The device " + p.device +
                           " does not exist: the port is listed, but its device "
                           "node is missing.");
    } else if (!f.access.allowed && f.access.groupPendingLogin) {
        f.advice.push_back("You are in the group \"" + f.access.group + "\" that owns " + p.device +
                           ", but not yet in this login: log out and in again.");
    } else if (!f.access.allowed) {
        f.advice.push_back("You may not open " + p.device + ". It belongs to the group \"" +
                           f.access.group + "\". Join it with: sudo usermod -aG " + f.access.group + " " +
                           f.access.user + " (then log out and in again: a new login is needed).");
    }
    for (const Holder &h : f.holders) {
        // ModemManager and brltty get their own advice; any other holder gets the generic one.
        if (h.name == "ModemManager") {
            f.advice.push_back(
                "ModemManager (pid " + std::to_string(h.pid) +
                ") holds the port: it probes every new modem port. Tell it to leave this one "
                "alone with this line in " +
                std::string(kUdevRuleFile) + ":\n    " + ModemManagerRule(p) +
                "\n  then run: sudo udevadm control --reload-rules && sudo udevadm trigger, "
                "and plug the phone in again.");
        } else if (h.name == "brltty") {
            f.advice.push_back(
                "brltty (pid " + std::to_string(h.pid) +
                ") holds the port: the braille-display driver claims serial adapters. Without a "
                "braille display, remove it (sudo apt remove brltty) or stop it (sudo systemctl "
                "stop brltty.path brltty), then plug the phone in again.");
        } else {
            f.advice.push_back(h.name + " (pid " + std::to_string(h.pid) +
                               ") holds the port: close that program, or make it leave the port, and try "
                               "again.");
        }
    }
    return f;
}

// A port's findings as doctor prints them.
void PrintFindings(const PortInfo &p, const Finding &f, bool probed, bool answers, const std::string &model,
                   const std::string &status) {
    // The first line names the port and its driver, USB ids and description, each only when known.
    std::printf("%s (%s): %s port", p.name.c_str(), p.device.c_str(), p.kind.c_str());
    if (!p.driver.empty())
        std::printf(", driver %s", p.driver.c_str());
    if (!p.usbVendor.empty())
        std::printf(", USB %s:%s", p.usbVendor.c_str(), p.usbProduct.c_str());
    if (!p.description.empty())
        std::printf(", %s", p.description.c_str());
    std::printf("\n");
    // The access line is printed only when the device node exists.
    if (f.access.exists)
        std::printf("  access: %s (group %s)\n",
                    f.access.allowed ? "you may open it" : "you may not open it", f.access.group.c_str());
    for (const Holder &h : f.holders)
        std::printf("  held by: %s (pid %d)\n", h.name.c_str(), static_cast<int>(h.pid));
    // Probed ports show either their answering model or their status, with "not probed" for the
    // rest.
    if (answers)
        std::printf("  phone: %s answers\n", model.c_str());
    else if (probed)
        std::printf("  phone: none answers (%s)\n", status.c_str());
    else
        std::printf("  phone: not probed\n");
    for (const std::string &a : f.advice)
        std::printf("  what to do: %s\n", a.c_str());
}

}  // namespace

int Commands::Doctor() {
    const SystemRoots roots = SystemRoots::FromEnvironment();
    const std::vector<PortInfo> ports = PortsToDescribe(roots, options_.port);

    std::vector<Finding> findings;
    std::vector<std::string> probePaths;
    std::vector<uint32_t> probeKinds;
    for (const PortInfo &p : ports) {
        // findings is filled in the same order as ports, so the report loop can match them by
        // index.
        Finding f = Examine(roots, p);
        // A holder that did not lock the port does not keep the probe out;
        // one that did makes the probe say the port is in use.
        if (f.access.exists && f.access.allowed) {
            probePaths.push_back(p.device);
            probeKinds.push_back(p.flags);
        }
        findings.push_back(std::move(f));
    }

    QuickProbe probe;
    // With no port to probe, Run is skipped, so detection is never started or stopped.
    const auto verdicts = probePaths.empty() ? std::map<std::string, QuickProbe::Verdict>{}
                                             : probe.Run(probePaths, probeKinds, options_.doctorTimeout());
    // An interrupt during the probe ends doctor before any port is reported.
    if (Interrupt::Requested())
        return kExitInterrupted;

    Json list = Json::array();
    for (size_t i = 0; i < ports.size(); ++i) {
        const PortInfo &p = ports[i];
        const Finding &f = findings[i];
        const auto verdict = verdicts.find(p.device);
        const bool probed = verdict != verdicts.end();
        // Only DE_PHONE_READY counts as answering; other final verdicts, such as DE_NO_SIM, show
        // as "none answers" with their status text.
        const bool answers = probed && verdict->second.event == DE_PHONE_READY;
        std::string status;
        // An event of -1 means the port never sent a deciding event within the time, shown as "no
        // answer".
        if (probed && verdict->second.event >= 0)
            status = texts_.StatusText(PhoneConnection::StatusKey(verdict->second.event), 0,
                                       verdict->second.model);
        else if (probed)
            status = "no answer";
        if (options_.json) {
            Json holders = Json::array();
            for (const Holder &h : f.holders)
                holders.push_back(Json{{"pid", h.pid}, {"name", h.name}});
            // The model is included only for a port that answers.
            Json phone = probed ? Json{{"probed", true},
                                       {"answers", answers},
                                       {"status", status},
                                       {"model", answers ? verdict->second.model : ""}}
                                : Json{{"probed", false}, {"answers", false}};
            Json entry = PortJson(p);
            // update adds these keys after the keys of PortJson.
            entry.update(Json{{"exists", f.access.exists},
                              {"mayOpen", f.access.allowed},
                              {"group", f.access.group},
                              {"holders", holders},
                              {"phone", phone},
                              {"advice", f.advice}});
            list.push_back(std::move(entry));
            continue;
        }
        PrintFindings(p, f, probed, answers, probed ? verdict->second.model : std::string(), status);
    }
    // Whether `mount` can work here, and why not.
    const std::string fuse = FuseUnavailableReason();
    if (options_.json) {
        PrintJson(Json{{"ports", list}, {"fuse", Json{{"available", fuse.empty()}, {"reason", fuse}}}});
        return kExitDone;
    }
    // The hint about a missing port is given only in text mode; JSON gives an empty list.
    if (ports.empty())
        std::printf(
            "No serial port found. A phone on USB shows up as /dev/ttyACM*; check that it is plugged in "
            "and switched on (dmesg tells what the system saw).\n");
    if (fuse.empty())
        std::printf("mount: FUSE can be used\n");
    else
        std::printf("mount: FUSE cannot be used: %s\n", fuse.c_str());
    return kExitDone;
}

// Reads the whole input, then picks a conversion by its header: an AMR file becomes a PCM WAV, a
// WAV in the phone's ADPCM becomes a PCM WAV, and a WAV with any other nonzero format tag becomes
// the phone's ADPCM. An empty result means the file is neither.
int Commands::Convert() {
    const std::string &in = options_.in;
    const std::string &out = options_.out;
    std::vector<uint8_t> input;
    int error = 0;
    if (!ReadWholeFile(in, input, error)) {
        Console::Get().Message(texts_.Fill("The file %1$s could not be read: %2$s.",
                                           {std::string_view(in), std::string_view(FileErrorCause(error, texts_))}));
        return kExitLocalFile;
    }
    std::vector<uint8_t> result;
    static constexpr char kAmrMagic[] = "#!AMR\n";
    // 6 is the length of the magic without its terminating NUL.
    const bool amr = input.size() >= 6 && std::memcmp(input.data(), kAmrMagic, 6) == 0;
    // An AMR file is not read as a WAV; a tag of 0 counts as not a WAV.
    const uint16_t tag = amr ? 0 : ReadWavFormatTag(input);
    if (amr)
        result = ConvertAmrToPcmWav(input);
    else if (tag == kPhoneAdpcmFormatTag)
        result = ConvertWavToPcmWav(input);
    else if (tag != 0)
        result = ConvertWavToPhoneAdpcm(input);
    if (result.empty()) {
        Console::Get().Message(
            texts_.Fill("%1$s cannot be converted: it is neither an AMR sound nor a WAV file "
                        "that Phonora converts.",
                        {std::string_view(in)}));
        return kExitFailed;
    }
    // --yes replaces without asking; otherwise an existing output is replaced only after a Yes or
    // YesToAll reply.
    bool replace = options_.yes;
    if (PathTaken(out) && !options_.yes) {
        ConsoleQuestions questions(Interactive(), false);
        questions.SetTexts(&texts_);
        const OverwriteReply reply = questions.AskOverwrite(out);
        if (reply.answer != OverwriteAnswer::Yes && reply.answer != OverwriteAnswer::YesToAll) {
            Console::Get().Message(
                texts_.Fill("%1$s already exists and was not replaced (use --yes to replace it).",
                            {std::string_view(out)}));
            return kExitFailed;
        }
        replace = true;
    }
    // EEXIST also comes when the output appears after the check while replace is still false; it
    // gets the same message and a plain failure status instead of a local-file error.
    if (const int failure = WriteFileReplacing(out, result, replace); failure != 0) {
        Console::Get().Message(failure == EEXIST
                                   ? texts_.Fill("%1$s already exists and was not replaced (use --yes to replace it).",
                                                 {std::string_view(out)})
                                   : texts_.Fill("The file %1$s could not be written: %2$s.",
                                                 {std::string_view(out), std::string_view(FileErrorCause(failure, texts_))}));
        return failure == EEXIST ? kExitFailed : kExitLocalFile;
    }
    // The JSON report is printed only after a successful write.
    if (options_.json)
        PrintJson(Json{{"files", Json::array({Json{{"path", out}, {"bytes", result.size()}}})}});
    return kExitDone;
}


void PrintJson(const nlohmann::ordered_json &document) {
    // Indented by 2 spaces with non-ASCII text kept as UTF-8; invalid UTF-8 is replaced with
    // U+FFFD instead of making dump throw.
    const std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

// Returns 0 on success, EEXIST when Commit leaves an existing file in place, and otherwise an
// errno value; a failed commit with errno 0 returns EIO, so the caller always sees a nonzero code
// for a failure.
int WriteFileReplacing(const std::string &path, const std::vector<uint8_t> &bytes, bool replace) {
    PartFile part(path);
    if (!part.Create() || !part.Write(bytes.data(), bytes.size()))
        return errno;
    switch (part.Commit(replace)) {
    case PartFile::Put::Done:
        return 0;
    case PartFile::Put::Exists:
        return EEXIST;
    case PartFile::Put::Failed:
        break;
    }
    return errno != 0 ? errno : EIO;
}

}  // namespace phonora::cli
