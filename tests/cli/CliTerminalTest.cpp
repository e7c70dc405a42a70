// The program on a terminal, against the simulated phone: its questions are
// asked there and answered by typing, its progress line shows there and only
// there, and Ctrl-C (typed or sent) cancels. The same runs without a terminal
// ask nothing and show no progress.

#include "tests/cli/CliFiles.h"
#include "tools/phonesim/PhoneSim.h"
#include "tools/phonesim/Samples.h"

#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>

namespace phonora::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Counts non-overlapping occurrences: each search resumes just past the previous match, so
// Count("[ynaq] [ynaq] ", "[ynaq]") is 2. The tests use it to count how many questions the program
// printed.
size_t Count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// Runs the real program against a fresh simulated phone whose trace lines are collected, either
// with pipes or on a terminal, always pointed at that phone's device.
class CliTerminal : public ::testing::Test {
protected:
    // The sink appends every trace line under traceLock_ and wakes WaitForTrace, because the
    // simulator reports lines while a test thread may be waiting. A failed Start ends only this
    // helper (gtest fatal assertions return from the function they are in), so callers go on with
    // a phone that did not start.
    void StartPhone(phonesim::Options options = {}) {
        options.traceSink = [this](const std::string &line) {
            std::lock_guard<std::mutex> guard(traceLock_);
            trace_ += line + "\n";
            traced_.notify_all();
        };
        sim_ = std::make_unique<phonesim::Simulator>(std::move(options));
        std::string error;
        ASSERT_TRUE(sim_->Start(&error)) << error;
    }
    // Waits until the phone's trace shows `text`.
    bool WaitForTrace(const std::string &text) {
        std::unique_lock<std::mutex> guard(traceLock_);
        // The predicate is checked under the lock before any sleep, so a line traced before the
        // wait began still counts. The result is false only if `text` is not there after 90
        // seconds.
        return traced_.wait_for(guard, 90s, [&] { return trace_.find(text) != std::string::npos; });
    }
    std::vector<std::string> WithPort(std::vector<std::string> args) const {
        // Every run talks to this test's simulator: {"ls"} becomes {"-p", DEVICE, "-t", "10",
        // "ls"}, with the options ahead of the command.
        args.insert(args.begin(), {"-p", sim_->DevicePath(), "-t", "10"});
        return args;
    }
    // Runs with pipes, so the program has no terminal; onStart receives the child's pid, which
    // lets a test signal the run while it is under way.
    ProgramRun Run(const std::vector<std::string> &args, const std::function<void(pid_t)> &onStart = {}) {
        return program_.Run(WithPort(args), onStart);
    }
    // The returned run lets the test wait for screen text, type keys, and collect the result with
    // Finish.
    std::unique_ptr<Program::TerminalRun> RunOnTerminal(const std::vector<std::string> &args) {
        return program_.RunOnTerminal(WithPort(args));
    }

    // home_ comes before program_ because members are built in declaration order and program_ is
    // made from home_.
    TempDir home_, out_;
    Program program_ = MakeProgram(home_);
    std::mutex traceLock_;
    std::condition_variable traced_;
    // Every trace line since the phone started or since the last clear; read and written only
    // under traceLock_.
    std::string trace_;
    std::unique_ptr<phonesim::Simulator> sim_;  // stopped first: it writes the trace
};

