// The real program, started as a user starts it from the build tree (no data
// folder given: it finds its catalogs and help beside itself), looked at and
// closed with "[Quit]" from another process. Screenshots go to the test
// output folder.
#include "GuiTest.h"
#include "PhonoraVersion.h"
#include "base/Version.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <wx/utils.h>

extern char **environ;
namespace fs = std::filesystem;

namespace {

std::string Output(const std::string &command) {
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Whether the process has a window whose name contains `name` on the screen
// (other suites may show windows of the same name on the same display).
bool HasWindow(pid_t pid, const std::string &name) {
    std::istringstream tree(Output("xwininfo -root -tree 2>/dev/null"));
    std::string line;
    while (std::getline(tree, line)) {
        if (line.find(name) == std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string id;
        fields >> id;
        if (id.rfind("0x", 0) != 0)
            continue;
        const std::string pidLine = Output("xprop -id " + id + " _NET_WM_PID 2>/dev/null");
        const size_t eq = pidLine.find("= ");
        if (eq != std::string::npos && std::atol(pidLine.c_str() + eq + 2) == pid)
            return true;
    }
    return false;
}

class RunningProgram {
public:
    // `argv` starts the program another way (through a wrapper that ends by
    // running it in the same process); by default the program itself.
    explicit RunningProgram(const std::string &logName, std::vector<std::string> argv = {}) {
        fs::create_directories(PHONORA_TEST_OUTPUT_DIR);
        log_ = std::string(PHONORA_TEST_OUTPUT_DIR) + "/" + logName + ".log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // Its own data must be found from where it lies, as for a user.
        wxUnsetEnv("PHONORA_DATA_DIR");
        if (argv.empty())
            argv.push_back(PHONORA_TEST_PROGRAM);
        std::vector<char *> args;
        for (std::string &a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RunningProgram() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    bool WaitForWindow(const std::string &name) {
        return WaitUntil([&] { return HasWindow(pid_, name); }, std::chrono::seconds(30));
    }
    pid_t pid() const { return pid_; }
    // Waits for the program to end; its exit status, or -1.
    int WaitForExit() {
        int status = 0;
        if (!WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(30)))
            return -1;
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Log() const {
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    std::string log_;
};

wxString Socket() {
    wxString runtime;
    wxGetEnv("XDG_RUNTIME_DIR", &runtime);
    return runtime + "/VOXA-{7C31E0B2-5D94-4f6a-A1C8-2E90B47D3F15}";
}

TEST(Program, StartsToTheMainDialogAndQuitsOnCommand) {
    WriteUserConfig("[Settings]\nShowSplash=0\n");
    RunningProgram program("program_main_en");
    ASSERT_TRUE(program.started());
    const std::string title = "\"Phonora " + wxString(GetVersionText()).ToStdString() + "\"";
    ASSERT_TRUE(program.WaitForWindow(title)) << program.Log();
    ASSERT_TRUE(WaitUntil([] { return fs::exists(Socket().ToStdString()); }));
    SaveScreenshot("program_main_en");

    EXPECT_EQ(SendProgramCommand(Socket(), "System", "[Quit]"), 0);
    EXPECT_EQ(program.WaitForExit(), 0) << program.Log();
    EXPECT_FALSE(fs::exists(Socket().ToStdString())) << "the command socket outlived the program";
}

TEST(Program, FirstStartInFrenchShowsTheTermsAndQuitEndsIt) {
    WriteUserConfig("[Settings]\nwxLanguage=78\n");
    RunningProgram program("program_terms_fr");
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.WaitForWindow("utilisation de Phonora")) << program.Log();
    ASSERT_TRUE(WaitUntil([] { return fs::exists(Socket().ToStdString()); }));
    SaveScreenshot("program_terms_fr");
    // "[Quit]" closes the top window: here the terms, which declines them.
    EXPECT_EQ(SendProgramCommand(Socket(), "System", "[QUIT]"), 0);
    EXPECT_EQ(program.WaitForExit(), 0) << program.Log();
}

// Start-up and exit wiring with both outside components installed: the
// monitoring library is called at start (with the process) and at the end,
// and the update checker named in the machine-wide settings is started with
// the program's path and asked to quit when the program ends. The settings
// live under /etc/xdg: the program runs in a mount namespace of its own in
// which a test folder stands there (root only).
TEST(Program, OutsideComponentsAreStartedAndToldToQuit) {
    if (geteuid() != 0 || RunProgram({"/usr/bin/unshare", "-m", "--propagation", "private", "true"}) != 0)
        GTEST_SKIP() << "needs root and mount namespaces to put test settings under /etc/xdg";
    TempFolder dir;
    const std::string d = dir.path().ToStdString();
    fs::create_directories(d + "/xdg/VELNO");
    fs::create_directories(d + "/lib");
    fs::copy_file(PHONORA_TEST_MONITORING_FULL, d + "/lib/libQuaventis.so");
    const std::string checkerLog = d + "/checker.log";
    const std::string checker = d + "/checker.sh";
    {
        std::ofstream script(checker);
        script << "#!/bin/sh\n"
               << "echo \"started $1\" >> '" << checkerLog << "'\n"
               << "trap 'echo quit >> \"" << checkerLog << "\"; exit 0' TERM\n"
               << "i=0; while [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done\n";  // a minute at most
    }
    fs::permissions(checker, fs::perms::owner_all);
    std::ofstream(d + "/xdg/VELNO/Updavio.conf") << "[Updavio]\nPath=" << checker << "\n";

    const std::string hookLog = d + "/hook.log";
    wxSetEnv("LD_LIBRARY_PATH", d + "/lib");
    wxSetEnv("PHONORA_TEST_HOOK_LOG", hookLog);
    WriteUserConfig("[Settings]\nShowSplash=0\n");
    RunningProgram program("program_outside_components",
                           {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                            "mount --bind '" + d + "/xdg' /etc/xdg && exec '" PHONORA_TEST_PROGRAM "'"});
    wxUnsetEnv("LD_LIBRARY_PATH");
    wxUnsetEnv("PHONORA_TEST_HOOK_LOG");
    ASSERT_TRUE(program.started());
    const std::string title = "\"Phonora " + wxString(GetVersionText()).ToStdString() + "\"";
    ASSERT_TRUE(program.WaitForWindow(title)) << program.Log();
    ASSERT_TRUE(WaitUntil([] { return fs::exists(Socket().ToStdString()); }));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(checkerLog); })) << program.Log();

    EXPECT_EQ(SendProgramCommand(Socket(), "System", "[Quit]"), 0);
    EXPECT_EQ(program.WaitForExit(), 0) << program.Log();
    const auto read = [](const std::string &path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    EXPECT_EQ(read(hookLog), "InfoApplication " + std::to_string(program.pid()) + " 0\nInfoEnd\n");
    const std::string programPath = fs::canonical(PHONORA_TEST_PROGRAM).string();
    EXPECT_TRUE(WaitUntil([&] { return read(checkerLog).find("quit") != std::string::npos; }))
        << read(checkerLog);
    EXPECT_EQ(read(checkerLog), "started " + programPath + "\nquit\n");
}

}  // namespace
