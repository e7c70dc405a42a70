// Runs the command-line program as its users do: a child process with its
// own standard input, output and error, an environment of the test's choice,
// and its exit status. Standard input is /dev/null, so the program finds no
// terminal and must answer its questions the safe way; RunOnTerminal gives it
// a pseudo-terminal instead, for its questions and its progress line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace phonora::testing {

// Waits up to `timeoutMs` (-1: without limit) for output on either
// descriptor and appends what there is to its text; a descriptor at its end
// is closed and set to -1. False once both are closed.
inline bool ReadSome(int &first, std::string &firstText, int &second, std::string &secondText,
                     int timeoutMs) {
    if (first < 0 && second < 0)
        return false;
    pollfd fds[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) <= 0)
        return true;
    int *const ends[2] = {&first, &second};
    std::string *const texts[2] = {&firstText, &secondText};
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
            ::close(fds[i].fd);
            *ends[i] = -1;
            continue;
        }
        texts[i]->append(buffer, static_cast<size_t>(n));
    }
    return first >= 0 || second >= 0;
}

struct ProgramRun {
    int status = -1;  // the exit status; 128 + n when signal n ended it
    // A signal ended the program: it did not exit by itself, whatever the
    // status says (the program's own status after Ctrl-C is also 130).
    bool signalled = false;
    std::string out;
    std::string err;
};

// Waits for the child `pid` to end and records how it ended in `run`.
inline void WaitForExit(pid_t pid, ProgramRun &run) {
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0) {
    }
    run.signalled = WIFSIGNALED(wstatus);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

class Program {
public:
    explicit Program(std::string path) : path_(std::move(path)) {
        // A clean environment: no user settings, English, no extra ports.
        for (char **e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            env_[name] = entry.substr(name.size() + 1);
        }
        for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "PHONORA_PORT", "PHONORA_EXTRA_PORTS",
                                 "PHONORA_TRACE", "PHONORA_SYSFS_ROOT", "PHONORA_DEV_ROOT",
                                 "PHONORA_TIMEOUT_PERCENT"})
            env_.erase(name);
        env_["LANG"] = "C";
    }

    void SetEnv(const std::string &name, const std::string &value) { env_[name] = value; }
    void UnsetEnv(const std::string &name) { env_.erase(name); }

    // Starts the program and returns when it has ended. `onStart` runs once
    // it has started, with its process id (a test may hand it to a thread
    // that signals the program).
    ProgramRun Run(const std::vector<std::string> &args,
                   const std::function<void(pid_t)> &onStart = {}) const {
        int outPipe[2], errPipe[2];
        if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        const pid_t pid = Spawn(args, actions, nullptr);
        posix_spawn_file_actions_destroy(&actions);
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        if (pid < 0)
            throw std::runtime_error("cannot start " + path_);
        if (onStart)
            onStart(pid);

        ProgramRun run;
        int out = outPipe[0], err = errPipe[0];
        while (ReadSome(out, run.out, err, run.err, -1)) {
        }
        WaitForExit(pid, run);
        return run;
    }

    class TerminalRun;
    // Starts the program with standard input and standard error on a
    // pseudo-terminal of its own (its controlling terminal) and standard
    // output on a pipe.
    std::unique_ptr<TerminalRun> RunOnTerminal(const std::vector<std::string> &args) const;

private:
    // The process id, or -1 when it could not be started.
    pid_t Spawn(const std::vector<std::string> &args, const posix_spawn_file_actions_t &actions,
                const posix_spawnattr_t *attributes) const {
        std::vector<std::string> argStrings{path_};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : argStrings)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStrings;
        for (const auto &[name, value] : env_)
            envStrings.push_back(name + "=" + value);
        std::vector<char *> envp;
        for (std::string &e : envStrings)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawn(&pid, path_.c_str(), &actions, attributes, argv.data(), envp.data()) != 0)
            return -1;
        return pid;
    }

    std::string path_;
    std::map<std::string, std::string> env_;
};

// A run of the program on a terminal. The test reads what it shows there
// (echoed keys included, line ends as "\r\n"), types answers once a question
// has shown and may signal it; standard output is kept apart.
class Program::TerminalRun {
public:
    TerminalRun(int master, int out, pid_t pid) : master_(master), out_(out), pid_(pid) {}
    TerminalRun(const TerminalRun &) = delete;
    TerminalRun &operator=(const TerminalRun &) = delete;
    // A program still running (a test that gave up on it) is killed.
    ~TerminalRun() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            ::close(master_);
        if (out_ >= 0)
            ::close(out_);
    }

    pid_t pid() const { return pid_; }
    // Everything the terminal has shown so far.
    const std::string &terminal() const { return terminal_; }

    // Waits until `text` shows on the terminal after the previous text waited
    // for; false when the program ended or `deadline` passed without it.
    bool WaitFor(const std::string &text, std::chrono::seconds deadline = std::chrono::seconds(90)) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            const size_t at = terminal_.find(text, searchFrom_);
            if (at != std::string::npos) {
                searchFrom_ = at + text.size();
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Pump(static_cast<int>(left.count())))
                return false;
        }
    }

    // Keys typed on the terminal ("y\n"; "\x03" is Ctrl-C).
    void Type(const std::string &keys) {
        if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            throw std::runtime_error("cannot type on the terminal");
    }

    // Waits for the program to end: its status, its standard output, and in
    // `err` all the terminal showed. A program that has not ended by the
    // deadline is killed (status 128 + SIGKILL).
    ProgramRun Finish(std::chrono::seconds deadline = std::chrono::seconds(120)) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ::kill(pid_, SIGKILL);
                break;
            }
            if (!Pump(static_cast<int>(left.count())))
                break;
        }
        ProgramRun run;
        WaitForExit(pid_, run);
        pid_ = -1;
        run.out = out_text_;
        run.err = terminal_;
        return run;
    }

private:
    // Reads what is there from the terminal and the output pipe, waiting up
    // to `timeoutMs` for something; false once both are closed (the terminal
    // reads EIO when the program and its children have all let go of it).
    bool Pump(int timeoutMs) { return ReadSome(master_, terminal_, out_, out_text_, timeoutMs); }

    int master_;
    int out_;
    pid_t pid_;
    std::string terminal_;
    std::string out_text_;
    size_t searchFrom_ = 0;
};

inline std::unique_ptr<Program::TerminalRun> Program::RunOnTerminal(
    const std::vector<std::string> &args) const {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    char slave[128];
    if (::ptsname_r(master, slave, sizeof slave) != 0)
        throw std::runtime_error("no pseudo-terminal");
    int outPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    // A session of its own, so that opening the terminal makes it the
    // controlling one and Ctrl-C typed there reaches the program.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, slave, O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    const pid_t pid = Spawn(args, actions, &attributes);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(outPipe[1]);
    if (pid < 0) {
        ::close(master);
        ::close(outPipe[0]);
        throw std::runtime_error("cannot start " + path_);
    }
    return std::make_unique<TerminalRun>(master, outPipe[0], pid);
}

}  // namespace phonora::testing
