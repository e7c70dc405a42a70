// get, put and rm through the real process against the simulated phone: what
// lands on disk and in the phone, the JSON documents, names that need their
// category, files that must not be touched, Ctrl-C and an unplugged phone.

#include "tests/cli/CliFiles.h"
#include "tests/cli/CliPhoneTest.h"
#include "tools/phonesim/PhoneSim.h"
#include "tools/phonesim/Samples.h"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

namespace phonora::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Adds to CliPhoneTest a folder for fetched files, a folder for files to send, and a helper that
// signals a running program once the phone has received a given command.
class CliTransfer : public CliPhoneTest {
protected:
    // Ctrl-C once the phone has been sent `command`, a little into the data.
    static std::function<void(pid_t)> InterruptAfter(phonesim::Simulator &sim, std::string command,
                                                     std::thread &signaller, int signal = SIGINT) {
        // The callback starts a thread that waits up to 30 seconds for `command`, pauses 700 ms
        // when it arrives, and then sends the signal. It sends the signal even when the command
        // never came. sim and signaller are held by reference, so the caller must keep both alive
        // and join signaller after Run returns.
        return [&sim, &signaller, command, signal](pid_t pid) {
            signaller = std::thread([&sim, pid, command, signal] {
                if (sim.WaitForCommand(command, std::chrono::seconds(30)))
                    std::this_thread::sleep_for(std::chrono::milliseconds(700));
                ::kill(pid, signal);
            });
        };
    }

    // out_ is where get writes, and sources_ holds the files that put reads.
    TempDir out_, sources_;
};

