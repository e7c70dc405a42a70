// What the tests of the program share: a temporary folder removed at the end,
// the program set up with a clean settings store, whole-file reads and
// writes, the simulated phone's samples and made-up contents.
#pragma once

#include "tests/cli/RunProgram.h"
#include "tools/phonesim/PhoneSim.h"
#include "tools/phonesim/Samples.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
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

// The bytes of the simulated phone's built-in sample `name`.
inline std::string Sample(const std::string &name) {
    for (const phonesim::StoredObject &object : phonesim::BuiltInSamples()) {
        if (object.name == name)
            return object.data;
    }
    ADD_FAILURE() << "no sample " << name;
    return {};
}

// `size` made-up bytes, the same every time.
inline std::string Pattern(size_t size) {
    std::string out(size, '\0');
    uint32_t x = 12345;
    for (char &c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return out;
}

// The names of the files in `folder`.
inline std::set<std::string> Names(const std::filesystem::path &folder) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

}  // namespace phonora::testing