// Each case starts `get` in a new folder where some target files already hold "keep me", answers
// the overwrite questions by typing, and then checks the status, the number of questions asked,
// each file's content and that no other file was written.
TEST_F(CliTerminal, OverwriteIsAskedOnTheTerminal) {
    StartPhone();
    const std::string kept = "keep me";
    struct Answer {
        const char *file;  // the file the question names
        // Typed as they are, so "\n" works as Enter and "\x03" is the Ctrl-C character.
        const char *keys;
    };
    struct Case {
        const char *what;
        std::vector<std::string> args;  // after -o FOLDER
        std::vector<std::string> existing;
        std::vector<Answer> answers;
        int status;
        std::map<std::string, std::string> after;  // file: the sample it holds, "" for the old content
    } cases[] = {
        {"no keeps the file", {"Café"}, {"Café.jpg"}, {{"Café.jpg", "n\n"}}, 0, {{"Café.jpg", ""}}},
        {"yes replaces it", {"Café"}, {"Café.jpg"}, {{"Café.jpg", "y\n"}}, 0, {{"Café.jpg", "Café"}}},
        {"all replaces the others unasked",
         {"--all", "pictures"},
         {"Café.jpg", "Logo.png", "Icon.gif"},
         {{"Café.jpg", "a\n"}},
         0,
         {{"Café.jpg", "Café"}, {"Logo.png", "Logo"}, {"Icon.gif", "Icon"}}},
        {"no then yes",
         {"--all", "pictures"},
         {"Café.jpg", "Logo.png"},
         {{"Café.jpg", "n\n"}, {"Logo.png", "Y\n"}},
         0,
         {{"Café.jpg", ""}, {"Logo.png", "Logo"}, {"Icon.gif", "Icon"}}},
        {"a key that is not offered asks again",
         {"Café"},
         {"Café.jpg"},
         {{"Café.jpg", "x\n"}, {"Café.jpg", "y\n"}},
         0,
         {{"Café.jpg", "Café"}}},
        {"quit fetches nothing",
         {"--all", "pictures"},
         {"Café.jpg", "Logo.png"},
         {{"Café.jpg", "y\n"}, {"Logo.png", "q\n"}},
         1,
         {{"Café.jpg", ""}, {"Logo.png", ""}}},
        {"Ctrl-C at the question",
         {"Café", "Logo"},
         {"Café.jpg"},
         {{"Café.jpg", "\x03"}},
         130,
         {{"Café.jpg", ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case keeps one case's files out of another case's Names check.
        TempDir folder;
        for (const std::string &name : c.existing)
            WriteFile(folder.path() / name, kept);
        std::vector<std::string> args{"get", "-o", folder.path().string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto terminal = RunOnTerminal(args);
        for (const Answer &answer : c.answers) {
            // The test waits for the file's name and then for the prompt before typing, so keys
            // never arrive before the question. In the "x" case the same file is named twice, once
            // for each answer.
            ASSERT_TRUE(terminal->WaitFor("a file named '" + std::string(answer.file) + "'"))
                << terminal->terminal();
            ASSERT_TRUE(terminal->WaitFor("(y)es, (n)o, (a)ll, (q)uit [ynaq] ")) << terminal->terminal();
            terminal->Type(answer.keys);
        }
        const ProgramRun run = terminal->Finish();
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_FALSE(run.signalled) << "the program ends by itself, also after Ctrl-C";
        // One prompt per answer. In the "all" case this shows Logo.png and Icon.gif were replaced
        // without a question, and in the "x" case it shows the question was repeated.
        EXPECT_EQ(Count(run.err, "[ynaq]"), c.answers.size()) << run.err;
        std::set<std::string> expected;
        for (const auto &[file, sample] : c.after) {
            expected.insert(file);
            // An empty sample means the old "keep me" bytes must still be there. In the quit case
            // that holds for Café.jpg too, even though "y" was typed for it first.
            EXPECT_TRUE(ReadFile(folder.path() / file) == (sample.empty() ? kept : Sample(sample))) << file;
            // What was fetched is named on standard output, and nothing else.
            EXPECT_EQ(run.out.find(file) != std::string::npos, !sample.empty()) << run.out;
        }
        // Only the files listed in `after` may exist. In the quit case Icon.gif is never written,
        // although it is in the pictures category.
        EXPECT_EQ(Names(folder.path()), expected) << "nothing else written, nothing partial";
    }
}

// Checks that --convert=ask asks on a terminal, that the answer decides whether a converted copy
// is written next to the original, and that a run without a terminal asks nothing and writes no
// copy.
TEST_F(CliTerminal, ConvertAskIsAskedOnlyOnATerminal) {
    StartPhone();
    struct Case {
        const char *object;
        const char *format;  // named in the question
        const char *keys;
        std::set<std::string> files;
    } cases[] = {
        {"Recording", "ADPCM", "y\n", {"Recording.wav", "Recording (PCM).wav"}},
        {"Recording", "ADPCM", "n\n", {"Recording.wav"}},
        {"Voice memo", "AMR", "y\n", {"Voice memo.amr", "Voice memo.wav"}},
        {"Voice memo", "AMR", "n\n", {"Voice memo.amr"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.object) + " " + c.keys);
        TempDir folder;
        const auto terminal =
            RunOnTerminal({"get", "--json", "--convert=ask", "-o", folder.path().string(), c.object});
        ASSERT_TRUE(terminal->WaitFor("This sound is in " + std::string(c.format) + " format"))
            << terminal->terminal();
        ASSERT_TRUE(terminal->WaitFor("(y)es, (n)o, (a)lways, ne(v)er [ynav] ")) << terminal->terminal();
        terminal->Type(c.keys);
        const ProgramRun run = terminal->Finish();
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Names(folder.path()), c.files);
        const Json file = Json::parse(run.out).at("files").at(0);
        // The original is one of c.files, so the copies are the rest: 2 - 1 = 1 after "y", and 1 -
        // 1 = 0 after "n".
        EXPECT_EQ(file.at("copies").size(), c.files.size() - 1) << file;
    }

    // "always" and "never" hold for the rest of the run: a second sound of
    // the same kind is not asked about again.
    std::string error;
    // A second sound made from the same sample as Recording, so it should raise the same ADPCM
    // question if the answer had not been remembered.
    ASSERT_TRUE(sim_->PutObject({"SOUNDS", "Recording 2", "WAV", 1, Sample("Recording"), false}, &error))
        << error;
    struct Lasting {
        const char *keys;
        std::set<std::string> files;
    } lasting[] = {
        {"a\n", {"Recording.wav", "Recording (PCM).wav", "Recording 2.wav", "Recording 2 (PCM).wav"}},
        {"v\n", {"Recording.wav", "Recording 2.wav"}},
    };
    for (const Lasting &c : lasting) {
        SCOPED_TRACE(c.keys);
        TempDir folder;
        const auto terminal =
            RunOnTerminal({"get", "--convert=ask", "-o", folder.path().string(), "Recording", "Recording 2"});
        // Only one prompt is awaited and answered. If the program asked again for "Recording 2",
        // Finish would not see an answer, and the check below would find a second question.
        ASSERT_TRUE(terminal->WaitFor("[ynav] ")) << terminal->terminal();
        terminal->Type(c.keys);
        const ProgramRun run = terminal->Finish();
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Names(folder.path()), c.files);
        const std::string question = "This sound is in ADPCM format";
        const size_t first = run.err.find(question);
        ASSERT_NE(first, std::string::npos) << run.err;
        // The search for a second copy of the question starts one character after the first one.
        EXPECT_EQ(run.err.find(question, first + 1), std::string::npos) << "asked twice:\n" << run.err;
    }

    // Without a terminal nobody is asked: no question, no copy.
    TempDir folder;
    // Run uses pipes, so there is no terminal: standard error must stay empty and only the
    // originals may be written.
    const ProgramRun piped =
        Run({"get", "--convert=ask", "-o", folder.path().string(), "Recording", "Voice memo"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"Recording.wav", "Voice memo.amr"}));
}

TEST_F(CliTerminal, ProgressShowsOnlyOnATerminal) {
    phonesim::Options options;
    // A set line speed with a 40000-byte object gives the transfer enough time to show progress on
    // the terminal.
    options.baud = 115200;
    StartPhone(options);
    const std::string big = Pattern(40000);
    std::string error;
    ASSERT_TRUE(sim_->PutObject({"PICTURES", "Big", "JPEG", 104, big, false}, &error)) << error;
    // The file's name, the bar, the share, the amount, the rate, the time left.
    const std::regex progressLine(R"(Big\.jpg \[[#-]{20}\] +\d+% [0-9.]+ KiB [0-9.]+ KiB/s \d+:\d\d left)");
    struct Case {
        const char *what;
        bool terminal;
        bool quiet;
    } cases[] = {
        {"on a terminal", true, false},
        {"quiet on a terminal", true, true},
        {"without a terminal", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        std::vector<std::string> args{"get", "--json", "-o", folder.path().string(), "Big"};
        // -q goes before the command word, with the global options.
        if (c.quiet)
            args.insert(args.begin(), "-q");
        // Both kinds of run fill run.err, so the same checks apply to both.
        const ProgramRun run = c.terminal ? RunOnTerminal(args)->Finish() : Run(args);
        ASSERT_EQ(run.status, 0) << run.err;
        if (c.terminal && !c.quiet)
            EXPECT_TRUE(std::regex_search(run.err, progressLine)) << run.err;
        else
            EXPECT_EQ(run.err, "") << "neither progress nor status lines";
        // Standard output is the JSON document alone.
        const Json files = Json::parse(run.out).at("files");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].at("bytes"), big.size());
        EXPECT_TRUE(ReadFile(folder.path() / "Big.jpg") == big);
    }
}

