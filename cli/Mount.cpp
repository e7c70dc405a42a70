// mount: the phone as a folder (mount/PhoneFolder.h). The command finds the
// phone, mounts, and serves until the folder is unmounted (fusermount3 -u)
// or Ctrl-C. Without --foreground it starts itself again in the background
// and returns once the folder is mounted (or with the reason it is not).
// A phone that goes away is sought again on the same port; the same phone
// (its IMEI) is served again when it comes back, another one is not.

#include "base/PathParts.h"
#include "base/Spawn.h"
#include "cli/Commands.h"

#include "mount/PhoneFolder.h"
#include "base/LocalFiles.h"
#include "transfer/TransferErrors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

extern char **environ;

namespace phonora::cli {
namespace {

constexpr const char *kReadyVariable = "PHONORA_MOUNT_READY_FD";
constexpr double kSeekSeconds = 2;  // one search for the phone that went away

void Log(const std::string &line) { Console::Get().Message("phonora mount: " + line); }

// The phone for the mount: the session that holds it, and a thread that
// seeks it again once an operation found it gone.
class MountPhone final : public MountHost {
public:
    // imei_ and model_ come from the first session, because Seek later accepts only a phone with
    // this same IMEI. The seeker thread is started last, once every member it reads is set.
    MountPhone(std::shared_ptr<PhoneSession> session, const std::string &port, ConsoleTexts &texts,
               ConsoleSettings &settings, std::string mountPoint)
        : session_(std::move(session)),
          port_(port),
          texts_(texts),
          settings_(settings),
          mountPoint_(std::move(mountPoint)),
          imei_(session_->connection().imei()),
          model_(session_->connection().modelName()),
          questions_(false, false) {
        seeker_ = std::thread([this] { Seek(); });
    }
    // stop_ is set under the lock and the seeker is woken and joined before the session is closed,
    // so the thread no longer touches session_ when Close runs.
    ~MountPhone() override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        seeker_.join();
        if (session_)
            session_->Close();
    }

    // The returned pointer shares ownership with the session but points at its connection, so a
    // caller holding it keeps that session alive even after Seek has moved session_ away. It is
    // null while the phone is lost.
    std::shared_ptr<PhoneConnection> Phone() override {
        std::lock_guard<std::mutex> guard(lock_);
        if (!session_ || lost_)
            return nullptr;
        return std::shared_ptr<PhoneConnection>(session_, &session_->connection());
    }
    // Only the first report of a loss logs and wakes the seeker. Further reports while lost_ is
    // set, or after stop_, return quietly; lost_ is cleared only by Seek once the same phone is
    // back.
    void PhoneLost() override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (lost_ || stop_)
                return;
            lost_ = true;
        }
        Log("the phone does not answer; looking for it again");
        changed_.notify_all();
    }
    TransferServices Services() override { return {nullptr, &questions_, &messages_, &texts_, &settings_}; }
    void Log(const std::string &line) override { cli::Log(line); }

