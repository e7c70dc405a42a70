/*
 * Tests for the helpers that start, and ask to quit, the update-checker program named by the Path
 * value of a settings file, and for a hook that loads an optional monitoring library. Small shell
 * scripts stand in for the checker and report the arguments they got. The test build of the
 * monitoring library logs its calls to the file named by PHONORA_TEST_HOOK_LOG, which the hook
 * tests set before the hook exists and unset after it is gone. Child processes are watched with
 * waitid and waitpid, so the tests see exactly which process ended, and how.
 */
#include "base/OutsideComponents.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Makes a unique folder under /tmp and removes it with its contents when it goes out of scope.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/phonora-test-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

std::string ReadAll(const fs::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The default permissions are read and write for the owner only, so a file is executable only when
// kExecutable is passed.
void WriteFile(const fs::path &p, const std::string &text,
               fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(p) << text;
    fs::permissions(p, perms);
}

// Checks pred every 10 ms and gives false once the limit has passed without it being true.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// True once the child has ended, without reaping it.
bool HasEnded(pid_t pid) {
    // WNOHANG returns at once: for a child still running, waitid gives 0 with si_pid left 0, hence
    // the pid check. WNOWAIT leaves the child waitable for StopUpdateChecker.
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

const auto kExecutable = fs::perms::owner_all;

// The Path value is found among comments and other keys, with blanks around key and value trimmed.
// A missing file or key gives an empty path. A value of 260 characters ("/" and 259 more) is kept
// and one of 261 is refused.
TEST(UpdateChecker, ReadsThePathValue) {
    TempFolder dir;
    const auto conf = dir.path() / "Updavio.conf";
    EXPECT_EQ(ReadUpdateCheckerPath((dir.path() / "missing.conf").string()), "");
    WriteFile(conf, "# checker\nVersion=3\n  Path =  /opt/velno/updavio  \n");
    EXPECT_EQ(ReadUpdateCheckerPath(conf.string()), "/opt/velno/updavio");
    WriteFile(conf, "Version=3\n");
    EXPECT_EQ(ReadUpdateCheckerPath(conf.string()), "");
    WriteFile(conf, "Path=/" + std::string(260, 'a') + "\n");
    EXPECT_EQ(ReadUpdateCheckerPath(conf.string()), "");
    WriteFile(conf, "Path=/" + std::string(259, 'a') + "\n");
    EXPECT_EQ(ReadUpdateCheckerPath(conf.string()).size(), 260u);
}

TEST(UpdateChecker, StartedWithAnArgumentVectorAndAskedToQuit) {
    TempFolder dir;
    const auto script = dir.path() / "checker";
    const auto argsFile = dir.path() / "args";
    // Writes each argument on its own line, then waits to be told to quit.
    WriteFile(script,
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argsFile.string() +
                  ".tmp'\nmv '" + argsFile.string() + ".tmp' '" + argsFile.string() + "'\nexec sleep 30\n",
              kExecutable);
    WriteFile(dir.path() / "Updavio.conf", "Path=" + script.string() + "\n");

    // Quotes, blanks and shell syntax in the program's path are one argument.
    const std::string programPath = (dir.path() / "my \"programs\"; touch pwned").string();
    // The path holds quotes, a semicolon and blanks. The script must receive it as exactly one
    // argument, and no file "pwned" may appear.
    UpdateCheckerProcess process = StartUpdateChecker((dir.path() / "Updavio.conf").string(), programPath);
    ASSERT_GT(process.pid, 0);
    // The script writes to a .tmp file and then renames it, so once the args file exists it is
    // complete.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(argsFile); }));
    EXPECT_EQ(ReadAll(argsFile), programPath + "\n");
    EXPECT_FALSE(fs::exists(dir.path() / "pwned"));

    const pid_t pid = process.pid;
    // The pid is cleared to -1. The test's own waitpid below still finds the child, so it was left
    // unreaped.
    EXPECT_EQ(StopUpdateChecker(process), UpdateCheckerStop::AskedToQuit);
    EXPECT_EQ(process.pid, -1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The script ends with exec sleep, so the SIGTERM reaches the waiting program itself, not a
    // shell in front of it.
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(UpdateChecker, ACheckerThatEndedIsNotSignalled) {
    TempFolder dir;
    const auto script = dir.path() / "checker";
    WriteFile(script, "#!/bin/sh\nexit 0\n", kExecutable);
    WriteFile(dir.path() / "Updavio.conf", "Path=" + script.string() + "\n");
    UpdateCheckerProcess process =
        StartUpdateChecker((dir.path() / "Updavio.conf").string(), "/usr/bin/VOXA");
    ASSERT_GT(process.pid, 0);
    const pid_t pid = process.pid;
    // HasEnded does not reap, so StopUpdateChecker meets an exited child and reports AlreadyEnded
    // instead of signalling it. A second call with the pid at -1 gives NotStarted.
    ASSERT_TRUE(WaitFor([&] { return HasEnded(pid); }));
    EXPECT_EQ(StopUpdateChecker(process), UpdateCheckerStop::AlreadyEnded);
    EXPECT_EQ(process.pid, -1);
    EXPECT_EQ(StopUpdateChecker(process), UpdateCheckerStop::NotStarted);
}

TEST(UpdateChecker, OnlyAbsoluteExecutableFilesAreStarted) {
    TempFolder dir;
    const auto conf = (dir.path() / "Updavio.conf").string();
    const auto plain = dir.path() / "not-executable";
    WriteFile(plain, "#!/bin/sh\nexit 0\n");
    // A relative name, a file without execute permission, a folder, a missing file and an empty
    // value are each refused with pid -1, as is a settings file that does not exist.
    for (const std::string &path : {std::string("checker"), plain.string(), dir.path().string(),
                                    (dir.path() / "missing").string(), std::string()}) {
        WriteFile(conf, "Path=" + path + "\n");
        UpdateCheckerProcess process = StartUpdateChecker(conf, "/usr/bin/VOXA");
        EXPECT_EQ(process.pid, -1) << path;
    }
    EXPECT_EQ(StartUpdateChecker((dir.path() / "none.conf").string(), "/usr/bin/VOXA").pid, -1);
}

TEST(MonitoringHook, AbsentLibraryIsSimplyNotUsed) {
    // A library that cannot be loaded makes present() false, and the calls after it do nothing.
    MonitoringHook hook("libPhonoraNoSuchMonitoring.so");
    EXPECT_FALSE(hook.present());
    hook.InfoApplication(1);  // harmless
}

TEST(MonitoringHook, CallsInfoApplicationAndInfoEnd) {
    TempFolder dir;
    const auto log = dir.path() / "calls";
    setenv("PHONORA_TEST_HOOK_LOG", log.c_str(), 1);
    {
        // The hook passes 0 as InfoApplication's second argument, and it calls InfoEnd when it is
        // destroyed at the end of this block.
        MonitoringHook hook(PHONORA_TEST_MONITORING_FULL);
        ASSERT_TRUE(hook.present());
        hook.InfoApplication(1234);
    }
    EXPECT_EQ(ReadAll(log), "InfoApplication 1234 0\nInfoEnd\n");
    unsetenv("PHONORA_TEST_HOOK_LOG");
}

TEST(MonitoringHook, ALibraryWithoutAllEntriesIsNotUsed) {
    TempFolder dir;
    const auto log = dir.path() / "calls";
    setenv("PHONORA_TEST_HOOK_LOG", log.c_str(), 1);
    {
        // This library lacks InfoEnd, so the hook counts it as absent and calls nothing in it.
        // That is why the log file is never created.
        MonitoringHook hook(PHONORA_TEST_MONITORING_PARTIAL);
        EXPECT_FALSE(hook.present());
        hook.InfoApplication(1234);
    }
    EXPECT_FALSE(fs::exists(log));
    unsetenv("PHONORA_TEST_HOOK_LOG");
}

}  // namespace
