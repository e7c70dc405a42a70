// "ports" and "doctor" on a fake system tree: a USB phone port held by a
// process named like the modem manager, a serial port with the simulated
// phone behind it, a virtual terminal that is no port, and a device this user
// may not open.

#include "tests/cli/RunProgram.h"
#include "tests/support/PtyPair.h"
#include "tools/phonesim/PhoneSim.h"

#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace phonora::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

void WriteFile(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A child process that holds `device` open under the command name `name`
// until it is destroyed.
class HoldingProcess {
public:
    HoldingProcess(const std::string &device, const char *name) {
        int ready[2];
        if (::pipe(ready) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only the device: the test's other descriptors (the simulated
            // phone's terminal) are not this process's to hold.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != ready[1])
                    ::close(fd);
            }
            ::prctl(PR_SET_NAME, name);
            const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
            const char ok = fd >= 0 ? 1 : 0;
            (void)!::write(ready[1], &ok, 1);
            ::pause();
            ::_exit(0);
        }
        char ok = 0;
        ::close(ready[1]);
        (void)!::read(ready[0], &ok, 1);
        ::close(ready[0]);
        opened_ = ok == 1;
    }
    ~HoldingProcess() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    bool opened() const { return opened_; }

private:
    pid_t pid_ = -1;
    bool opened_ = false;
};

class CliPorts : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/phonora-doctor-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        const fs::path sys = root_ / "sys";
        const fs::path dev = root_ / "dev";
        fs::create_directories(dev);
        // A USB phone: interface 1-1:1.0 of device 1-1, driven by cdc_acm.
        const fs::path usb = sys / "devices/pci0/usb1/1-1";
        WriteFile(usb / "idVendor", "22b8\n");
        WriteFile(usb / "idProduct", "3802\n");
        WriteFile(usb / "manufacturer", "VELNO\n");
        WriteFile(usb / "product", "PS-100 Phone\n");
        fs::create_directories(usb / "1-1:1.0");
        fs::create_directories(sys / "bus/usb/drivers/cdc_acm");
        fs::create_directory_symlink(sys / "bus/usb/drivers/cdc_acm", usb / "1-1:1.0/driver");
        fs::create_directories(sys / "class/tty/ttyACM0");
        fs::create_directory_symlink(usb / "1-1:1.0", sys / "class/tty/ttyACM0/device");
        // A serial port of the serial core, UART type 4.
        const fs::path uart = sys / "devices/platform/serial8250/serial8250:0.4";
        fs::create_directories(uart);
        fs::create_directories(sys / "bus/platform/drivers/serial8250");
        fs::create_directory_symlink(sys / "bus/platform/drivers/serial8250", uart / "driver");
        WriteFile(sys / "class/tty/ttyS4/type", "4\n");
        fs::create_directory_symlink(uart, sys / "class/tty/ttyS4/device");
        // A virtual terminal: no device behind it, so no port.
        WriteFile(sys / "class/tty/tty7/dev", "4:7\n");

        fs::create_symlink(modemPort_.path(), dev / "ttyACM0");
        sim_ = std::make_unique<phonesim::Simulator>(phonesim::Options{});
        std::string error;
        ASSERT_TRUE(sim_->Start(&error)) << error;
        fs::create_symlink(sim_->DevicePath(), dev / "ttyS4");

        program_.SetEnv("PHONORA_SYSFS_ROOT", sys.string());
        program_.SetEnv("PHONORA_DEV_ROOT", dev.string());
        program_.SetEnv("XDG_CONFIG_HOME", root_.string());
        program_.SetEnv("PHONORA_DATA_DIR", PHONORA_TEST_DATA_DIR);
    }
    void TearDown() override {
        sim_.reset();
        fs::remove_all(root_);
    }

    fs::path root_;
    PtyPair modemPort_;
    std::unique_ptr<phonesim::Simulator> sim_;
    Program program_{PHONORA_TEST_PROGRAM};
};

