// The command-line program through its real process: exit statuses, text and
// JSON output, messages in the user's language, and the sound conversion
// compared with the library's own.

#include "media/SoundConversion.h"
#include "tests/cli/CliFiles.h"
#include "tools/phonesim/PhoneSim.h"
#include "tools/phonesim/Samples.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace phonora::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::vector<uint8_t> Bytes(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::string SampleData(const std::string &name) {
    for (const phonesim::StoredObject &object : phonesim::BuiltInSamples()) {
        if (object.name == name)
            return object.data;
    }
    ADD_FAILURE() << "no sample " << name;
    return {};
}

// Runs the program with no phone at all and checks each case's exit status and a piece of each
// stream. The cases show 0 for success, 2 for a usage error found before any phone is sought, and
// 5 for a path that cannot be used.
TEST(CliUsage, ExitStatusAndStreamsOfUsage) {
    TempDir home;
    const Program program = MakeProgram(home);
    struct Case {
        std::vector<std::string> args;
        int status;
        // An empty string here or in inErr matches any output, because find("") returns 0.
        std::string inOut;  // on standard output
        std::string inErr;  // on standard error
    } cases[] = {
        {{"--version"}, 0, "phonora 0.", ""},
        {{"-V"}, 0, "phonora 0.", ""},
        {{"--help"}, 0, "doctor                     explain every serial port", ""},
        {{}, 2, "", "a command is required"},
        {{"frobnicate"}, 2, "", "frobnicate"},
        {{"--no-such-option", "detect"}, 2, "", "--no-such-option"},
        {{"--timeout", "-1", "detect"}, 2, "", "timeout"},
        {{"--convert=sometimes", "ports"}, 2, "", "sometimes"},
        {{"convert", "only-one"}, 2, "", "OUT"},
        // Checked before any phone is sought.
        {{"backup"}, 2, "", "backup needs one DIR"},
        {{"restore"}, 2, "", "restore needs a DIR"},
        {{"mount"}, 2, "", "mount needs one DIR"},
        {{"mount", "/nonexistent/phonora"}, 5, "", "cannot be mounted on: it does not exist"},
        {{"restore", "/nonexistent/phonora"}, 5, "", "could not be read: it does not exist"},
    };
    // The trace names the case by its first argument, or "(none)" for the case with no arguments,
    // which would otherwise have no label.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        const ProgramRun run = program.Run(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.out.find(c.inOut), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.inErr), std::string::npos) << run.err;
        // Every failing case must also leave standard output empty, so a script reading the data
        // never gets half an answer.
        if (c.status != 0) {
            EXPECT_EQ(run.out, "") << "a failed command writes no data";
        }
    }
}

// Fixture for the commands that talk to a simulated phone. Each test gets its own home folder for
// settings, and the simulator is owned through sim_.
class CliPhone : public ::testing::Test {
protected:
    // Makes a new simulator with the given options and starts it, replacing any earlier one. A
    // failed start is reported with the simulator's own error text.
    void StartPhone(phonesim::Options options) {
        sim_ = std::make_unique<phonesim::Simulator>(std::move(options));
        std::string error;
        ASSERT_TRUE(sim_->Start(&error)) << error;
    }
    // The simulator's device path. It is only usable after StartPhone, since sim_ is empty until
    // then.
    std::string device() const { return sim_->DevicePath(); }

    TempDir home_;
    Program program_ = MakeProgram(home_);
    std::unique_ptr<phonesim::Simulator> sim_;
};