private:
    // Sleeps until a loss or the stop. On a loss it closes the old session, then searches on port_
    // again and again until the phone with imei_ answers, stop_ is set or Ctrl-C comes.
    void Seek() {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            changed_.wait(guard, [this] { return lost_ || stop_; });
            if (stop_)
                return;
            // The old link is closed before another is opened: the serial
            // engine is one for the process.
            std::shared_ptr<PhoneSession> old = std::move(session_);
            // The lock is dropped for the search, so Phone and PhoneLost do not block while
            // Connect waits up to kSeekSeconds.
            guard.unlock();
            if (old)
                old->Close();
            old.reset();
            bool toldOther = false;
            std::shared_ptr<PhoneSession> found;
            while (!Stopping()) {
                auto session = std::make_shared<PhoneSession>(texts_, settings_, false);
                const int status = session->Connect(port_, kSeekSeconds, false);
                // The search took Ctrl-C's action for its own; give it back.
                Interrupt::SetAction([point = mountPoint_] { UnmountPhoneFolder(point); });
                if (Interrupt::Requested()) {
                    // Ended: nothing more to seek.
                    UnmountPhoneFolder(mountPoint_);
                    guard.lock();
                    // After unmounting, the thread holds here until the destructor sets stop_; its
                    // join then returns.
                    changed_.wait(guard, [this] { return stop_; });
                    return;
                }
                // No phone answered within kSeekSeconds; the search starts again.
                if (status != 0)
                    continue;
                if (session->connection().imei() == imei_) {
                    found = std::move(session);
                    break;
                }
                // toldOther keeps the message to one per loss, not one per retry while the other
                // phone stays connected.
                if (!toldOther)
                    Log("another phone (" + session->connection().modelName() + ", IMEI " +
                        session->connection().imei() + ") is connected; this folder serves only " + model_ +
                        ", IMEI " + imei_);
                toldOther = true;
                session->Close();
            }
            // When the loop ended because of stop_, found is null and the outer wait sees stop_ at
            // once and returns.
            guard.lock();
            if (found) {
                // Under the lock the new session replaces the old one and lost_ is cleared, so
                // Phone hands it out again. The lock is dropped only for the log line, because the
                // loop's wait needs it held.
                session_ = std::move(found);
                lost_ = false;
                guard.unlock();
                Log("the phone is back");
                guard.lock();
            }
        }
    }
    // stop_ is read under the lock because the search loop runs without holding it.
    bool Stopping() {
        std::lock_guard<std::mutex> guard(lock_);
        return stop_;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::shared_ptr<PhoneSession> session_;
    bool lost_ = false;
    bool stop_ = false;
    std::string port_;
    ConsoleTexts &texts_;
    ConsoleSettings &settings_;
    std::string mountPoint_;
    std::string imei_, model_;
    ConsoleMessages messages_;
    ConsoleQuestions questions_;
    std::thread seeker_;
};

