// A simulated phone taken by a PhoneConnection, in-process, as the program
// would have it after detection: the engine running on the port with the AT
// channel, the connection state filled. For tests of the operations.
//
//   phonesim::Options options;           // the phone's scenario
//   ConnectedPhone phone(options);
//   ASSERT_TRUE(phone.connected());
//   ... run an operation with phone.connection() ...
#pragma once

#include "connection/PhoneConnection.h"
#include "tests/support/QuietConnectionHost.h"
#include "protocol/AtChannel.h"
#include "tools/phonesim/PhoneSim.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace phonora::testing {

class ConnectedPhone {
public:
    // `speed`: the port's speed when the phone is taken (the simulated phone
    // paces at Options::baud when that is not 0).
    explicit ConnectedPhone(const phonesim::Options &options, int speed = 115200, uint32_t flags = DF_KDOBJ)
        : sim_(std::make_unique<phonesim::Simulator>(options)),
          host_(std::make_shared<QuietConnectionHost>()),
          model_(options.model),
          version_(options.version),
          imei_(options.imei) {
        std::string error;
        if (!sim_->Start(&error)) {
            ADD_FAILURE() << "the simulated phone did not start: " << error;
            return;
        }
        connection_ = std::make_shared<PhoneConnection>(ConnectionHost::Of(host_));
        path_ = sim_->DevicePath();
        const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            ADD_FAILURE() << "cannot open " << path_;
            return;
        }
        Comm_SetBaudRate(fd, speed);
        DetectedPhone record{};
        record.displayName = "ttyTEST";
        record.devicePath = path_.c_str();
        record.handle = fd;
        record.flags = flags;
        record.model = model_.c_str();
        record.version = version_.c_str();
        record.imei = imei_.c_str();
        record.kdobjValue = static_cast<int32_t>(options.kdobjValue);
        // Taken: the port now belongs to the connection (closed by Comm_Stop(1)).
        if (connection_->OnDetection(DE_PHONE_READY, &record) != 1) {
            ::close(fd);
            ADD_FAILURE() << "the connection did not take the simulated phone";
        }
        // The connection holds the lock for the main thread until the phone
        // view is shown; a test plays that main thread.
        connection_->OnConnectionShown();
    }

    ~ConnectedPhone() {
        if (connection_)
            connection_->Close();
        AtChannel::Instance().SetUcs2Names(false);
        AtChannel::Instance().Clear();
    }

    bool connected() const { return connection_ && connection_->connected(); }
    PhoneConnection &connection() { return *connection_; }
    phonesim::Simulator &sim() { return *sim_; }
    QuietConnectionHost &host() { return *host_; }

private:
    std::unique_ptr<phonesim::Simulator> sim_;
    std::shared_ptr<QuietConnectionHost> host_;
    std::shared_ptr<PhoneConnection> connection_;
    std::string model_, version_, imei_, path_;
};

}  // namespace phonora::testing
