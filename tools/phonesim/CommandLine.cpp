// The `phonesim` program's command line, turned into the same Options tests fill in.
#include <cstdlib>

#include "tools/phonesim/PhoneSim.h"
#include "tools/phonesim/Text.h"

namespace phonesim {
namespace {

// Accepts an optional sign and decimal digits; strtoll also skips leading white space. At most 18
// characters keeps any value inside long long, so strtoll cannot overflow: 999999999999999999
// fits, while a 19-digit text is refused before parsing.
bool ToNumber(const std::string &s, long long &out) {
    if (s.empty() || s.size() > 18)
        return false;
    char *end = nullptr;
    out = std::strtoll(s.c_str(), &end, 10);
    // end must reach the terminator, so "12x" or "1.5" fail rather than yielding 12 or 1.
    return end && *end == '\0';
}

// Names match exactly and case-sensitively; pin is left unchanged when nothing matches.
bool ParsePin(const std::string &s, PinState &pin) {
    static const struct {
        const char *name;
        PinState state;
    } kStates[] = {{"ready", PinState::Ready},         {"sim-pin", PinState::SimPin},
                   {"sim-puk", PinState::SimPuk},      {"ph-sim-pin", PinState::PhSimPin},
                   {"ph-net-pin", PinState::PhNetPin}, {"no-sim", PinState::NoSim},
                   {"sim-busy", PinState::SimBusy}};
    for (const auto &k : kStates) {
        if (s == k.name) {
            pin = k.state;
            return true;
        }
    }
    return false;
}

// CMD=REPLY, split at the last '=': a command may hold one ("+KDOBJ=2,1,6"), a reply
// never does ("+CME ERROR: 100,65505").
bool ParseRule(const std::string &s, ErrorRule &rule) {
    // For example, "+KDOBJ=2,1,6=+CME ERROR: 4" gives the command "+KDOBJ=2,1,6" and the reply
    // "+CME ERROR: 4". A trailing '=' gives an empty reply, and a leading '=' (empty command) is
    // refused.
    size_t eq = s.rfind('=');
    if (eq == std::string::npos || eq == 0)
        return false;
    rule.command = s.substr(0, eq);
    rule.reply = s.substr(eq + 1);
    return true;
}

// CMD[:N][@BYTE]=ACTION
bool ParseCut(const std::string &s, Cutoff &cut) {
    // The text is read from the right: first the action after the last '=', then "@BYTE", then
    // ":N" from what remains, so ":N" must come before "@BYTE". "+CGSN:2@10=stall" gives the
    // command "+CGSN", occurrence 2 and atByte 10, while "+CGSN@10:2=stall" fails because "10:2"
    // is not a number.
    size_t eq = s.rfind('=');
    if (eq == std::string::npos || eq == 0)
        return false;
    std::string action = s.substr(eq + 1);
    if (action == "silence") {
        cut.action = CutAction::Silence;
    } else if (action == "stall") {
        cut.action = CutAction::Stall;
    } else if (action == "hangup") {
        cut.action = CutAction::HangUp;
    } else {
        return false;
    }
    std::string point = s.substr(0, eq);
    size_t at = point.rfind('@');
    // A part left out keeps the value the Cutoff already held for atByte or occurrence.
    if (at != std::string::npos) {
        long long b = 0;
        if (!ToNumber(point.substr(at + 1), b) || b < 0)
            return false;
        cut.atByte = b;
        point.resize(at);
    }
    size_t colon = point.rfind(':');
    if (colon != std::string::npos) {
        long long n = 0;
        // Occurrences count from 1, so ":0" is refused.
        if (!ToNumber(point.substr(colon + 1), n) || n < 1)
            return false;
        cut.occurrence = static_cast<int>(n);
        point.resize(colon);
    }
    // Refuses a cut with nothing in front of ':', '@' or '=', such as ":2=hangup".
    if (point.empty())
        return false;
    cut.command = point;
    return true;
}

}  // namespace

std::string UsageText() {
    return R"(Usage: phonesim [options]

Plays a phone on a pseudo-terminal. Prints the device path (and the link, with
--link) on one line, then serves until it is killed (SIGINT, SIGTERM or SIGHUP).
The program under test may open and close the device any number of times.

Identity and SIM:
  --echo                 echo commands (until "ATE0")
  --pin STATE            ready, sim-pin, sim-puk, ph-sim-pin, ph-net-pin,
                         no-sim, sim-busy (default ready)
  --manufacturer TEXT    "+CGMI" answer (default VELNO)
  --model TEXT           "+CGMM" answer (default PS-100)
  --version TEXT         "+CGMR" answer and binary identification version
                         (default V1.20; e.g. "XK5,1.07" makes the program ask
                         for 57600 bit/s)
  --imei DIGITS          15 digits (default 351234567890128)
  --imsi DIGITS          (default 208150123456789)
  --identity-prefixes    answer "+CGMI: ...", "+CGSN: ..." instead of bare texts

Object protocol:
  --protocol VERSION     "+KPSV" version: 1.50, 2.05, 3.10 ... (default 2.05);
                         "none" answers an error
  --mu                   announce " MU": names travel as UCS2 hexadecimal
  --kdobj VALUE          "+KDOBJ: VALUE" (default 1048576; 4 means no support)
  --no-kdobj             refuse "+KDOBJ"
  --kdobj-8bit-names     refuse download-object names in UCS2 ("ERROR")
  --detail-errors        "+CME ERROR: 100,65505" instead of "+CME ERROR: 65505"

Binary protocol:
  --binary MODE          identification request: reply, ignore, data-frame
                         (default reply)
  --no-binary-imei       ignore the binary IMEI request

Scenarios:
  --error CMD=REPLY      answer REPLY (a final result line; empty: nothing) to
                         commands beginning with CMD, e.g. --error "+KPSL=+CME ERROR: 4"
  --error-once CMD=REPLY the same, once
  --error-after-data CMD=REPLY
                         replace the result after the data of +KPSW / +KDOBJ=2,
                         e.g. --error-after-data "+KPSW=+CME ERROR: 65532"
  --cut CMD[:N][@BYTE]=ACTION
                         at the N-th command beginning with CMD (default 1st),
                         or after BYTE data bytes of its transfer: silence,
                         stall or hangup; e.g. --cut +KPSR@1000=hangup,
                         --cut +CGSN:2=silence
  --reappear-after MS    come back that long after a hang-up (new device path;
                         the link follows and the line is printed again)

Line and trace:
  --baud N               pace both directions at N/10 bytes per second, following
                         "AT+KIPR=" / "AT+IPR=" (default: no pacing)
  --trace FILE           trace every line and frame ("-": standard error)
  --link PATH            keep a symbolic link at PATH pointing at the device

Objects:
  --storage DIR          objects in DIR/<CATEGORY>/<name>.<ext> (uploads and
                         deletions change the folder); default: built-in samples
  --seed                 fill DIR with the built-in samples when it has no
                         category folder yet
  --empty                no objects (built-in store)
  --categories A,B,...   the categories the phone announces
  --generate CATEGORY:N  add N made-up JPEG objects to CATEGORY ("Picture 0001"...)
  --help                 this text
)";
}

