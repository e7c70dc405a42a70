// Hands a started simulated phone to a PhoneConnection as detection does:
// the port opened at `speed`, the phone reported ready with the simulator's
// identity, the phone view shown (the connection holds its lock for the main
// thread until then; the caller plays that thread). Once taken, the port
// belongs to the connection (closed by Comm_Stop(1)). For tests and
// benchmarks alike: no test framework here.
#pragma once

#include "connection/PhoneConnection.h"
#include "protocol/AtChannel.h"
#include "tools/phonesim/PhoneSim.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace phonora::testing {

// "" when the phone was taken, otherwise what went wrong.
inline std::string TakeSimulatedPhone(PhoneConnection &connection, const phonesim::Simulator &sim,
                                      const phonesim::Options &options, int speed = 115200,
                                      uint32_t flags = DF_KDOBJ, const char *portName = "ttyTEST") {
    const std::string path = sim.DevicePath();
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return "cannot open " + path;
    Comm_SetBaudRate(fd, speed);
    DetectedPhone record{};
    record.displayName = portName;
    record.devicePath = path.c_str();
    record.handle = fd;
    record.flags = flags;
    record.model = options.model.c_str();
    record.version = options.version.c_str();
    record.imei = options.imei.c_str();
    record.kdobjValue = static_cast<int32_t>(options.kdobjValue);
    if (connection.OnDetection(DE_PHONE_READY, &record) != 1) {
        ::close(fd);
        return "the connection did not take the simulated phone";
    }
    connection.OnConnectionShown();
    return "";
}

// Numeric extended errors ("AT+CMEE=1"), as detection leaves a real phone;
// a ProtocolError when the phone does not answer OK.
inline void TurnOnExtendedErrors(PhoneConnection &connection) {
    std::lock_guard<std::recursive_mutex> lock(connection.connectionLock());
    AtChannel::Instance().Clear();
    AtChannel::Instance().SendCommand("AT+CMEE=1");
    AtChannel::Instance().WaitFor("OK", 4000);
}

}  // namespace phonora::testing
