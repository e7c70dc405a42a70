// The detection dialogue walked with the library's own blocking exchange
// (ModemSend / ModemRecvTimeout / ChangeKIPRSpeed) against the simulated phone,
// over the device path it serves, as the probe does it.

#include "tools/phonesim/PhoneSim.h"
#include "Port.h"
#include "VLNDetect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

class LibraryDialogue : public ::testing::Test {
protected:
    void start(phonesim::Options options) {
        sim = std::make_unique<phonesim::Simulator>(std::move(options));
        std::string error;
        ASSERT_TRUE(sim->Start(&error)) << error;
        const vln::OpenResult r = vln::OpenPort(sim->DevicePath());
        ASSERT_EQ(r.error, vln::OpenError::None);
        port = r.handle;
        vln::Timeouts t;
        t.readInterval = 250;
        t.readTotalConstant = 1000;
        vln::FindPort(port)->setTimeouts(t);
        Comm_SetBaudRate(port, 115200);
    }
    void TearDown() override {
        if (port >= 0)
            vln::ClosePort(port);
    }

    void send(const std::string &bytes) {
        ASSERT_EQ(ModemSend(port, bytes.data(), static_cast<int>(bytes.size())), 1);
    }

    // Reads units until `until` (a line) or a non-line unit arrives; returns the lines.
    std::vector<std::string> lines(const std::string &until = "OK") {
        std::vector<std::string> out;
        for (int i = 0; i < 12; ++i) {
            uint8_t buf[256];
            int length = 0;
            const ModemResult r = ModemRecvTimeout(port, buf, sizeof buf, &length, 2000);
            if (r != MR_LINE)
                break;
            out.emplace_back(reinterpret_cast<char *>(buf));
            if (out.back() == until || out.back() == "ERROR")
                break;
        }
        return out;
    }

    std::unique_ptr<phonesim::Simulator> sim;
    VLNPort port = -1;
};

TEST_F(LibraryDialogue, BinaryIdentificationThenAtIdentityAndSim) {
    phonesim::Options options;
    options.model = "PS-100";
    options.version = "V1.20";
    start(options);

    // The binary identification request: a reply frame carries model and version.
    send(std::string("\x02\x04\xD2\x05\x00\x23\xF2\x03", 8));
    uint8_t frame[128];
    int length = 0;
    ASSERT_EQ(ModemRecvTimeout(port, frame, sizeof frame, &length, 2000), MR_REPLY_FRAME);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(frame), static_cast<size_t>(length)),
              std::string("5PS-100\0V1.20\0", 14));

    // The speed fix, the identity commands and the SIM step.
    ASSERT_EQ(ChangeKIPRSpeed(port, 115200), 1);
    EXPECT_EQ(sim->Speed(), 115200);
    send("AT+CGMI;+CGMR;+CGMM;+CGSN;+CMEE=1;+KDOBJ?\r");
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"VELNO", "V1.20", "PS-100", options.imei, "+KDOBJ: 1048576", "OK"}));
    send("AT+CPIN?;+CIMI;E0V1&K3\r");
    EXPECT_EQ(lines(), (std::vector<std::string>{"+CPIN: READY", options.imsi, "OK"}));

    // The still-there question and the object protocol's version.
    send("AT+CGSN\r");
    EXPECT_EQ(lines(), (std::vector<std::string>{options.imei, "OK"}));
    send("AT+KPSV;+CSCS=\"UCS2\"\r");
    EXPECT_EQ(lines(), (std::vector<std::string>{"+KPSV: 2.05", "OK"}));
}

TEST_F(LibraryDialogue, EchoingPhoneAndSpeedChange) {
    phonesim::Options options;
    options.echo = true;
    options.binaryIdent = phonesim::BinaryIdent::Ignore;
    start(options);
    ASSERT_EQ(ChangeKIPRSpeed(port, 57600), 1);  // the echoed command line is skipped
    EXPECT_EQ(Comm_GetBaudRate(port), 57600);
    // The phone switches once its OK is on the line.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sim->Speed() != 57600 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(sim->Speed(), 57600);
    send("AT+CPIN?;+CIMI;E0V1&K3\r");
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"AT+CPIN?;+CIMI;E0V1&K3", "+CPIN: READY", options.imsi, "OK"}));
    send("AT\r");  // echo is off now
    EXPECT_EQ(lines(), (std::vector<std::string>{"OK"}));
}

TEST_F(LibraryDialogue, APhoneThatGoesAwayAnswersNothing) {
    start(phonesim::Options{});
    ASSERT_TRUE(sim->Disappear());
    uint8_t buf[64];
    EXPECT_EQ(ModemSend(port, "AT\r", 3), 0);  // the line is gone
    EXPECT_EQ(ModemRecvTimeout(port, buf, sizeof buf, nullptr, 1000), MR_TIMEOUT);
}

}  // namespace
