// A phone connection's host for tests and benchmarks without a window.
#pragma once

#include "connection/PhoneConnection.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace phonora::testing {

// The connection's host: texts are their keys, messages are recorded (and
// written to standard error with `echoMessages`, for the benchmarks).
class QuietConnectionHost : public ConnectionTexts, public ConnectionSettings, public ConnectionEvents {
public:
    std::string Text(const std::string &key) override { return key; }
    std::string MessageText(const std::string &key, const std::string &, const std::string &) override {
        return key;
    }
    void ShowMessage(const std::string &text, phonora::MessageKind) override {
        std::lock_guard<std::mutex> guard(lock);
        messages.push_back(text);
        if (echoMessages)
            std::fprintf(stderr, "message: %s\n", text.c_str());
    }
    bool AllowVCardsVCals() override { return allowFormats; }
    uint32_t ReadPerPhoneFlags(const std::string &) override { return perPhone; }
    void WritePerPhoneFlags(const std::string &, uint32_t flags) override { perPhone = flags; }

    // A host whose messages go to standard error.
    static std::shared_ptr<QuietConnectionHost> Echoing(bool allowFormats) {
        auto host = std::make_shared<QuietConnectionHost>();
        host->allowFormats = allowFormats;
        host->echoMessages = true;
        return host;
    }

    bool allowFormats = true;
    bool echoMessages = false;
    uint32_t perPhone = 0;
    std::mutex lock;
    std::vector<std::string> messages;
};

}  // namespace phonora::testing