TEST_F(CliPorts, PortsListsWhatDetectionWouldProbeWithDriverAndKind) {
    const std::string dev = (root_ / "dev").string();
    const ProgramRun run = program_.Run({"ports", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json expected = {{"ports",
                            {{{"name", "ttyACM0"},
                              {"device", dev + "/ttyACM0"},
                              {"kind", "usb"},
                              {"driver", "cdc_acm"},
                              {"usbVendor", "22b8"},
                              {"usbProduct", "3802"},
                              {"description", "VELNO PS-100 Phone"}},
                             {{"name", "ttyS4"},
                              {"device", dev + "/ttyS4"},
                              {"kind", "serial"},
                              {"driver", "serial"},
                              {"usbVendor", ""},
                              {"usbProduct", ""},
                              {"description", ""}}}}};
    EXPECT_EQ(Json::parse(run.out), expected);

    const ProgramRun text = program_.Run({"ports"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("ttyACM0"), std::string::npos);
    EXPECT_LT(text.out.find("ttyACM0"), text.out.find("ttyS4"));
    EXPECT_EQ(text.out.find("tty7"), std::string::npos);
}

TEST_F(CliPorts, DoctorNamesTheHolderWithTheRuleToKeepItAwayAndFindsThePhone) {
    HoldingProcess holder(modemPort_.path(), "ModemManager");
    ASSERT_TRUE(holder.opened());
    // The held port is probed too (a holder without a lock does not keep
    // the probe out) and stays silent until the time is up.
    const ProgramRun run = program_.Run({"doctor", "--json", "--timeout", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json ports = Json::parse(run.out).at("ports");
    ASSERT_EQ(ports.size(), 2u);

    const Json &usb = ports[0];
    EXPECT_EQ(usb.at("name"), "ttyACM0");
    EXPECT_EQ(usb.at("holders"), (Json{{{"pid", holder.pid()}, {"name", "ModemManager"}}}));
    EXPECT_EQ(usb.at("phone").at("answers"), false);
    ASSERT_EQ(usb.at("advice").size(), 1u);
    const std::string advice = usb.at("advice")[0];
    EXPECT_NE(
        advice.find("ATTRS{idVendor}==\"22b8\", ATTRS{idProduct}==\"3802\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""),
        std::string::npos)
        << advice;
    EXPECT_NE(advice.find("/etc/udev/rules.d/"), std::string::npos) << advice;

    // The simulated phone's terminal is held by this test (the simulator
    // keeps it open): named, but no modem-manager rule for it.
    const Json &serial = ports[1];
    EXPECT_EQ(serial.at("mayOpen"), true);
    EXPECT_EQ(serial.at("phone").at("answers"), true);
    EXPECT_EQ(serial.at("phone").at("model"), "PS-100");
    for (const std::string advice : serial.at("advice"))
        EXPECT_EQ(advice.find("ID_MM_DEVICE_IGNORE"), std::string::npos) << advice;
}

TEST_F(CliPorts, DoctorTellsAUserOutsideTheGroupTheCommandToJoinIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user";
    const struct group *dialout = ::getgrnam("dialout");
    if (dialout == nullptr)
        GTEST_SKIP() << "no dialout group";
    // A device owned by root:dialout, mode 0660, seen by user nobody.
    const fs::path node = root_ / "dev/ttyS9";
    WriteFile(node, "");
    ASSERT_EQ(::chown(node.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(node.c_str(), 0660), 0);
    fs::permissions(root_, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);

    Program asNobody("/usr/bin/setpriv");
    asNobody.SetEnv("PHONORA_SYSFS_ROOT", (root_ / "sys").string());
    asNobody.SetEnv("PHONORA_DEV_ROOT", (root_ / "dev").string());
    asNobody.SetEnv("XDG_CONFIG_HOME", root_.string());
    const ProgramRun run = asNobody.Run({"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                         PHONORA_TEST_PROGRAM, "--port", node.string(), "doctor"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("access: you may not open it (group dialout)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("sudo usermod -aG dialout nobody"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("log out and in again"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace phonora::testing