// The progress line of a backup numbers each object out of the whole run, and its share counts the
// bytes of the whole run.
TEST_F(CliTerminal, BackupProgressCountsTheWholeRun) {
    phonesim::Options options;
    options.baud = 115200;
    StartPhone(options);
    std::string error;
    ASSERT_TRUE(sim_->PutObject({"PICTURES", "Big", "JPEG", 104, Pattern(20000), false}, &error)) << error;
    const ProgramRun run = RunOnTerminal({"backup", out_.path().string()})->Finish();
    ASSERT_EQ(run.status, 0) << run.err;
    // Object i of the run's 11, the share of the run's bytes, its time left:
    // the fourth object ends well before the run does.
    const std::regex bigLine(R"(\(4/11\) Big\.jpg \[[#-]{20}\] +(\d+)% [0-9.]+ KiB [0-9.]+ KiB/s \d+:\d\d left)");
    size_t lines = 0;
    for (auto it = std::sregex_iterator(run.err.begin(), run.err.end(), bigLine); it != std::sregex_iterator(); ++it) {
        ++lines;
        EXPECT_LT(std::stoi((*it)[1]), 90) << it->str();
    }
    // At least one matching line must exist, otherwise the loop above would check nothing.
    EXPECT_GT(lines, 0u) << run.err;
    // The last object of the run also got a progress line.
    EXPECT_NE(run.err.find("(11/11)"), std::string::npos) << run.err;
}

