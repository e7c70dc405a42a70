// The base of the command-line suites that run the program against the
// simulated phone: the program with a home of its own, the phone started by
// each test, objects put straight into its store.
#pragma once

#include "tests/cli/CliFiles.h"
#include "tools/phonesim/PhoneSim.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace phonora::testing {

class CliPhoneTest : public ::testing::Test {
protected:
    void StartPhone(phonesim::Options options = {}) {
        if (!phoneLink_.empty())
            options.linkPath = phoneLink_;
        sim_ = std::make_unique<phonesim::Simulator>(std::move(options));
        std::string error;
        ASSERT_TRUE(sim_->Start(&error)) << error;
    }
    void Store(const std::string &category, const std::string &name, const std::string &typeName, int typeId,
               const std::string &data) {
        std::string error;
        ASSERT_TRUE(sim_->PutObject({category, name, typeName, typeId, data, false}, &error)) << error;
    }
    // The program on the phone's port (its link when the suite keeps one).
    ProgramRun Run(std::vector<std::string> args, const std::function<void(pid_t)> &onStart = {}) {
        args.insert(args.begin(), {"-p", phoneLink_.empty() ? sim_->DevicePath() : sim_->LinkPath(), "-t", "10"});
        return program_.Run(args, onStart);
    }

    TempDir home_;
    Program program_ = MakeProgram(home_);
    std::unique_ptr<phonesim::Simulator> sim_;
    // A path the phone keeps a symbolic link at, which follows it when it
    // comes back under a new device: set by suites that unplug it.
    std::string phoneLink_;
};

}  // namespace phonora::testing
