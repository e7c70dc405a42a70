// Starting a child process: from an argument vector (never through a
// shell), with its standard streams and any other descriptor it is to have
// named, and nothing else of ours: every other descriptor is closed in the
// child, its signal mask is empty and every signal has its default action.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace phonora {

// A regular file this user may execute.
bool IsExecutableFile(const std::string &path);

// `name` in the absolute folders of a PATH-like list, or nothing.
std::optional<std::string> FindOnPath(const std::string &name, const std::string &pathVariable);

struct SpawnRequest {
    // The program: a path, or with `searchPath` a name looked up in the
    // PATH; empty: arguments[0].
    std::string program;
    std::vector<std::string> arguments;
    bool searchPath = false;
    // The child's environment; nothing: ours.
    std::optional<std::vector<std::string>> environment;
    // What the child's standard input, output and error are: one of our
    // descriptors, kNullStream (/dev/null) or kSameStream (ours).
    static constexpr int kNullStream = -1;
    static constexpr int kSameStream = -2;
    int input = kNullStream;
    int output = kSameStream;
    int error = kSameStream;
    // More descriptors the child keeps: {ours, the child's number (3 and up)}.
    std::vector<std::pair<int, int>> keep;
    // The child leads a session of its own (it outlives our terminal).
    bool newSession = false;
};

// Starts the child; its process id, or -1 with errno set.
pid_t SpawnChild(const SpawnRequest &request);

}  // namespace phonora
