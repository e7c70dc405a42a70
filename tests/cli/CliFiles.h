// What the tests of the program share: a temporary folder removed at the end,
// the program set up with a clean settings store, and whole-file reads and
// writes.
#pragma once

#include "tests/cli/RunProgram.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace phonora::testing {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "phonora-cli-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline Program MakeProgram(const TempDir &home) {
    Program program(PHONORA_TEST_PROGRAM);
    program.SetEnv("PHONORA_DATA_DIR", PHONORA_TEST_DATA_DIR);
    program.SetEnv("XDG_CONFIG_HOME", home.path().string());
    return program;
}

inline std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

}  // namespace phonora::testing
