// The protocol's time-outs scaled for a scope: a failure that waits one out
// takes a fraction of the time. The previous scale comes back at the end.
//
//   TimeoutScale quick(10);   // every time-out of the channel at 10 %
#pragma once

#include "protocol/AtChannel.h"

#include <cstdint>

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

// The scale of the failure tables; rows at 100 keep the real values tested.
// The simulated phone answers a command after about a quarter of a second:
// the shortest time-out (2 s) must stay well above that on a loaded machine.
constexpr int32_t kQuickTimeouts = 30;

}  // namespace phonora::testing
