// The phone as a folder through a real FUSE mount of the program against the
// simulated phone, used with the system's own tools (ls, cp, rm) and calls:
// names and sizes, bytes, a file sent and one deleted, what is refused, one
// fetch for two readers, an unplugged phone, and both ways to end the mount.

#include "mount/PhoneFolder.h"
#include "tests/cli/CliFiles.h"
#include "tests/cli/CliPhoneTest.h"
#include "tools/phonesim/PhoneSim.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace phonora::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

bool Mounted(const fs::path &dir) {
    std::ifstream mounts("/proc/self/mounts");
    std::string device, point, rest;
    while (mounts >> device >> point && std::getline(mounts, rest)) {
        if (point == dir.string())
            return true;
    }
    return false;
}

// Waits (up to a minute) for `done`; false when it never came.
bool WaitUntil(const std::function<bool()> &done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

class CliMount : public CliPhoneTest {
protected:
    void SetUp() override {
        if (const std::string reason = FuseUnavailableReason(); !reason.empty())
            GTEST_SKIP() << "FUSE cannot be used: " << reason;
        phoneLink_ = (phoneDir_.path() / "phone").string();  // the same path after a reappearance
        program_.SetEnv("TMPDIR", cache_.path().string());
    }
    void TearDown() override {
        if (Mounted(mount_.path()))
            Shell("fusermount3 -u '" + mount_.path().string() + "'");
        if (mounter_.joinable())
            mounter_.join();
    }
    // The mount served in the foreground on a thread of the test; its run
    // in `served` once it ends.
    void MountInForeground() {
        mounter_ = std::thread([this] {
            served_ = Run({"mount", "--foreground", mount_.path().string()},
                          [this](pid_t pid) { mountPid_ = pid; });
        });
        ASSERT_TRUE(WaitUntil([this] { return Mounted(mount_.path()); })) << "never mounted";
    }
    static ProgramRun Shell(const std::string &command) {
        Program shell("/bin/sh");
        return shell.Run({"-c", command});
    }
    std::string Mount(const std::string &relative = "") const {
        return relative.empty() ? mount_.path().string() : (mount_.path() / relative).string();
    }
    size_t Asked(const std::string &command) const {
        size_t n = 0;
        for (const std::string &c : sim_->ReceivedCommands())
            n += c.find(command) != std::string::npos ? 1 : 0;
        return n;
    }

    TempDir mount_, cache_, phoneDir_, out_, sources_;
    std::thread mounter_;
    std::atomic<pid_t> mountPid_{0};
    ProgramRun served_;
};

TEST_F(CliMount, TheFolderShowsAndTakesObjectsAsTheCommandsDo) {
    StartPhone();
    const ProgramRun listed = Run({"ls", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;

    // In the background: the command returns once the folder is there.
    const ProgramRun started = Run({"mount", Mount()});
    ASSERT_EQ(started.status, 0) << started.err;
    ASSERT_TRUE(Mounted(mount_.path()));

    // The port is the mount's now: another command finds it busy, as with
    // the windowed program holding it.
    TempDir elsewhere;
    const ProgramRun busy = Run({"mount", "--foreground", elsewhere.path().string()});
    EXPECT_EQ(busy.status, 3);
    EXPECT_NE(busy.err.find("in use"), std::string::npos) << busy.err;
    const ProgramRun doctor = Run({"doctor", "--json"});
    ASSERT_EQ(doctor.status, 0) << doctor.err;
    EXPECT_EQ(Json::parse(doctor.out).at("fuse"), Json::parse(R"({"available": true, "reason": ""})"));

    std::map<std::string, std::set<std::pair<std::string, int64_t>>> expected, shown;
    const Json listing = Json::parse(listed.out);
    for (const Json &o : listing.at("objects"))
        expected[o.at("category")].insert(
            {o.at("displayName").get<std::string>() + "." + o.at("extension").get<std::string>(),
             o.at("size").get<int64_t>()});
    for (const auto &[category, files] : expected) {
        const ProgramRun ls = Shell("ls -ln --time-style=+%s '" + Mount(category) + "'");
        ASSERT_EQ(ls.status, 0) << ls.err;
        std::istringstream lines(ls.out);
        std::string line;
        std::getline(lines, line);  // total
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string mode, links, uid, gid, time, name;
            int64_t size = 0;
            fields >> mode >> links >> uid >> gid >> size >> time;
            std::getline(fields >> std::ws, name);
            EXPECT_EQ(uid, std::to_string(::getuid())) << line;
            EXPECT_EQ(mode, "-rw-r--r--") << line;
            shown[category].insert({name, size});
        }
    }
    EXPECT_EQ(shown, expected);

    // Every object's bytes, through cp.
    const ProgramRun copied = Shell("cp -r '" + Mount() + "/.' '" + out_.path().string() + "'");
    ASSERT_EQ(copied.status, 0) << copied.err;
    EXPECT_TRUE(ReadFile(out_.path() / "pictures" / "Café.jpg") == Sample("Café"));
    EXPECT_TRUE(ReadFile(out_.path() / "sounds" / "Voice memo.amr") == Sample("Voice memo"));
    EXPECT_TRUE(ReadFile(out_.path() / "vcards" / "Smith, Anna.vcf") == Sample("Smith, Anna"));

    // What is refused, and how; the phone is left as it was.
    const std::vector<phonesim::StoredObject> before = sim_->Objects();
    const std::string cafe = Mount("pictures/Café.jpg");
    struct Refusal {
        const char *what;
        std::function<int()> call;
        int error;
    } refusals[] = {
        {"a folder", [&] { return ::mkdir(Mount("pictures/new").c_str(), 0755); }, EPERM},
        {"a folder at the top", [&] { return ::mkdir(Mount("new").c_str(), 0755); }, EPERM},
        {"a rename", [&] { return ::rename(cafe.c_str(), Mount("pictures/other.jpg").c_str()); }, EPERM},
        {"a link", [&] { return ::link(cafe.c_str(), Mount("pictures/other.jpg").c_str()); }, EPERM},
        {"a symbolic link", [&] { return ::symlink("Café.jpg", Mount("pictures/other.jpg").c_str()); },
         EPERM},
        {"writing into an object", [&] { return ::open(cafe.c_str(), O_WRONLY); }, EPERM},
        {"appending to an object", [&] { return ::open(cafe.c_str(), O_WRONLY | O_APPEND); }, EPERM},
        {"emptying an object", [&] { return ::truncate(cafe.c_str(), 0); }, EPERM},
        {"an object's times", [&] { return ::utimensat(AT_FDCWD, cafe.c_str(), nullptr, 0); }, EPERM},
        {"an object's permissions", [&] { return ::chmod(cafe.c_str(), 0600); }, EPERM},
        {"a file of no known type", [&] { return ::creat(Mount("pictures/notes.txt").c_str(), 0644); },
         ENOTSUP},
        {"a picture among sounds", [&] { return ::creat(Mount("sounds/photo.jpg").c_str(), 0644); }, ENOTSUP},
        {"replacing an object", [&] { return ::open(cafe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); },
         EPERM},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        errno = 0;
        const int result = r.call();
        if (result >= 0)
            ::close(result);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(errno, r.error) << std::strerror(errno);
    }
    ASSERT_EQ(sim_->Objects().size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_TRUE(sim_->Objects()[i].data == before[i].data) << before[i].name;
    EXPECT_TRUE(ReadFile(cafe) == Sample("Café"));

    // A picture copied in is sent when it is closed; rm deletes.
    const std::string jpeg = Pattern(5000);
    WriteFile(sources_.path() / "Holiday.jpg", jpeg);
    // With its times and permissions (cp -p): a new file's are taken and dropped.
    const ProgramRun sent =
        Shell("cp -p '" + (sources_.path() / "Holiday.jpg").string() + "' '" + Mount("pictures") + "/'");
    ASSERT_EQ(sent.status, 0) << sent.err;
    ASSERT_TRUE(sim_->FindObject("PICTURES", "Holiday").has_value());
    EXPECT_TRUE(sim_->FindObject("PICTURES", "Holiday")->data == jpeg);
    const ProgramRun removed = Shell("rm '" + Mount("pictures/Logo.png") + "'");
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_FALSE(sim_->FindObject("PICTURES", "Logo").has_value());
    EXPECT_EQ(Names(Mount("pictures")), (std::set<std::string>{"Café.jpg", "Icon.gif", "Holiday.jpg"}));

    // A listing is kept until the user asks for a new one.
    Store("PICTURES", "Fresh", "JPEG", 104, jpeg);
    EXPECT_EQ(Names(Mount("pictures")).count("Fresh.jpg"), 0u);
    EXPECT_EQ(ReadFile(Mount(".refresh")), "");
    EXPECT_EQ(Names(Mount("pictures")).count("Fresh.jpg"), 1u);

    // An object edited on the phone with its size kept: once the folder is
    // listed again, a read gives the phone's new bytes, not the copy fetched
    // before.
    EXPECT_TRUE(ReadFile(Mount("pictures/Fresh.jpg")) == jpeg);
    std::string edited = jpeg;
    edited[100] = static_cast<char>(edited[100] ^ 0x55);
    Store("PICTURES", "Fresh", "JPEG", 104, edited);
    EXPECT_EQ(ReadFile(Mount(".refresh")), "");
    EXPECT_TRUE(ReadFile(Mount("pictures/Fresh.jpg")) == edited) << "older contents were read";

    // fusermount3 -u ends it: the cache goes, the port is free again.
    const ProgramRun unmounted = Shell("fusermount3 -u '" + Mount() + "'");
    ASSERT_EQ(unmounted.status, 0) << unmounted.err;
    EXPECT_TRUE(WaitUntil([this] { return fs::is_empty(cache_.path()); })) << "the cache stays";
    EXPECT_TRUE(WaitUntil([this] { return Run({"ls", "pictures"}).status == 0; }));
}

TEST_F(CliMount, AnUnpluggedOrSilentPhoneFailsWithEioAndIsServedAgainWhenItIsBack) {
    phonesim::Options options;
    options.baud = 115200;  // a fetch long enough to unplug the phone in it
    StartPhone(options);
    const std::string big = Pattern(30000), other = Pattern(20000);
    Store("PICTURES", "Big", "JPEG", 104, big);
    Store("PICTURES", "Other", "JPEG", 104, other);
    Store("PICTURES", "Third", "JPEG", 104, Pattern(100));
    program_.SetEnv("PHONORA_TIMEOUT_PERCENT", "30");
    MountInForeground();
    ASSERT_EQ(Names(Mount("pictures")).count("Big.jpg"), 1u);

    // Two readers at once: one fetch.
    sim_->ClearReceivedCommands();
    std::thread second([this] {
        Shell("cat '" + Mount("pictures/Big.jpg") + "' > '" + (out_.path() / "b2").string() + "'");
    });
    const ProgramRun first =
        Shell("cat '" + Mount("pictures/Big.jpg") + "' > '" + (out_.path() / "b1").string() + "'");
    second.join();
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(ReadFile(out_.path() / "b1") == big);
    EXPECT_TRUE(ReadFile(out_.path() / "b2") == big);
    EXPECT_EQ(Asked("AT+KPSR"), 1u);

    // Unplugged in the middle of a copy.
    sim_->ClearReceivedCommands();
    std::thread unplug([this] {
        if (sim_->WaitForCommand("AT+KPSR", std::chrono::seconds(60)))
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sim_->Disappear();
    });
    const ProgramRun cut = Shell("cp '" + Mount("pictures/Other.jpg") + "' '" + out_.path().string() + "/'");
    unplug.join();
    EXPECT_NE(cut.status, 0);
    EXPECT_NE(cut.err.find("Input/output error"), std::string::npos) << cut.err;
    EXPECT_FALSE(fs::exists(out_.path() / "Other.jpg"));
    // The mount still answers: what it listed and fetched.
    EXPECT_EQ(Names(Mount("pictures")), (std::set<std::string>{"Café.jpg", "Logo.png", "Icon.gif", "Big.jpg",
                                                               "Other.jpg", "Third.jpg"}));
    EXPECT_TRUE(ReadFile(Mount("pictures/Big.jpg")) == big);

    // Back: served again without remounting.
    ASSERT_TRUE(sim_->Reappear());
    EXPECT_TRUE(WaitUntil([this] {
        return Shell("cp '" + Mount("pictures/Other.jpg") + "' '" + out_.path().string() + "/'").status == 0;
    }));
    EXPECT_TRUE(ReadFile(out_.path() / "Other.jpg") == other);

    // A phone that stops answering: the same, once its time-outs have passed.
    sim_->SetSilent(true);
    const ProgramRun silent = Shell("cat '" + Mount("pictures/Third.jpg") + "' > /dev/null");
    EXPECT_NE(silent.status, 0);
    EXPECT_NE(silent.err.find("Input/output error"), std::string::npos) << silent.err;
    sim_->SetSilent(false);
    EXPECT_TRUE(WaitUntil(
        [this] { return Shell("cat '" + Mount("pictures/Third.jpg") + "' > /dev/null").status == 0; }));

    // Ctrl-C ends it: unmounted, the cache removed.
    ASSERT_GT(mountPid_.load(), 0);
    ::kill(mountPid_.load(), SIGINT);
    mounter_.join();
    EXPECT_EQ(served_.status, 130) << served_.err;
    EXPECT_FALSE(served_.signalled);
    EXPECT_FALSE(Mounted(mount_.path()));
    EXPECT_TRUE(fs::is_empty(cache_.path()));
}

}  // namespace
}  // namespace phonora::testing
