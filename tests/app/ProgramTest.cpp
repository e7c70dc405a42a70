// The real program, started as a user starts it from the build tree (no data
// folder given: it finds its catalogs and help beside itself), looked at and
// closed with "[Quit]" from another process. Screenshots go to the test
// output folder.
#include "GuiTest.h"
#include "PhonoraVersion.h"
#include "app/Version.h"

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
#include <wx/utils.h>

extern char** environ;
namespace fs = std::filesystem;

namespace {

std::string Output(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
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
bool HasWindow(pid_t pid, const std::string& name)
{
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
    explicit RunningProgram(const std::string& logName)
    {
        fs::create_directories(PHONORA_TEST_OUTPUT_DIR);
        log_ = std::string(PHONORA_TEST_OUTPUT_DIR) + "/" + logName + ".log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // Its own data must be found from where it lies, as for a user.
        wxUnsetEnv("PHONORA_DATA_DIR");
        char* argv[] = {const_cast<char*>(PHONORA_TEST_PROGRAM), nullptr};
        if (posix_spawn(&pid_, PHONORA_TEST_PROGRAM, &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RunningProgram()
    {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    bool WaitForWindow(const std::string& name)
    {
        return WaitUntil([&] { return HasWindow(pid_, name); }, std::chrono::seconds(30));
    }
    pid_t pid() const { return pid_; }
    // Waits for the program to end; its exit status, or -1.
    int WaitForExit()
    {
        int status = 0;
        if (!WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(30)))
            return -1;
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Log() const
    {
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

wxString Socket()
{
    wxString runtime;
    wxGetEnv("XDG_RUNTIME_DIR", &runtime);
    return runtime + "/VOXA-{7C31E0B2-5D94-4f6a-A1C8-2E90B47D3F15}";
}

TEST(Program, StartsToTheMainDialogAndQuitsOnCommand)
{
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

TEST(Program, FirstStartInFrenchShowsTheTermsAndQuitEndsIt)
{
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

} // namespace