// The program started again with --foreground, in a session of its own; its
// status once the folder is mounted, or its exit status.
int MountInBackground(const std::vector<std::string> &programArgs) {
    // The pipe is made close-on-exec, and only its write end is handed to the child, as descriptor
    // 3. The parent keeps the read end.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return kExitFailed;
    SpawnRequest request;
    // /proc/self/exe runs this same program again.
    request.program = "/proc/self/exe";
    request.arguments = programArgs;
    request.arguments.push_back("--foreground");
    std::vector<std::string> env;
    // Any inherited ready variable is dropped, so the child sees exactly one, set to 3.
    for (char **e = environ; *e != nullptr; ++e) {
        if (!std::string_view(*e).starts_with(std::string(kReadyVariable) + "="))
            env.emplace_back(*e);
    }
    env.push_back(std::string(kReadyVariable) + "=3");
    request.environment = std::move(env);
    request.keep = {{ready[1], 3}};
    request.newSession = true;
    const pid_t pid = SpawnChild(request);
    // errno is saved before the close can change it.
    const int spawnError = errno;
    ::close(ready[1]);
    if (pid < 0) {
        ::close(ready[0]);
        Console::Get().Message(std::string("phonora: the mount could not be started: ") +
                               std::strerror(spawnError));
        return kExitFailed;
    }
    char byte = 0;
    ssize_t n;
    // This read blocks until the child writes its byte once mounted, or until every write end is
    // closed. The parent closed its own copy above, so a child that exits without mounting gives
    // end of file here (n == 0).
    while ((n = ::read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    if (n == 1)
        return kExitDone;  // mounted; it serves on by itself
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives kExitFailed.
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : kExitFailed;
}

}  // namespace

// Checks, in order, that there is one argument, that the folder can take a mount and that FUSE is
// usable. Each failure prints its reason and returns its own exit code.
int Commands::CheckMount() {
    if (options_.args.size() != 1) {
        Console::Get().Message("phonora: mount needs one DIR\nTry 'phonora --help'.");
        return kExitUsage;
    }
    const std::string &dir = options_.args[0];
    if (const int error = FolderError(dir); error != 0) {
        Console::Get().Message(
            texts_.Fill("The folder %1$s cannot be mounted on: %2$s.",
                        {std::string_view(dir), std::string_view(FileErrorCause(error, texts_))}));
        return kExitLocalFile;
    }
    if (const std::string reason = FuseUnavailableReason(); !reason.empty()) {
        Console::Get().Message("phonora: the phone cannot be mounted: " + reason + ".");
        return kExitFailed;
    }
    return kExitDone;
}

int Commands::Mount() {
    const char *readyFd = std::getenv(kReadyVariable);
    // Only a run given neither --foreground nor the ready variable starts the background copy and
    // returns with its result.
    if (!options_.foreground && readyFd == nullptr)
        return MountInBackground(options_.programArgs);
    // -1 means no starter waits for a byte: a run started with --foreground itself logs its mount
    // line instead.
    const int ready = readyFd != nullptr ? std::atoi(readyFd) : -1;
    ::unsetenv(kReadyVariable);

    char absolute[PATH_MAX];
    // A folder that cannot be resolved ends the command with kExitLocalFile, without a message.
    if (::realpath(options_.args[0].c_str(), absolute) == nullptr)
        return kExitLocalFile;
    const std::string mountPoint = absolute;

    auto session = std::make_shared<PhoneSession>(texts_, settings_, ShowProgress());
    // Connect has already said why it failed; its status is returned as it is.
    if (const int found = session->Connect(options_.port, options_.timeout); found != kExitDone)
        return found;

    const char *tmp = std::getenv("TMPDIR");
    // TMPDIR is used only when set and not empty. mkdtemp replaces the XXXXXX in place, hence
    // cache.data().
    std::string cache =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/phonora-mount-XXXXXX";
    if (::mkdtemp(cache.data()) == nullptr) {
        Console::Get().Message(texts_.Fill(
            "The folder %1$s cannot be written into: %2$s.",
            {std::string_view(FolderOf(cache)), std::string_view(FileErrorCause(errno, texts_))}));
        return kExitLocalFile;
    }

    MountOptions mount;
    mount.mountPoint = mountPoint;
    mount.cacheFolder = cache;
    // The category mask is that of the first connection, and files are owned by this process's
    // real user and group.
    mount.categoryMask = session->connection().categoryMask();
    mount.uid = ::getuid();
    mount.gid = ::getgid();
    // Debug is on whenever the variable is present, even when empty.
    mount.debug = std::getenv("PHONORA_FUSE_DEBUG") != nullptr;
    const std::string model = session->connection().modelName();

    int status = kExitDone;
    {
        // In this scope MountPhone is destroyed, its seeker joined and its session closed, before
        // the cache folder is removed.
        MountPhone phone(std::move(session), options_.port, texts_, settings_, mountPoint);
        // Ctrl-C unmounts the folder, which ends ServePhoneFolder.
        Interrupt::SetAction([mountPoint] { UnmountPhoneFolder(mountPoint); });
        std::string problem;
        const int served = ServePhoneFolder(
            phone, mount,
            [&] {
                if (ready >= 0) {
                    // Mounted: the starter may go; this process needs no terminal.
                    const char byte = 1;
                    (void)!::write(ready, &byte, 1);
                    ::close(ready);
                    // Standard input, output and error are pointed at /dev/null. The loop is
                    // skipped when the open failed.
                    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
                    for (int fd = 0; fd <= 2 && null >= 0; ++fd)
                        ::dup2(null, fd);
                    // null is not closed when it itself took a number from 0 to 2.
                    if (null > 2)
                        ::close(null);
                } else {
                    Log(model + " at " + mountPoint + "; end with: fusermount3 -u " + mountPoint +
                        " (or Ctrl-C)");
                }
            },
            problem);
        // The action is cleared so that a later Ctrl-C no longer unmounts this path.
        Interrupt::SetAction({});
        if (served != 0) {
            Console::Get().Message("phonora: " + problem + ".");
            status = kExitFailed;
        }
    }
    std::error_code ignored;
    // A cache that cannot be removed leaves the status unchanged.
    std::filesystem::remove_all(cache, ignored);
    return status;
}

}  // namespace phonora::cli
