// The detection services behind the VLNDetect* exports: the process-wide run
// state, the active probes and their threads, the device watch. What the probe
// and the tests need of them is here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vln {

// True from a detection start until the stop.
bool DetectionRunning();
// VLNDetectAsync_Stop.
void StopAllDetection();

// For tests: waits until no probe thread is left in the active list.
bool WaitForProbesToEnd(std::chrono::milliseconds within);
size_t ActiveProbeCount();
// How often the device watch looks at the ports when nothing woke it (1 s).
void SetDeviceRescanPeriod(std::chrono::milliseconds period);
// How long the first probe of the infrared port waits with DF_DELAY_INFRARED
// (10 s).
void SetInfraredDelay(std::chrono::milliseconds delay);

}  // namespace vln