// Every option of the manual is taken before and after the command, with
// the same effect; an option of one command is refused elsewhere.
TEST_F(CliPhone, OptionsAreTakenBeforeOrAfterTheCommand) {
    StartPhone({});
    TempDir out;
    const std::string dir = out.path().string();
    const std::string trace = (out.path() / "trace.txt").string();
    // One run written two ways. Both arrays must give the same status and output, which is what
    // proves an option's place does not matter.
    struct Case {
        std::vector<std::string> before, after;  // the same run, options before / after the command
        int status;
        std::string inOut, inErr;
    } cases[] = {
        {{"--json", "ls"}, {"ls", "--json"}, 0, "\"objects\"", ""},
        {{"-q", "ls", "sounds"}, {"ls", "sounds", "-q"}, 0, "Beep", ""},
        {{"-p", device(), "-t", "10", "info"}, {"info", "-p", device(), "--timeout", "10"}, 0, "categories:", ""},
        {{"--port=" + device(), "caps"}, {"caps", "--port=" + device()}, 0, "pictures", ""},
        {{"-o", dir, "-y", "get", "Logo"}, {"get", "Logo", "-o", dir, "--yes"}, 0, "Logo.png", ""},
        {{"--all", "-o", dir, "--yes", "get", "animations"}, {"get", "--all", "-o", dir, "animations", "-y"}, 0,
         "Spinner.gif", ""},
        {{"--convert=never", "-o", dir, "-y", "get", "Beep"}, {"get", "Beep", "--convert", "never", "--output", dir, "-y"},
         0, "Beep.wav", ""},
        {{"--dry-run", "backup", dir}, {"backup", dir, "--dry-run"}, 0, "would fetch", ""},
        {{"--dry-run", "--json", "restore", dir}, {"restore", "--json", dir, "--dry-run"}, 5, "", "no backup"},
        {{"--trace=" + trace, "ls", "vcards"}, {"ls", "vcards", "--trace=" + trace}, 0, "Smith, Anna", ""},
        {{"-v", "ls", "vcards"}, {"ls", "vcards", "--verbose"}, 0, "Smith, Anna", "Listing reply: OK"},
        {{"-f", "mount", "/nonexistent/phonora"}, {"mount", "/nonexistent/phonora", "--foreground"}, 5, "",
         "cannot be mounted on"},
        {{"-h", "ls"}, {"ls", "--help"}, 0, "Usage: phonora", ""},
        {{"-V", "ls"}, {"ls", "--version"}, 0, "phonora 0.", ""},
        {{"--dry-run", "ls"}, {"ls", "--dry-run"}, 2, "", "--dry-run"},
        {{"-f", "ls"}, {"ls", "--foreground"}, 2, "", "--foreground"},
        {{"--all", "ls"}, {"ls", "--all"}, 2, "", "--all"},
    };
    for (const Case &c : cases) {
        // Each case runs twice, once with its options before the command and once after.
        for (const auto &args : {c.before, c.after}) {
            std::string line;
            for (const std::string &a : args)
                line += a + " ";
            SCOPED_TRACE(line);
            // Puts "-p <device>" in front unless the case already names a port with -p or a --port
            // form, so the cases that test the port options are not given a second one.
            std::vector<std::string> withPort = args;
            if (std::find(args.begin(), args.end(), "-p") == args.end() &&
                std::find_if(args.begin(), args.end(), [](const std::string &a) { return a.starts_with("--port"); }) ==
                    args.end())
                withPort.insert(withPort.begin(), {"-p", device()});
            const ProgramRun run = program_.Run(withPort);
            EXPECT_EQ(run.status, c.status) << run.err;
            EXPECT_NE(run.out.find(c.inOut), std::string::npos) << run.out;
            EXPECT_NE(run.err.find(c.inErr), std::string::npos) << run.err;
            // A case that expects nothing on standard error requires it to be completely empty,
            // not merely free of some text.
            if (c.inErr.empty()) {
                EXPECT_EQ(run.err, "");
            }
        }
    }
    // The trace went to its file, with the listing's reply lines.
    EXPECT_NE(ReadFile(trace).find("Listing reply: OK"), std::string::npos);
}