// Applies args in order on top of what the caller put in o. Options not given keep their values,
// and a repeated option overwrites the earlier one, except --error*, which appends to o.errors,
// and --cut, which appends to o.cutoffs. The first problem stops parsing: it returns false with a
// message in error, and o may already be partly changed. --help only sets help, and parsing goes
// on, so later options are still checked.
bool ParseCommandLine(const std::vector<std::string> &args, Options &o, bool &help, std::string &error) {
    help = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Takes the following argument as the value and moves i past it. When the option is the
        // last argument, error names the option.
        auto value = [&](std::string &out) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        // Reuses value(), so a missing value and a non-numeric one give different messages, the
        // latter quoting the rejected text.
        auto number = [&](long long &out) {
            std::string v;
            if (!value(v))
                return false;
            if (!ToNumber(v, out)) {
                error = a + ": not a number: " + v;
                return false;
            }
            return true;
        };
        std::string v;
        long long n = 0;
        if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--echo") {
            o.echo = true;
        } else if (a == "--pin") {
            if (!value(v))
                return false;
            if (!ParsePin(v, o.pin)) {
                error = "unknown PIN state: " + v;
                return false;
            }
        } else if (a == "--manufacturer") {
            if (!value(o.manufacturer))
                return false;
        } else if (a == "--model") {
            if (!value(o.model))
                return false;
        } else if (a == "--version") {
            if (!value(o.version))
                return false;
        } else if (a == "--imei") {
            if (!value(o.imei))
                return false;
        } else if (a == "--imsi") {
            if (!value(o.imsi))
                return false;
        } else if (a == "--identity-prefixes") {
            o.identityPrefixes = true;
        } else if (a == "--protocol") {
            if (!value(v))
                return false;
            // "none" is stored as an empty version, which the usage text describes as answering an
            // error.
            o.protocolVersion = v == "none" ? std::string() : v;
        } else if (a == "--mu") {
            o.ucs2Names = true;
        } else if (a == "--kdobj") {
            if (!number(n))
                return false;
            // --kdobj turns support back on, so in "--no-kdobj --kdobj 5" the later option wins.
            o.kdobj = true;
            o.kdobjValue = n;
        } else if (a == "--no-kdobj") {
            o.kdobj = false;
        } else if (a == "--kdobj-8bit-names") {
            o.kdobjUcs2Names = false;
        } else if (a == "--detail-errors") {
            o.detailErrors = true;
        } else if (a == "--binary") {
            if (!value(v))
                return false;
            if (v == "reply") {
                o.binaryIdent = BinaryIdent::Reply;
            } else if (v == "ignore") {
                o.binaryIdent = BinaryIdent::Ignore;
            } else if (v == "data-frame") {
                o.binaryIdent = BinaryIdent::DataFrame;
            } else {
                error = "unknown binary mode: " + v;
                return false;
            }
        } else if (a == "--no-binary-imei") {
            o.binaryImei = false;
        } else if (a == "--error" || a == "--error-once" || a == "--error-after-data") {
            ErrorRule rule;
            if (!value(v))
                return false;
            if (!ParseRule(v, rule)) {
                error = a + " wants CMD=REPLY: " + v;
                return false;
            }
            // --error-once gets a count of 1 and the other two forms 0; only --error-after-data
            // sets afterData.
            rule.times = a == "--error-once" ? 1 : 0;
            rule.afterData = a == "--error-after-data";
            o.errors.push_back(rule);
        } else if (a == "--cut") {
            Cutoff cut;
            if (!value(v))
                return false;
            if (!ParseCut(v, cut)) {
                error = "--cut wants CMD[:N][@BYTE]=silence|stall|hangup: " + v;
                return false;
            }
            o.cutoffs.push_back(cut);
        } else if (a == "--reappear-after") {
            if (!number(n))
                return false;
            o.reappearAfterMs = static_cast<int>(n);
        } else if (a == "--baud") {
            if (!number(n))
                return false;
            // Only negative rates are refused; 0 passes through.
            if (n < 0) {
                error = "--baud must not be negative";
                return false;
            }
            o.baud = static_cast<long>(n);
        } else if (a == "--trace") {
            if (!value(o.trace))
                return false;
        } else if (a == "--link") {
            if (!value(o.linkPath))
                return false;
        } else if (a == "--storage") {
            if (!value(o.storageDir))
                return false;
        } else if (a == "--seed") {
            o.seedStorage = true;
        } else if (a == "--empty") {
            o.samples = false;
        } else if (a == "--generate") {
            if (!value(v))
                return false;
            // Splits at the last ':'. N must be 1 to 6 plain digits with no sign, which keeps atoi
            // inside int and sets the 999999 limit in the message. An empty category (":5") is
            // refused, while an N of 0 is accepted. For example, "PICTURES:25" gives "PICTURES"
            // and 25.
            const size_t colon = v.rfind(':');
            const size_t digits = colon == std::string::npos ? 0 : v.size() - colon - 1;
            if (colon == std::string::npos || colon == 0 || digits == 0 || digits > 6 ||
                v.find_first_not_of("0123456789", colon + 1) != std::string::npos) {
                error = "--generate wants CATEGORY:N (N up to 999999): " + v;
                return false;
            }
            o.generatedCategory = v.substr(0, colon);
            o.generatedObjects = std::atoi(v.c_str() + colon + 1);
        } else if (a == "--categories") {
            if (!value(v))
                return false;
            // Replaces any earlier list. Empty items are skipped, so "A,,B," gives A and B, and an
            // empty value leaves no categories. After the last item ends at size(), start passes
            // it and the loop ends.
            o.categories.clear();
            size_t start = 0;
            while (start <= v.size()) {
                size_t comma = v.find(',', start);
                if (comma == std::string::npos)
                    comma = v.size();
                if (comma > start)
                    o.categories.push_back(v.substr(start, comma - start));
                start = comma + 1;
            }
        } else {
            error = "unknown option: " + a + " (see --help)";
            return false;
        }
    }
    // Runs after every option, whether or not --imei was given and even with --help, so the
    // caller's default must itself be 15 digits.
    if (o.imei.size() != 15 || o.imei.find_first_not_of("0123456789") != std::string::npos) {
        error = "--imei wants 15 digits";
        return false;
    }
    return true;
}

}  // namespace phonesim
