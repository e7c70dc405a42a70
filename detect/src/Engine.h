// What the rest of the library needs from the serial port engine beyond its
// exported functions.
#pragma once

#include "../include/VLNDetect.h"

namespace vln {

// Replaces the receive callback of the running engine (it takes effect from
// the next received chunk) and returns the one it replaces.
CommReceiveCallback ExchangeReceiveCallback(CommReceiveCallback callback);

// Handle of the port the engine runs on, VLN_INVALID_PORT when stopped.
VLNPort EnginePort();

}  // namespace vln