TEST_F(CliTransfer, GetSavesObjectsWithTheirCopiesAndDescribesThemInJson) {
    StartPhone();
    const std::string folder = out_.path().string();
    // --convert=always writes a converted copy of every sound that needs one without asking; the
    // picture and the contact get none.
    const ProgramRun run = Run({"get", "--json", "-o", folder, "--convert=always", "Café", "Recording",
                                "Voice memo", "Smith, Anna"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    struct Row {
        const char *object, *file;
        std::vector<std::string> copies;
    } expected[] = {
        {"Café", "Café.jpg", {}},
        {"Recording", "Recording.wav", {"Recording (PCM).wav"}},
        {"Voice memo", "Voice memo.amr", {"Voice memo.wav"}},
        {"Smith, Anna", "Smith, Anna.vcf", {}},
    };
    const Json files = Json::parse(run.out).at("files");
    ASSERT_EQ(files.size(), std::size(expected)) << files;
    std::set<std::string> onDisk;
    // The "files" entries are expected in the same order as the objects named on the command line.
    for (size_t i = 0; i < files.size(); ++i) {
        const Row &row = expected[i];
        SCOPED_TRACE(row.object);
        EXPECT_EQ(files[i].at("object"), row.object);
        // Paths are the full path inside the -o folder, and "bytes" equals the size of the file on
        // disk.
        EXPECT_EQ(files[i].at("path"), (out_.path() / row.file).string());
        EXPECT_EQ(files[i].at("bytes"), fs::file_size(out_.path() / row.file));
        std::vector<std::string> copies;
        for (const std::string &copy : row.copies) {
            copies.push_back((out_.path() / copy).string());
            onDisk.insert(copy);
        }
        EXPECT_EQ(files[i].at("copies"), Json(copies));
        onDisk.insert(row.file);
    }
    // The folder holds exactly the originals and their copies, nothing more.
    EXPECT_EQ(Names(out_.path()), onDisk);
    EXPECT_TRUE(ReadFile(out_.path() / "Café.jpg") == Sample("Café"));
    EXPECT_TRUE(ReadFile(out_.path() / "Voice memo.amr") == Sample("Voice memo"));

    // --all of a category, in text: the paths; without --convert no copies.
    // The output folder is made when it is not there yet.
    TempDir scratch;
    // Neither "new" nor "pictures" exists yet, so get must create both levels.
    const std::filesystem::path all = scratch.path() / "new" / "pictures";
    const ProgramRun pictures = Run({"get", "--all", "pictures", "-o", all.string()});
    ASSERT_EQ(pictures.status, 0) << pictures.err;
    // In text mode standard output has one path per line, in the listed order Café, Logo, Icon.
    EXPECT_EQ(pictures.out, (all / "Café.jpg").string() + "\n" + (all / "Logo.png").string() + "\n" +
                                (all / "Icon.gif").string() + "\n");
    EXPECT_EQ(Names(all), (std::set<std::string>{"Café.jpg", "Logo.png", "Icon.gif"}));
}

TEST_F(CliTransfer, NamesThatAreMissingOrAmbiguous) {
    StartPhone();
    // Adds a sound also named Logo, so the bare name "Logo" now matches pictures/Logo and
    // sounds/Logo.
    Store("SOUNDS", "Logo", "WAV", 1, Sample("Beep"));
    const std::string folder = out_.path().string();
    // A regular file used as the -o folder, and as a part of the folder's path, in the two
    // status-5 cases.
    WriteFile(out_.path() / "a file", "mine");
    struct Case {
        std::vector<std::string> args;
        int status;
        // Status 1 is for names the phone cannot resolve, 5 for a local folder that cannot be
        // used, and 2 for a command line that is wrong.
        std::string message;
    } cases[] = {
        {{"get", "-o", folder, "Logo"}, 1, "Logo names several objects"},
        {{"rm", "Logo"}, 1, "Logo names several objects"},
        {{"get", "-o", folder, "Nothing here"}, 1, "There is no object named Nothing here"},
        {{"get", "-o", folder, "videos/Logo"}, 1, "There is no object named videos/Logo"},
        {{"get", "-o", folder + "/a file", "Café"}, 5, "cannot be written into: it is not a folder."},
        {{"get", "-o", folder + "/a file/below", "Café"}, 5, "cannot be written into: a part of its path is not a folder."},
        {{"get", "-o", folder}, 2, "get needs an OBJECT"},
        {{"get", "--all", "holidays", "-o", folder}, 2, "unknown category: holidays"},
    };
    for (const Case &c : cases) {
        // The last argument is the case's label: the object name, or the folder when no object is
        // given.
        SCOPED_TRACE(c.args[c.args.size() - 1]);
        const ProgramRun run = Run(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    const ProgramRun ambiguous = Run({"get", "-o", folder, "Logo"});
    // The ambiguity message lists each candidate on its own line, indented by two spaces and
    // prefixed with its category.
    EXPECT_NE(ambiguous.err.find("\n  pictures/Logo\n  sounds/Logo"), std::string::npos) << ambiguous.err;
    EXPECT_EQ(Names(out_.path()), std::set<std::string>{"a file"});
    EXPECT_EQ(ReadFile(out_.path() / "a file"), "mine");
    // The built-in samples plus the one sound added above are all still on the phone, so the
    // refused rm changed nothing.
    EXPECT_EQ(sim_->Objects().size(), phonesim::BuiltInSamples().size() + 1) << "rm deleted nothing";

    // The category picks the listed object (its type gives the extension);
    // the phone itself is asked by name.
    const ProgramRun chosen = Run({"get", "--json", "-o", folder, "sounds/Logo"});
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(Json::parse(chosen.out).at("files").at(0).at("path"), (out_.path() / "Logo.wav").string());
    EXPECT_EQ(Names(out_.path()), (std::set<std::string>{"a file", "Logo.wav"}));
}

TEST_F(CliTransfer, APhoneWithEventsButNoTasksListsAndGivesItsObjects) {
    // It announces "VEVENT" and not "VTODO": the listing asks only what it
    // announced, so no name is refused.
    phonesim::Options options;
    // A protocol version with a list of categories that names VEVENT but not VTODO.
    options.protocolVersion = "3.10";
    options.categories = {"PICTURES", "SOUNDS", "VCARDS", "VEVENT"};
    StartPhone(options);
    const ProgramRun listed = Run({"ls", "vcalendars"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("Dentist"), std::string::npos) << listed.out;

    const ProgramRun got = Run({"get", "-o", out_.path().string(), "Dentist"});
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(Names(out_.path()), std::set<std::string>{"Dentist.vcs"});
    EXPECT_EQ(ReadFile(out_.path() / "Dentist.vcs"), Sample("Dentist"));
    // Not a single command sent to the phone may mention VTODO.
    for (const std::string &command : sim_->ReceivedCommands())
        EXPECT_EQ(command.find("VTODO"), std::string::npos) << command;
}

TEST_F(CliTransfer, AStoreThePhoneRefusesIsSkippedWithOneLine) {
    // Below protocol 3.00 nothing is announced: every name of the table is
    // asked for, and this phone has no "VTODO".
    phonesim::Options options;
    // No protocolVersion is set, and the category list leaves out VTODO, which the program still
    // asks for.
    options.categories = {"PICTURES", "ANIMATIONS", "SOUNDS", "VIDEOMUSIC", "USRRINGTONES", "VCARDS", "VEVENT"};
    StartPhone(options);
    const ProgramRun listed = Run({"ls"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("Dentist"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Smith, Anna"), std::string::npos) << listed.out;
    // A refused store does not change the exit status. In text mode it costs exactly one line on
    // standard error.
    EXPECT_EQ(listed.err, "The mobile phone has no store VTODO (vcalendars): it is skipped.\n");

    const ProgramRun json = Run({"ls", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.err, "");
    // With --json the skipped store goes into the document under "skippedStores", and standard
    // error stays empty.
    EXPECT_EQ(Json::parse(json.out).at("skippedStores"),
              Json::parse(R"([{"category": "vcalendars", "store": "VTODO"}])"));

    const ProgramRun got = Run({"get", "-o", out_.path().string(), "Logo", "Dentist"});
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(Names(out_.path()), (std::set<std::string>{"Logo.png", "Dentist.vcs"}));
}

TEST_F(CliTransfer, AnUnreadableObjectLineIsNamedAndTheRestListedAndFetched) {
    // A name with a line break inside, sent as the phone holds it: the
    // reply's line break cuts its object line in two.
    StartPhone();
    // The object's name holds a line break, which splits its object line in the listing.
    Store("PICTURES", "Two\nlines", "JPEG", 104, Pattern(50));
    const std::string warning =
        "An object line of the mobile phone could not be read and is skipped (pictures): 2b4b50534c3a202254776f";
    const ProgramRun listed = Run({"ls", "pictures", "sounds"});
    // One unreadable object line makes the exit status 1, but the other objects are still listed.
    // The warning names the category and is checked word for word.
    EXPECT_EQ(listed.status, 1) << listed.err;
    for (const char *name : {"Logo", "Icon", "Beep"})
        EXPECT_NE(listed.out.find(name), std::string::npos) << listed.out;
    EXPECT_NE(listed.err.find(warning), std::string::npos) << listed.err;
    EXPECT_NE(listed.err.find("1 objects of the mobile phone could not be read"), std::string::npos) << listed.err;

    // get --all still fetches every readable picture and exits with status 1, repeating the same
    // warning.
    const ProgramRun all = Run({"get", "--all", "-o", out_.path().string(), "pictures"});
    EXPECT_EQ(all.status, 1) << all.err;
    EXPECT_EQ(Names(out_.path()), (std::set<std::string>{"Café.jpg", "Logo.png", "Icon.gif"}));
    EXPECT_NE(all.err.find(warning), std::string::npos) << all.err;

    // The other objects of the category can still be named and deleted.
    const ProgramRun removed = Run({"rm", "Icon"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_FALSE(sim_->FindObject("PICTURES", "Icon"));
}

TEST_F(CliTransfer, APhoneSilentInTheListingIsStatusFour) {
    // Each command gets its own simulator, started with the cutoff and stopped by sim_.reset() at
    // the end of the loop. The second phone therefore never sees the first run's commands.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"ls"}, std::vector<std::string>{"get", "-o", out_.path().string(), "Logo"}}) {
        SCOPED_TRACE(args[0]);
        phonesim::Options options;  // silent from the first listing command on
        options.cutoffs = {{"+KPSL", 1, -1, phonesim::CutAction::Silence}};
        StartPhone(options);
        const ProgramRun run = Run(args);
        // A phone that stops answering during the listing gives status 4, the "does not answer"
        // message with error 128, and no output.
        EXPECT_EQ(run.status, 4) << run.err;
        EXPECT_NE(run.err.find("does not answer any more (error 128)"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        sim_.reset();
    }
}

// Names as the phone gives them: a name that already carries its extension,
// a Latin-1 name that scripts get back through its bytes in hexadecimal, a
// name with an escape sequence that never reaches the terminal raw.
TEST_F(CliTransfer, PhoneNamesBecomeSafeDistinctFiles) {
    StartPhone();
    const std::string jpeg = Sample("Café");
    // A name that already ends in .jpg, stored with a JPEG type.
    Store("PICTURES", "pic.jpg", "JPEG", 104, jpeg);
    Store("PICTURES", "café", "JPEG", 104, jpeg);  // the phone's 8-bit set: "caf\xE9" on the line
    Store("VIDEOMUSIC", "\x1B[31mred", "JPEG", 104, jpeg);

    const ProgramRun listed = Run({"ls", "videos"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // The escape character never appears in the listing; it is shown as the text "\x1B" instead.
    EXPECT_EQ(listed.out.find('\x1B'), std::string::npos) << "an escape sequence reached the terminal";
    EXPECT_NE(listed.out.find("\\x1B[31mred"), std::string::npos) << listed.out;

    const ProgramRun json = Run({"ls", "--json", "pictures"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::string latinHex;
    const Json listing = Json::parse(json.out);
    // The Latin-1 object is found by its "nameHex" value, and its decoded "name" is checked as
    // well.
    for (const Json &object : listing.at("objects")) {
        if (object.at("nameHex") == "636166e9") {
            latinHex = object.at("nameHex");
            EXPECT_EQ(object.at("name"), "café") << "the Latin-1 name decoded, not replaced";
        }
    }
    ASSERT_EQ(latinHex, "636166e9");

    const std::string folder = out_.path().string();
    // The hexadecimal form is given to get as the object's name, next to a plain name.
    const ProgramRun got = Run({"get", "--json", "-o", folder, "pic.jpg", latinHex});
    ASSERT_EQ(got.status, 0) << got.err;
    // "pic.jpg" is not given a second extension, and the Latin-1 name becomes "café.jpg".
    EXPECT_EQ(Names(out_.path()), (std::set<std::string>{"pic.jpg", "café.jpg"}));
    EXPECT_TRUE(ReadFile(out_.path() / "café.jpg") == jpeg);

}

TEST_F(CliTransfer, ANameInCapitalsKeepsItsOwnExtension) {
    StartPhone();
    const std::string jpeg = Sample("Café");
    Store("PICTURES", "IMG0001.JPG", "JPEG", 104, jpeg);

    const ProgramRun got = Run({"get", "-o", out_.path().string(), "IMG0001.JPG"});
    ASSERT_EQ(got.status, 0) << got.err;
    // The name already ends in .JPG in capitals, so no lower-case ".jpg" is added.
    EXPECT_EQ(Names(out_.path()), (std::set<std::string>{"IMG0001.JPG"}));
    EXPECT_TRUE(ReadFile(out_.path() / "IMG0001.JPG") == jpeg);
}

TEST_F(CliTransfer, ExistingFileIsReplacedOnlyWithYes) {
    StartPhone();
    const fs::path cafe = out_.path() / "Café.jpg";
    WriteFile(cafe, "keep me");
    // Without --yes, and with no terminal to ask on, the existing Café.jpg stops the run. Logo is
    // not fetched either, and the status is 1.
    const ProgramRun refused = Run({"get", "-o", out_.path().string(), "Logo", "Café"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(cafe.string() + " already exists and was not replaced"), std::string::npos)
        << refused.err;
    EXPECT_EQ(ReadFile(cafe), "keep me");
    EXPECT_EQ(Names(out_.path()), std::set<std::string>{"Café.jpg"}) << "nothing fetched, nothing left";

    // --yes replaces the file, and both objects are fetched.
    const ProgramRun replaced = Run({"get", "--yes", "-o", out_.path().string(), "Logo", "Café"});
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_TRUE(ReadFile(cafe) == Sample("Café"));
    EXPECT_EQ(Names(out_.path()), (std::set<std::string>{"Café.jpg", "Logo.png"}));
}

TEST_F(CliTransfer, PutSendsOneFileOrSeveralAndRmDeletes) {
    StartPhone();
    const std::string jpeg = Sample("Café"), wav = Sample("Beep");
    const fs::path one = sources_.path() / "Holiday.JPG";
    WriteFile(one, jpeg);
    // Sending a single file in text mode prints nothing on standard output.
    const ProgramRun single = Run({"put", one.string()});
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(single.out, "");
    // The object is stored under the file's name without its extension, in the category matching
    // its kind: Holiday.JPG becomes PICTURES/Holiday.
    auto stored = sim_->FindObject("PICTURES", "Holiday");
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->data == jpeg);

    const fs::path a = sources_.path() / "a.jpg", b = sources_.path() / "b.wav",
                   notes = sources_.path() / "n.txt";
    WriteFile(a, jpeg);
    WriteFile(b, wav);
    WriteFile(notes, "text");
    // Sending several files goes on past a file that is refused. The run still ends with status 1,
    // and "sent" lists only the files that went, in command-line order.
    const ProgramRun several = Run({"put", "--json", a.string(), notes.string(), b.string()});
    EXPECT_EQ(several.status, 1) << "one file was not sent";
    EXPECT_NE(several.err.find("n.txt: This kind of file cannot be sent to the mobile phone."),
              std::string::npos)
        << several.err;
    const Json sent = Json::parse(several.out).at("sent");
    ASSERT_EQ(sent.size(), 2u) << sent;
    EXPECT_EQ(sent[0].at("name"), "a");
    EXPECT_EQ(sent[1].at("name"), "b");
    EXPECT_TRUE(sim_->FindObject("PICTURES", "a").has_value());
    EXPECT_TRUE(sim_->FindObject("SOUNDS", "b").has_value());
    EXPECT_EQ(ReadFile(a), jpeg);
    EXPECT_EQ(ReadFile(b), wav) << "the sources are only read";

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } refused[] = {
        {{"put", notes.string()}, 1, "This kind of file cannot be sent"},
        {{"put", (sources_.path() / "missing.jpg").string()}, 5, "missing.jpg could not be read: it does not exist."},
        {{"put", a.string(), sources_.path().string()}, 5, "could not be read: it is a folder."},
        {{"put"}, 2, "put needs a FILE"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.args.back());
        // The command log is cleared before each refused case, so the check below shows no command
        // reached the phone for that case.
        sim_->ClearReceivedCommands();
        const ProgramRun run = Run(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(sim_->ReceivedCommands().empty()) << "refused before any phone is sought";
    }

    // rm takes plain names and category-prefixed names together. Each entry in "deleted" gives the
    // category, the display name and the name in hexadecimal.
    const ProgramRun removed = Run({"rm", "--json", "a", "sounds/b", "Holiday"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(Json::parse(removed.out).at("deleted"),
              Json::parse(R"([{"category": "pictures", "displayName": "a", "nameHex": "61"},
                              {"category": "sounds", "displayName": "b", "nameHex": "62"},
                              {"category": "pictures", "displayName": "Holiday", "nameHex": "486f6c69646179"}])"));
    EXPECT_FALSE(sim_->FindObject("PICTURES", "a").has_value());
    EXPECT_FALSE(sim_->FindObject("SOUNDS", "b").has_value());
    EXPECT_FALSE(sim_->FindObject("PICTURES", "Holiday").has_value());
    // The picture that was not named is still there.
    EXPECT_TRUE(sim_->FindObject("PICTURES", "Logo").has_value());
}

TEST_F(CliTransfer, CtrlCStopsAPacedTransferAndLeavesNothingPartial) {
    phonesim::Options options;
    // A set line speed and 60000-byte payloads keep each transfer running when the signal arrives
    // 700 ms after its command.
    options.baud = 115200;
    StartPhone(options);
    const std::string big = Pattern(60000);
    Store("PICTURES", "Big", "JPEG", 104, big);
    const fs::path source = sources_.path() / "Upload.jpg";
    WriteFile(source, big);
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string command;  // the transfer under way
        // Each case defaults to SIGINT unless it names another signal.
        int signal = SIGINT;
    } cases[] = {
        {"get", {"get", "-o", out_.path().string(), "Big"}, "AT+KPSR"},
        {"put of one file", {"put", source.string()}, "AT+KDOBJ=2,1,0"},
        {"put of several files", {"put", source.string(), source.string()}, "AT+KPSW"},
        // The terminal closed (SIGHUP) or the session ends (SIGTERM): as Ctrl-C.
        {"get, terminal closed", {"get", "-o", out_.path().string(), "Big"}, "AT+KPSR", SIGHUP},
        {"get, terminated", {"get", "-o", out_.path().string(), "Big"}, "AT+KPSR", SIGTERM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim_->ClearReceivedCommands();
        std::thread signaller;
        // The signaller thread is joined before any check, so it has finished and the reference it
        // holds to signaller is no longer used.
        const ProgramRun run = Run(c.args, InterruptAfter(*sim_, c.command, signaller, c.signal));
        signaller.join();
        // Every signal case must end with status 130 and a normal exit, with no partial file on
        // disk and no partial Upload object on the phone.
        EXPECT_EQ(run.status, 130) << run.err;
        EXPECT_FALSE(run.signalled) << "Ctrl-C is handled, not fatal";
        EXPECT_TRUE(Names(out_.path()).empty()) << "no partial file";
        EXPECT_FALSE(sim_->FindObject("PICTURES", "Upload").has_value()) << "no partial object";
        EXPECT_EQ(ReadFile(source), big);
        // The phone must still list its pictures after the interrupted transfer.
        const ProgramRun next = Run({"ls", "pictures"});
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_NE(next.out.find("Big"), std::string::npos);
    }
}

// What the phone refuses is a failure (1) with the phone's message; a disk
// that fills up is a local file failure (5) that names the file and the
// cause, and leaves the older file as it was.
TEST_F(CliTransfer, RefusedByThePhoneOrByTheDisk) {
    const std::string big = Pattern(20000);
    WriteFile(sources_.path() / "a.jpg", big);
    struct Case {
        const char *what;
        phonesim::ErrorRule rule;
        std::vector<std::string> args;
    } cases[] = {
        {"rm", {"+KPSD", "+CME ERROR: 3"}, {"rm", "Big"}},
        {"put of several files", {"+KPSW", "+CME ERROR: 65532", true}, {"put", "a.jpg", "a.jpg"}},
    };
    // Each case starts a new simulator that returns the error for the matching command, and
    // sim_.reset() stops it at the end of the loop.
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        phonesim::Options options;
        options.errors = {c.rule};
        StartPhone(options);
        Store("PICTURES", "Big", "JPEG", 104, big);
        // Bare ".jpg" names are turned into paths under sources_.
        for (std::string &arg : c.args) {
            if (arg.ends_with(".jpg"))
                arg = (sources_.path() / arg).string();
        }
        const ProgramRun run = Run(c.args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_FALSE(run.err.empty());
        // Whatever the program reports must not be an "error 0".
        EXPECT_EQ(run.err.find("error 0"), std::string::npos) << run.err;
        // Big is still on the phone, so a refused rm deleted nothing.
        EXPECT_TRUE(sim_->FindObject("PICTURES", "Big").has_value());
        sim_.reset();
    }

    StartPhone();
    Store("PICTURES", "Big", "JPEG", 104, big);
    WriteFile(out_.path() / "Big.jpg", "older");
    // The limit is lowered to 10000 bytes, below the 20000-byte object. SIGXFSZ is ignored, and an
    // ignored signal stays ignored across exec in the child, so the oversized write fails with an
    // error instead of killing the program.
    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 10000;  // inherited by the program: larger files fail as on a full disk
    const auto handler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const ProgramRun full = Run({"get", "--yes", "-o", out_.path().string(), "Big"});
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, handler);
    EXPECT_EQ(full.status, 5) << full.err;
    EXPECT_NE(full.err.find("Big.jpg could not be written: it is too large for this file system."),
              std::string::npos)
        << full.err;
    // The older file is left exactly as it was, and no temporary or partial file is left next to
    // it.
    EXPECT_EQ(ReadFile(out_.path() / "Big.jpg"), "older");
    EXPECT_EQ(Names(out_.path()), std::set<std::string>{"Big.jpg"}) << "nothing partial";
}

// A file the phone refuses after its data, on a line fast enough for the
// lower-speed offer, which the command line without a terminal declines: that
// file fails with the phone's own refusal, the files after it are still sent,
// and the status is 1.
TEST_F(CliTransfer, PutGoesOnAfterTheLowerSpeedIsDeclined) {
    phonesim::Options options;
    // The rule refuses the PNG object with error 65505, so only b.png fails.
    options.errors = {{"+KPSW=\"PNG\"", "+CME ERROR: 65505", true, 1}};
    StartPhone(options);
    const fs::path a = sources_.path() / "a.jpg", b = sources_.path() / "b.png", c = sources_.path() / "c.jpg";
    WriteFile(a, Pattern(1200));
    WriteFile(b, Pattern(1300));
    WriteFile(c, Pattern(1400));
    const ProgramRun run = Run({"put", "--json", a.string(), b.string(), c.string()});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("The mobile phone refused the object (error 65505)."), std::string::npos) << run.err;
    // The refusal must not be reported as a phone that stopped answering.
    EXPECT_EQ(run.err.find("does not answer"), std::string::npos) << run.err;
    const Json sent = Json::parse(run.out).at("sent");
    ASSERT_EQ(sent.size(), 2u) << sent;
    EXPECT_EQ(sent[0].at("name"), "a");
    EXPECT_EQ(sent[1].at("name"), "c");
    EXPECT_TRUE(sim_->FindObject("PICTURES", "a").has_value());
    EXPECT_FALSE(sim_->FindObject("PICTURES", "b").has_value());
    EXPECT_TRUE(sim_->FindObject("PICTURES", "c").has_value());
}

// An object edited on the phone with its size kept is fetched again: get
// saves the phone's bytes as they are now.
TEST_F(CliTransfer, GetSavesAnEditedObjectAsThePhoneHasItNow) {
    StartPhone();
    const std::string older = Pattern(3000);
    std::string newer = older;
    // Flipping the bits of one byte keeps the size the same but changes the content.
    newer[10] = static_cast<char>(newer[10] ^ 0x55);
    Store("PICTURES", "Note", "JPEG", 104, older);
    const ProgramRun first = Run({"get", "-o", out_.path().string(), "Note"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(ReadFile(out_.path() / "Note.jpg"), older);
    // The phone now holds the newer bytes under the same name, type and size.
    Store("PICTURES", "Note", "JPEG", 104, newer);
    const ProgramRun again = Run({"get", "--yes", "-o", out_.path().string(), "Note"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(ReadFile(out_.path() / "Note.jpg"), newer);
}

TEST_F(CliTransfer, PhoneUnpluggedMidTransferIsStatusFour) {
    struct Case {
        const char *what;
        phonesim::Cutoff cutoff;
        std::vector<std::string> args;  // after the port
        // PHONORA_TIMEOUT_PERCENT: the time-outs waited out at 30 % of
        // their length, except in one row (their real lengths are tested
        // with the transfers themselves).
        const char *timeoutPercent = "30";
    };
    // Rows added one by one: g++ 12 at -O3 takes the clean-up of an
    // initializer list's rows for a read of rows not yet made ("may be used
    // uninitialized").
    std::vector<Case> cases;
    const std::string out = out_.path().string();
    auto row = [&cases](const char *what, phonesim::Cutoff cutoff, std::vector<std::string> args,
                        const char *timeoutPercent = "30") {
        cases.push_back(Case{what, std::move(cutoff), std::move(args), timeoutPercent});
    };
    // The empty timeout percent makes this row unset the variable, so the get runs with its full
    // time-outs.
    row("get", {"+KPSR", 1, 3000, phonesim::CutAction::HangUp}, {"get", "-o", out, "Big"}, "");
    row("put of several files", {"+KPSW", 1, 3000, phonesim::CutAction::HangUp}, {"put", "a.jpg", "b.jpg"});
    row("put of one file", {"+KDOBJ=2,1,0", 1, 3000, phonesim::CutAction::HangUp}, {"put", "a.jpg"});
    row("the phone stops answering", {"+KPSR", 1, 3000, phonesim::CutAction::Silence}, {"get", "-o", out, "Big"});
    // Every byte of the object came; the phone went inside its closing.
    row("get, in the closing", {"+KPSR", 1, 10005, phonesim::CutAction::HangUp}, {"get", "-o", out, "Big"});
    // A listing cut off by silence must also be reported as a phone that does not answer any more.
    row("ls, in the listing", {"+KPSL=\"PICTURES\"", 1, -1, phonesim::CutAction::Silence}, {"ls"});
    const std::string big = Pattern(10000);
    WriteFile(sources_.path() / "a.jpg", big);
    WriteFile(sources_.path() / "b.jpg", big);
    // Each row starts a new simulator with its own cutoff and a fresh Big, and stops it with
    // sim_.reset() at the end of the loop.
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        phonesim::Options options;
        options.cutoffs = {c.cutoff};
        StartPhone(options);
        Store("PICTURES", "Big", "JPEG", 104, big);
        for (std::string &arg : c.args) {
            if (arg.ends_with(".jpg"))
                arg = (sources_.path() / arg).string();
        }
        // The variable is set or unset on every row, so each run uses exactly this row's setting.
        if (c.timeoutPercent[0] != '\0')
            program_.SetEnv("PHONORA_TIMEOUT_PERCENT", c.timeoutPercent);
        else
            program_.UnsetEnv("PHONORA_TIMEOUT_PERCENT");
        const ProgramRun run = Run(c.args);
        EXPECT_EQ(run.status, 4) << run.err;
        EXPECT_NE(run.err.find("does not answer any more"), std::string::npos) << run.err;
        // Nothing is left in the output folder, and the file that was being sent is unchanged.
        EXPECT_TRUE(Names(out_.path()).empty());
        EXPECT_EQ(ReadFile(sources_.path() / "a.jpg"), big);
        sim_.reset();
    }
}

}  // namespace
}  // namespace phonora::testing
