// One phone for one command: detection without a window (every port, or the
// one given), the phone taken by a PhoneConnection, and the link closed at
// the end. The connection's messages go to standard error; its status lines
// show as a transient line on a terminal and are kept per port, so that a
// search that finds nothing can say what each port answered.
#pragma once

#include "cli/ConsoleServices.h"
#include "connection/PhoneConnection.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace phonora::cli {

// What detection knew of the phone that the connection does not keep.
struct PhoneFacts {
    std::string manufacturer;
    std::string version;
    std::string devicePath;
    bool usb = false;
};

// Ctrl-C: the first one runs the registered cancel action (the Cancel
// button's effect); the process then ends with status 130.
class Interrupt {
public:
    // Blocks SIGINT, SIGTERM and SIGHUP in every thread started afterwards and
    // waits for them on a thread of its own. Call first in main.
    static void Install();
    static bool Requested();
    // The action of the next Ctrl-C (empty: none); also runs at once when
    // one already came.
    static void SetAction(std::function<void()> action);
};

class PhoneSession {
public:
    PhoneSession(ConsoleTexts &texts, ConsoleSettings &settings, bool showStatus);
    ~PhoneSession();

    // Looks for a phone on `port` (every port when empty) for up to
    // `timeoutSeconds`. 0 when a phone is taken; 3 when none was (said on
    // standard error with what each port answered, when `report`); 130
    // after Ctrl-C.
    int Connect(const std::string &port, double timeoutSeconds, bool report = true);
    void Close();

    PhoneConnection &connection() { return *connection_; }
    const PhoneFacts &facts() const { return facts_; }

    // Called by the library's probe threads.
    int32_t OnDetection(int32_t code, DetectedPhone *phone);

private:
    class Host;
    std::shared_ptr<Host> host_;
    std::shared_ptr<PhoneConnection> connection_;
    PhoneFacts facts_;
    std::mutex factsLock_;
    ConsoleTexts &texts_;
};

}  // namespace phonora::cli
