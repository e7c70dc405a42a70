// What the sending and deletion tests share: a folder of source files that the
// test checks were never changed, a PCM WAV made to measure, and running one
// operation through the transfer worker against a connected simulated phone,
// and jobs of files planned as the front ends plan them.
#pragma once

#include "tests/support/ConnectedPhone.h"
#include "tests/support/TransferFakes.h"
#include "transfer/SendPlan.h"
#include "transfer/TransferRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace phonora::testing {

class SourceFiles {
public:
    SourceFiles() {
        std::string pattern = (std::filesystem::temp_directory_path() / "phonora-send-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "no temporary folder";
        dir_ = pattern;
    }
    ~SourceFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    SourceFiles(const SourceFiles &) = delete;
    SourceFiles &operator=(const SourceFiles &) = delete;

    const std::filesystem::path &dir() const { return dir_; }

    // Writes a file and remembers its bytes.
    std::string Add(const std::string &name, const std::string &bytes) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        written_.emplace_back(path, bytes);
        return path;
    }
    // Every file still holds what the test wrote, and nothing else is there.
    void ExpectUnchanged() const {
        size_t count = 0;
        for (const auto &entry : std::filesystem::directory_iterator(dir_)) {
            (void)entry;
            ++count;
        }
        EXPECT_EQ(count, written_.size()) << "a file appeared beside the sources";
        for (const auto &[path, bytes] : written_)
            EXPECT_EQ(Read(path), bytes) << path << " changed";
    }
    static std::string Read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path dir_;
    std::vector<std::pair<std::string, std::string>> written_;
};

// Bytes that do not repeat with a short period, so a misplaced block shows.
inline std::string Pattern(size_t length, unsigned seed = 1) {
    std::string out(length, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char &c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return out;
}

// A 16-bit mono PCM WAV at 8000 Hz with `samples` samples.
inline std::string PcmWav(uint32_t samples) {
    std::string w;
    auto u16 = [&](uint32_t v) { w += static_cast<char>(v & 0xFF), w += static_cast<char>((v >> 8) & 0xFF); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    w += "RIFF";
    u32(36 + 2 * samples);
    w += "WAVEfmt ";
    u32(16);
    u16(1), u16(1), u32(8000), u32(16000), u16(2), u16(16);
    w += "data";
    u32(2 * samples);
    for (uint32_t i = 0; i < samples; ++i)
        u16(static_cast<uint16_t>(static_cast<int16_t>((i * 37) % 2000 - 1000)));
    return w;
}

// A job sending `files` as the send plan makes it for the user's files.
inline TransferJob SendJob(const std::vector<SendFile> &files, TransferServices services) {
    return TransferJob::ForSend(PlanSend(files), services);
}

// A list of files sent in one job, recording which were sent.
struct FileList {
    struct File {
        std::string name, path;
        int32_t typeId;
    };
    std::vector<File> files;
    std::vector<int32_t> done;  // the items sent, from 1

    TransferJob Job(TransferServices services) {
        std::vector<SendFile> planned;
        for (const File &f : files)
            planned.push_back(SendFile{f.path, f.name, f.typeId});
        TransferJob job = SendJob(planned, services);
        job.onItemDone = [this](size_t index, const ItemOutcome &outcome) {
            if (outcome.result == ItemResult::Done)
                done.push_back(static_cast<int32_t>(index) + 1);
        };
        return job;
    }
};

inline TransferResult RunOperation(TransferJob &job, ConnectedPhone &phone, TransferOperation operation) {
    TransferOperations operations;
    operations.sendOneFile = operation;
    operations.sendFiles = operation;
    operations.remove = operation;
    return RunTransfer(job, phone.connection(), operations);
}

// The commands the phone received that begin with `prefix`.
inline std::vector<std::string> CommandsStartingWith(phonesim::Simulator &sim, const std::string &prefix) {
    std::vector<std::string> out;
    for (const std::string &c : sim.ReceivedCommands())
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    return out;
}

}  // namespace phonora::testing