TEST_F(CliTerminal, CtrlCDuringTheListingLeavesThePhoneUsable) {
    phonesim::Options options;
    // A slow line and 300 generated objects keep the listing running long enough for Ctrl-C to
    // reach it in the middle.
    options.baud = 9600;
    options.generatedObjects = 300;
    StartPhone(options);
    struct Case {
        const char *what;
        std::vector<std::string> args;
        // The first case sends SIGINT to a piped run of ls, and the second types Ctrl-C into a
        // terminal run of get --all.
        bool typed;  // Ctrl-C typed on the terminal, else SIGINT sent to a run without one
    } cases[] = {
        {"ls", {"ls"}, false},
        {"get --all on a terminal", {"get", "--all", "-o", out_.path().string()}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The trace is cleared so that lines from the first case cannot satisfy the second
            // case's wait.
            std::lock_guard<std::mutex> guard(traceLock_);
            trace_.clear();
        }
        // The received commands are cleared too, so the ANIMATIONS check below sees only this
        // case's commands.
        sim_->ClearReceivedCommands();
        // Ctrl-C once the phone is well into the generated objects, before
        // it has sent the last of them.
        const std::string listing = "+KPSL: \"Picture 0020\"";
        bool beforeTheEnd = false;
        // The lambda waits until Picture 0020 has been traced, sends the interrupt, and records
        // whether Picture 0300 had not been traced yet. A false result makes the case fail,
        // because the interrupt came too late to test anything.
        auto interrupt = [&](const std::function<void()> &send) {
            EXPECT_TRUE(WaitForTrace(listing));
            send();
            std::lock_guard<std::mutex> guard(traceLock_);
            beforeTheEnd = trace_.find("+KPSL: \"Picture 0300\"") == std::string::npos;
        };
        ProgramRun run;
        if (c.typed) {
            const auto terminal = RunOnTerminal(c.args);
            interrupt([&] { terminal->Type("\x03"); });
            run = terminal->Finish();
        } else {
            // The signalling thread is started from onStart, once the pid is known, and joined
            // after Run returns. The lambda and beforeTheEnd it uses by reference are still alive
            // when it runs.
            std::thread signaller;
            run = Run(c.args, [&](pid_t pid) {
                signaller = std::thread([&, pid] { interrupt([pid] { ::kill(pid, SIGINT); }); });
            });
            signaller.join();
        }
        ASSERT_TRUE(beforeTheEnd) << "Ctrl-C came after the listing";
        EXPECT_EQ(run.status, 130) << run.err;
        EXPECT_FALSE(run.signalled) << "Ctrl-C is handled, not fatal";
        // The listing under way is read to its end (the phone answers
        // nothing else until then); no other category is asked for.
        for (const std::string &command : sim_->ReceivedCommands())
            EXPECT_EQ(command.find("ANIMATIONS"), std::string::npos) << command;
        EXPECT_EQ(run.out, "") << "no partial listing";
        EXPECT_TRUE(Names(out_.path()).empty()) << "no file";

        // A fresh ls must get the complete listing, from the first built-in picture through
        // Picture 0300 and animations to Dentist. This shows the interrupted run left the phone
        // answering normally.
        const ProgramRun next = Run({"ls"});
        ASSERT_EQ(next.status, 0) << next.err;
        EXPECT_TRUE(next.out.starts_with("pictures    JPEG          1892  Café\n")) << next.out;
        EXPECT_NE(next.out.find("  Picture 0300\nanimations"), std::string::npos) << next.out;
        EXPECT_TRUE(next.out.ends_with("  Dentist\n")) << next.out;
    }
}

}  // namespace
}  // namespace phonora::testing
