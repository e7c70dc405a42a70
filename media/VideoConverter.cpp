#include "media/VideoConverter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

extern char **environ;

namespace phonora {
namespace {

std::string Lower(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The extension without its dot, or "" (a dot in a folder name does not count).
std::string ExtensionOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    return path.substr(dot + 1);
}

bool IsExecutableFile(const std::string &path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

bool Exists(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// "hh:mm:ss.cc" in microseconds, or -1.
int64_t ParseClock(const std::string &text) {
    int hours = 0, minutes = 0;
    double seconds = 0;
    if (std::sscanf(text.c_str(), "%d:%d:%lf", &hours, &minutes, &seconds) != 3 || hours < 0 || minutes < 0 ||
        seconds < 0)
        return -1;
    return (static_cast<int64_t>(hours) * 3600 + minutes * 60) * 1000000 + static_cast<int64_t>(seconds * 1e6);
}

}  // namespace

bool IsVideoFile(const std::string &path) {
    static const std::array<const char *, 9> kVideo = {"avi", "rm", "mkv", "ogm", "mpg", "mpeg", "mov", "wmv", "asf"};
    const std::string extension = Lower(ExtensionOf(path));
    for (const char *video : kVideo)
        if (extension == video)
            return true;
    return false;
}

bool IsVideoDevice(const std::string &modelName) { return Lower(modelName) == "quenzalore"; }

std::optional<std::string> FindMakerEncoder(const std::string &configuredPath, const std::string &programFolder) {
    if (IsExecutableFile(configuredPath))
        return configuredPath;
    const std::string bundled = programFolder + "/VDRX.EXE";
    if (!programFolder.empty() && IsExecutableFile(bundled))
        return bundled;
    return std::nullopt;
}

std::optional<std::string> FindFfmpeg(const std::string &pathVariable) {
    size_t start = 0;
    while (start <= pathVariable.size()) {
        size_t end = pathVariable.find(':', start);
        if (end == std::string::npos)
            end = pathVariable.size();
        const std::string folder = pathVariable.substr(start, end - start);
        // Only absolute folders: a relative entry would follow the working folder.
        if (!folder.empty() && folder[0] == '/' && IsExecutableFile(folder + "/ffmpeg"))
            return folder + "/ffmpeg";
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<VideoEncoder> FindVideoEncoder(const std::string &configuredPath, const std::string &programFolder,
                                             const std::string &pathVariable) {
    if (auto maker = FindMakerEncoder(configuredPath, programFolder))
        return VideoEncoder{VideoEncoder::Kind::Maker, *maker};
    if (auto ffmpeg = FindFfmpeg(pathVariable))
        return VideoEncoder{VideoEncoder::Kind::Ffmpeg, *ffmpeg};
    return std::nullopt;
}

std::string VideoTargetPath(const std::string &source) {
    const std::string extension = ExtensionOf(source);
    const std::string stem = extension.empty() ? source : source.substr(0, source.size() - extension.size() - 1);
    std::string target = stem + ".mp4";
    for (int counter = 1; Exists(target); ++counter)
        target = stem + "_" + std::to_string(counter) + ".mp4";
    return target;
}

std::vector<std::string> VideoEncoderArguments(const VideoEncoder &encoder, const std::string &input,
                                               const std::string &output) {
    if (encoder.kind == VideoEncoder::Kind::Maker)
        return {encoder.path, "-i", input, "-o", output, "--quality=-1", "--auto"};
    return {encoder.path,
            "-nostdin",
            "-hide_banner",
            "-y",
            "-i",
            input,
            "-map",
            "0:v:0",
            "-map",
            "0:a:0?",
            "-c:v",
            "libx264",
            "-profile:v",
            "baseline",
            "-level",
            "3.0",
            "-pix_fmt",
            "yuv420p",
            "-vf",
            "scale=w=320:h=240:force_original_aspect_ratio=decrease,scale=trunc(iw/2)*2:trunc(ih/2)*2",
            "-r",
            "15",
            "-b:v",
            "384k",
            "-c:a",
            "aac",
            "-b:a",
            "64k",
            "-ar",
            "22050",
            "-ac",
            "1",
            "-movflags",
            "+faststart",
            "-progress",
            "pipe:1",
            "-nostats",
            "-f",
            "mp4",
            output};
}

std::optional<double> EncoderProgress::Feed(const std::string &line) {
    const size_t duration = line.find("Duration: ");
    if (duration != std::string::npos) {
        const int64_t us = ParseClock(line.substr(duration + 10));
        if (us > 0)
            durationUs_ = us;
        return std::nullopt;
    }
    if (line.starts_with("out_time_us=") && durationUs_ > 0) {
        const long long at = std::atoll(line.c_str() + 12);
        if (at < 0)
            return std::nullopt;
        return std::min(1.0, static_cast<double>(at) / static_cast<double>(durationUs_));
    }
    if (line == "progress=end")
        return 1.0;
    return std::nullopt;
}

EncoderRun RunVideoEncoder(const std::vector<std::string> &arguments, const std::string &output,
                           const std::function<bool()> &cancelled,
                           const std::function<void(const std::string &)> &onLine) {
    EncoderRun run;
    if (arguments.empty())
        return run;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return run;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return run;
    }
    run.started = true;
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(child), 10);  // below normal, when allowed

    std::string pending;
    const auto deliver = [&](bool all) {
        size_t end;
        while ((end = pending.find_first_of("\r\n")) != std::string::npos) {
            if (onLine && end > 0)
                onLine(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        if (all && !pending.empty() && onLine)
            onLine(pending);
    };
    bool open = true;
    int status = 0;
    bool exited = false;
    std::chrono::steady_clock::time_point killAt{};
    while (!exited) {
        if (open) {
            pollfd p{pipeFds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
                if (n > 0)
                    pending.append(buffer, static_cast<size_t>(n)), deliver(false);
                else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                    open = false;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            exited = true;
        } else if (done < 0 && errno != EINTR) {
            break;
        } else if (!run.cancelled && cancelled && cancelled()) {
            run.cancelled = true;
            ::kill(child, SIGTERM);
            killAt = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        } else if (run.cancelled && std::chrono::steady_clock::now() >= killAt) {
            ::kill(child, SIGKILL);
            killAt = std::chrono::steady_clock::time_point::max();
        }
    }
    // What the child wrote before it ended.
    while (open) {
        pollfd p{pipeFds[0], POLLIN, 0};
        char buffer[4096];
        const ssize_t n = ::poll(&p, 1, 0) > 0 ? ::read(pipeFds[0], buffer, sizeof buffer) : 0;
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
    }
    deliver(true);
    ::close(pipeFds[0]);
    if (exited && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    if (run.cancelled)
        ::unlink(output.c_str());
    return run;
}

}  // namespace phonora
