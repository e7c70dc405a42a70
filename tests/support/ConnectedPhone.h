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
#include "tests/support/TakePhone.h"
#include "protocol/AtChannel.h"
#include "tools/phonesim/PhoneSim.h"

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
          host_(std::make_shared<QuietConnectionHost>()) {
        std::string error;
        if (!sim_->Start(&error)) {
            ADD_FAILURE() << "the simulated phone did not start: " << error;
            return;
        }
        connection_ = std::make_shared<PhoneConnection>(ConnectionHost::Of(host_));
        if (const std::string failed = TakeSimulatedPhone(*connection_, *sim_, options, speed, flags);
            !failed.empty())
            ADD_FAILURE() << failed;
    }

    ~ConnectedPhone() {
        // The phone was handed over directly: no probe thread reports.
        if (connection_)
            connection_->Close(PhoneConnection::ProbeReports::Ended);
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
};

}  // namespace phonora::testing