// The core's log lines (a listing's reply lines) only with -v or a trace.
TEST_F(CliPhone, StandardErrorKeepsToMessages) {
    StartPhone({});
    // Both "0" and the empty value must leave standard error empty, just like no variable at all.
    for (const char *value : {"0", ""}) {
        SCOPED_TRACE(std::string("PHONORA_TRACE=") + value);
        // Each value is set on its own Program built from program_, so the traced run below starts
        // from the fixture's settings.
        Program program = program_;
        program.SetEnv("PHONORA_TRACE", value);
        const ProgramRun run = program.Run({"-p", device(), "ls", "sounds"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
    }
    Program traced = program_;
    traced.SetEnv("PHONORA_TRACE", "1");
    const ProgramRun run = traced.Run({"-p", device(), "ls", "sounds"});
    EXPECT_NE(run.err.find("Listing reply: OK"), std::string::npos) << run.err;
}

// Starts a phone per case and checks that detect and info describe it the same way. The protocol
// number is the version without its dot: "2.05" gives 205 and "3.10" gives 310.
TEST_F(CliPhone, DetectAndInfoDescribeThePhoneInJson) {
    struct Case {
        const char *what;
        std::string protocolVersion;
        bool ucs2;
        std::vector<std::string> categories;
        int protocol;
        std::vector<std::string> words;  // info's categories
    } cases[] = {
        {"protocol 2.05, default categories",
         "2.05",
         false,
         {},
         205,
         {"pictures", "animations", "sounds", "vcards", "vcalendars"}},
        {"protocol 3.10 with UCS2 names and its own categories",
         "3.10",
         true,
         {"PICTURES", "SOUNDS", "USRRINGTONES"},
         310,
         {"pictures", "sounds", "ringtones"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        phonesim::Options options;
        options.model = "PS-310";
        options.version = "V3.01";
        options.imei = "490154203237518";
        options.protocolVersion = c.protocolVersion;
        options.ucs2Names = c.ucs2;
        // An empty list leaves the simulator's default categories. The expected words show five of
        // them for the first case.
        options.categories = c.categories;
        StartPhone(options);

        const ProgramRun detect = program_.Run({"--port", device(), "--json", "detect"});
        ASSERT_EQ(detect.status, 0) << detect.err;
        const Json phone = Json::parse(detect.out).at("phone");
        // The manufacturer and the speed are not set in the options, so they come from the
        // simulator's defaults.
        EXPECT_EQ(phone, (Json{{"model", "PS-310"},
                               {"manufacturer", "VELNO"},
                               {"version", "V3.01"},
                               {"imei", "490154203237518"},
                               {"port", device()},
                               {"speed", 115200},
                               {"protocol", c.protocol}}));

        const ProgramRun info = program_.Run({"info", "--json", "-p", device()});
        ASSERT_EQ(info.status, 0) << info.err;
        const Json document = Json::parse(info.out);
        // Info's phone object must equal detect's field for field, port and speed included.
        EXPECT_EQ(document.at("phone"), phone);
        // The phone's own category names come back in lower-case words; in the second case
        // USRRINGTONES is shown as "ringtones".
        EXPECT_EQ(document.at("categories"), Json(c.words));
        // Destroys this case's simulator before the next case makes another.
        sim_.reset();
    }
}

TEST_F(CliPhone, InfoTextShowsTheMainWindowLinesInTheUsersLanguage) {
    StartPhone({});
    const ProgramRun english = program_.Run({"-p", device(), "info"});
    ASSERT_EQ(english.status, 0) << english.err;
    // The port line shows the device path without its first five characters.
    EXPECT_EQ(english.out,
              "Mobile phone: PS-100\nPossible transfers: Send and receive\non port: " + device().substr(5) +
                  "\nspeed: 115200 bps\nprotocol: 2.05\n"
                  "categories: pictures animations sounds vcards vcalendars\n");

    // The language saved by the windowed program wins over the environment.
    fs::create_directories(home_.path() / "VELNO");
    // With the saved setting in place, the same command must print French text. No environment
    // variable changed between the two runs.
    WriteFile(home_.path() / "VELNO" / "Phonora.conf", "[Settings]\nwxLanguage=78\n");
    const ProgramRun french = program_.Run({"-p", device(), "info"});
    ASSERT_EQ(french.status, 0) << french.err;
    EXPECT_NE(french.out.find("Transferts possibles : Envoi et réception\n"), std::string::npos)
        << french.out;
}

TEST_F(CliPhone, CapsListsTheFormatsThePhoneAccepts) {
    StartPhone({});
    const ProgramRun run = program_.Run({"caps", "--json", "-p", device()});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json document = Json::parse(run.out);
    // Each format entry is a pair of a description and a size limit; the test reads the first two
    // picture entries.
    const Json &pictures = document.at("formats").at("pictures");
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(pictures[0][0], "JPG file (*.jpg;*.jpeg;*.jpe;*.jif)");
    EXPECT_EQ(pictures[0][1], "512 KB");
    // The phone's "no limit" is the infinity sign.
    EXPECT_EQ(pictures[1][1], "\u221E");
    EXPECT_FALSE(document.at("formats").at("sounds").empty());
    const Json &patterns = document.at("patterns");
    EXPECT_NE(std::find(patterns.begin(), patterns.end(), "*.amr"), patterns.end()) << patterns;

    const ProgramRun text = program_.Run({"caps", "-p", device()});
    ASSERT_EQ(text.status, 0) << text.err;
    // The text form must have no "&#" sequences left undecoded, and it prints tab-separated
    // category, format and limit.
    EXPECT_EQ(text.out.find("&#"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("sounds\tAMR file (*.amr)\t\u221E"), std::string::npos) << text.out;
}

// Each case makes the capability query fail in its own way. A refusal or an unusable answer gives
// status 1, and silence gives status 4.
TEST_F(CliPhone, CapsThatFailsSaysWhyAndHowTheStatusTellsIt) {
    struct Case {
        const char *what;
        std::vector<phonesim::ErrorRule> errors;
        std::vector<phonesim::Cutoff> cutoffs;
        int status;
        std::string message;
    } cases[] = {
        {"a query refused",
         {{"+KPSCAP", "+CME ERROR: 4", false, 0}},
         {},
         1,
         "The mobile phone does not support this operation (error 10004)."},
        {"an answer without any format line",
         {{"+KPSCAP", "+KPSCAP: 0\r\nCONNECT\r\nNO CARRIER", false, 0}},
         {},
         1,
         "The mobile phone gave an unexpected answer (error 129)."},
        {"the phone falls silent in a query",
         {},
         {{"+KPSCAP", 1, -1, phonesim::CutAction::Silence}},
         4,
         "The mobile phone does not answer any more (error 128)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        phonesim::Options options;
        options.errors = c.errors;
        options.cutoffs = c.cutoffs;
        StartPhone(options);
        const ProgramRun run = program_.Run({"caps", "--json", "-p", device()});
        EXPECT_EQ(run.status, c.status) << run.err;
        // On failure nothing goes to standard output, even with --json.
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The message must always carry a real error code, never "(error 0)".
        EXPECT_EQ(run.err.find("(error 0)"), std::string::npos) << run.err;
        sim_.reset();
    }
}

TEST_F(CliPhone, LsListsTheCategoriesAskedForWithLatin1NamesDecoded) {
    StartPhone({});
    // Categories are asked for in mixed case ("PICTURES", "Sounds"). The listing names them in
    // lower case, in the order they were asked.
    const ProgramRun run = program_.Run({"ls", "--json", "-p", device(), "PICTURES", "Sounds"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "nothing but messages on standard error";
    const Json objects = Json::parse(run.out).at("objects");
    struct Row {
        const char *category, *displayName, *type, *extension;
        int typeId;
    } expected[] = {
        {"pictures", "Caf\u00e9", "JPEG", "jpg", 104}, {"pictures", "Logo", "PNG", "png", 103},
        {"pictures", "Icon", "FGIF", "gif", 105},      {"sounds", "Voice memo", "AMR", "amr", 14},
        {"sounds", "Recording", "WAV", "wav", 1},      {"sounds", "Beep", "WAV", "wav", 1},
    };  // the hidden "System tone" is not listed
    // Checked with ASSERT first, so the loop below never indexes past the expected rows.
    ASSERT_EQ(objects.size(), std::size(expected)) << objects;
    for (size_t i = 0; i < objects.size(); ++i) {
        SCOPED_TRACE(expected[i].displayName);
        EXPECT_EQ(objects[i].at("category"), expected[i].category);
        EXPECT_EQ(objects[i].at("displayName"), expected[i].displayName);
        EXPECT_EQ(objects[i].at("type"), expected[i].type);
        EXPECT_EQ(objects[i].at("typeId"), expected[i].typeId);
        EXPECT_EQ(objects[i].at("extension"), expected[i].extension);
        EXPECT_GT(objects[i].at("size").get<int>(), 0);
    }

    // Text form: category, type, size and name, in padded columns.
    const ProgramRun text = program_.Run({"ls", "-p", device(), "vcards"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "vcards      VCRD           119  Smith, Anna\n");

    // One unknown name fails the whole command with status 2 and no listing, even though
    // "pictures" is valid.
    const ProgramRun unknown = program_.Run({"ls", "-p", device(), "pictures", "holidays"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown category: holidays"), std::string::npos) << unknown.err;
    EXPECT_EQ(unknown.out, "");
}

TEST_F(CliPhone, NoPhoneWithinTheTimeoutIsStatusThreeWithTheReason) {
    TempDir dir;
    // A path inside a fresh temporary folder, so no such port can exist.
    const std::string missing = (dir.path() / "ttyNONE").string();
    const ProgramRun english = program_.Run({"--port", missing, "--timeout", "1", "detect"});
    EXPECT_EQ(english.status, 3);
    EXPECT_EQ(english.out, "");
    // The message carries the timeout given, 1 second, and each port's reason.
    EXPECT_NE(english.err.find("No phone was found within 1 seconds."), std::string::npos) << english.err;
    EXPECT_NE(english.err.find(missing + ": Port not found"), std::string::npos) << english.err;

    // LANGUAGE takes a colon-separated list. Here French comes first, with English as the
    // fallback.
    program_.SetEnv("LANGUAGE", "fr_FR:en");
    const ProgramRun french = program_.Run({"-p", missing, "-t", "1", "--json", "info"});
    EXPECT_EQ(french.status, 3);
    EXPECT_EQ(french.out, "");
    EXPECT_NE(french.err.find("Aucun téléphone n'a été trouvé en 1 secondes."), std::string::npos)
        << french.err;
}

TEST_F(CliPhone, PortFromTheEnvironmentAndAPhoneWithoutSim) {
    phonesim::Options options;
    options.pin = phonesim::PinState::NoSim;
    StartPhone(options);
    // No -p is given, so the port can only come from PHONORA_PORT.
    program_.SetEnv("PHONORA_PORT", device());
    const ProgramRun run = program_.Run({"-t", "2", "detect"});
    EXPECT_EQ(run.status, 3);
    // A phone without a SIM card ends with the same status as no phone at all.
    EXPECT_NE(run.err.find("has no SIM card"), std::string::npos) << run.err;
}

// Fixture for convert, which needs no phone. dir_ holds both inputs and outputs.
class CliConvert : public ::testing::Test {
protected:
    TempDir home_, dir_;
    Program program_ = MakeProgram(home_);
};

// The expected bytes come from the conversion library called in this process, and the program's
// output file must match them byte for byte. An AMR memo becomes PCM WAV, an ADPCM recording
// becomes PCM WAV, and a PCM beep becomes the phone's ADPCM.
TEST_F(CliConvert, ChoosesTheConversionByTheInputsFormLikeTheLibrary) {
    const std::string amr = SampleData("Voice memo");
    const std::string adpcm = SampleData("Recording");
    const std::string pcm = SampleData("Beep");
    struct Case {
        const char *name;
        std::string input;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"memo.amr", amr, ConvertAmrToPcmWav(Bytes(amr))},
        {"recording.wav", adpcm, ConvertWavToPcmWav(Bytes(adpcm))},
        {"beep.wav", pcm, ConvertWavToPhoneAdpcm(Bytes(pcm))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty expectation would mean the library itself could not convert the sample, so the
        // comparison below would prove nothing.
        ASSERT_FALSE(c.expected.empty());
        const fs::path in = dir_.path() / c.name;
        // Output names keep the input name, e.g. memo.amr gives out-memo.amr.wav.
        const fs::path out = dir_.path() / (std::string("out-") + c.name + ".wav");
        WriteFile(in, c.input);
        const ProgramRun run = program_.Run({"convert", in.string(), out.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(Bytes(ReadFile(out)), c.expected);
    }
}

TEST_F(CliConvert, BadInputAndExistingOutputLoseNothing) {
    const fs::path pcm = dir_.path() / "beep.wav";
    WriteFile(pcm, SampleData("Beep"));
    const fs::path text = dir_.path() / "notes.txt";
    WriteFile(text, "not a sound at all");
    const fs::path existing = dir_.path() / "existing.wav";
    WriteFile(existing, "keep me");
    const fs::path folder = dir_.path() / "folder";
    fs::create_directory(folder);

    // Problems reading or writing a path give status 5; input that is not a sound, or an output
    // that is not replaced, gives status 1.
    struct Case {
        const char *what;
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {"missing input",
         {"convert", (dir_.path() / "nothing.amr").string(), (dir_.path() / "a.wav").string()},
         5,
         "nothing.amr could not be read: it does not exist."},
        {"a folder as input",
         {"convert", folder.string(), (dir_.path() / "b.wav").string()},
         5,
         "could not be read: it is a folder."},
        {"not a sound",
         {"convert", text.string(), (dir_.path() / "c.wav").string()},
         1,
         "cannot be converted"},
        {"existing output, no terminal",
         {"convert", pcm.string(), existing.string()},
         1,
         "already exists and was not replaced"},
        {"output in a missing folder",
         {"convert", pcm.string(), (dir_.path() / "no/such/d.wav").string()},
         5,
         "d.wav could not be written: it does not exist."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = program_.Run(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // The refused run must have left the existing file's bytes untouched.
    EXPECT_EQ(ReadFile(existing), "keep me");
    EXPECT_FALSE(fs::exists(dir_.path() / "c.wav"));
    // Only the files the test made: no temporary file was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator{}), 4);

    // With --yes the same conversion replaces the existing file, and its contents become the
    // library's conversion of the beep.
    const ProgramRun replaced = program_.Run({"--yes", "convert", pcm.string(), existing.string()});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(Bytes(ReadFile(existing)), ConvertWavToPhoneAdpcm(Bytes(SampleData("Beep"))));
}

}  // namespace
}  // namespace phonora::testing
