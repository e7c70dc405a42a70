// The protocol's time-outs scaled for a scope: a failure that waits one out
// takes a fraction of the time. The previous scale comes back at the end.
//
//   TimeoutScale quick(10);   // every time-out of the channel at 10 %
#pragma once

#include "protocol/AtChannel.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace phonora::testing {

class TimeoutScale {
public:
    explicit TimeoutScale(int32_t percent) : previous_(AtChannel::Instance().timeoutScalePercent) {
        AtChannel::Instance().timeoutScalePercent = percent;
    }
    ~TimeoutScale() { AtChannel::Instance().timeoutScalePercent = previous_; }
    TimeoutScale(const TimeoutScale &) = delete;
    TimeoutScale &operator=(const TimeoutScale &) = delete;

private:
    int32_t previous_;
};

// Runs `operation` while every time-out of the channel lasts hours, so that
// only something else (the port reporting the phone gone) can end its waits.
// Its result; an operation still running after a minute is a hang, and the
// test program ends at once with a message rather than wait for it.
template <typename Operation>
auto RunWithoutTimeouts(Operation operation) -> decltype(operation()) {
    TimeoutScale hours(1000000);
    std::mutex lock;
    std::condition_variable ended;
    std::optional<decltype(operation())> result;
    std::thread worker([&] {
        auto value = operation();
        std::lock_guard<std::mutex> guard(lock);
        result = std::move(value);
        ended.notify_all();
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        if (!ended.wait_for(guard, std::chrono::minutes(1), [&] { return result.has_value(); })) {
            std::fprintf(stderr, "the operation waits out a time-out: nothing ended it\n");
            std::abort();
        }
    }
    worker.join();
    return std::move(*result);
}

// The scale of the failure tables; rows at 100 keep the real values tested.
// The simulated phone answers a command within milliseconds; the shortest
// time-out (2 s, 0.6 s here) leaves room for a loaded machine.
constexpr int32_t kQuickTimeouts = 30;

}  // namespace phonora::testing
