// backup and restore through the real process against the simulated phone:
// what a second run fetches, a phone that changed between runs, runs cut
// short at several points and run again, a manifest that cannot be used, and
// a restore onto an emptied phone.

#include "tests/cli/CliFiles.h"
#include "tests/cli/CliPhoneTest.h"
#include "tools/phonesim/PhoneSim.h"
#include "tools/phonesim/Samples.h"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <set>
#include <thread>

namespace phonora::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The phone's visible objects: (category folder word, display name) -> bytes.
using Contents = std::map<std::pair<std::string, std::string>, std::string>;

// Maps a phone store name to the folder word the backup uses. An unknown name is returned
// unchanged, and VEVENT and VTODO both map to vcalendars, so their objects share one key space.
std::string WordOf(const std::string &phoneCategory) {
    static const std::map<std::string, std::string> words = {
        {"PICTURES", "pictures"}, {"ANIMATIONS", "animations"}, {"SOUNDS", "sounds"},
        {"VIDEOMUSIC", "videos"}, {"USRRINGTONES", "ringtones"}, {"VCARDS", "vcards"}, {"VEVENT", "vcalendars"},
        {"VTODO", "vcalendars"}};
    const auto it = words.find(phoneCategory);
    return it == words.end() ? phoneCategory : it->second;
}

// The same contents by name alone, whatever category holds them.
std::map<std::string, std::string> ByName(const Contents &contents) {
    // A later entry overwrites an earlier one with the same display name, so equal names in two
    // categories collapse to one entry. This lets a restored ringtone filed among sounds still
    // compare equal.
    std::map<std::string, std::string> byName;
    for (const auto &[key, bytes] : contents)
        byName[key.second] = bytes;
    return byName;
}

// Each test gets its own backup folder in out_, and the phone simulator, Run, Store, Pattern and
// Sample come from the base fixture and included helpers.
class CliBackup : public CliPhoneTest {
protected:
    // What the phone lists (hidden objects left out): every store the type
    // table knows is asked for, also on this phone below protocol 3.00.
    Contents PhoneContents() {
        Contents contents;
        // Hidden objects are left out, since the backup is compared only with what the phone
        // lists.
        for (const phonesim::StoredObject &o : sim_->Objects()) {
            if (!o.hidden)
                contents[{WordOf(o.category), o.name}] = o.data;
        }
        return contents;
    }
    // The folder name joins the model and IMEI that the first test reads back from the manifest's
    // phone identity.
    fs::path PhoneFolder(const fs::path &dir) const { return dir / "PS-100-351234567890128"; }
    Json Manifest(const fs::path &dir) const {
        return Json::parse(ReadFile(PhoneFolder(dir) / "manifest.json"));
    }
    // What the backup in `dir` holds of the objects its manifest does not
    // mark gone, read from the files the manifest names.
    Contents BackupContents(const fs::path &dir) const {
        Contents contents;
        const Json manifest = Manifest(dir);
        // Entries marked gone are skipped, so after a deletion the result still equals
        // PhoneContents.
        for (const Json &entry : manifest.at("objects")) {
            if (!entry.at("gone").get<bool>())
                contents[{entry.at("category"), entry.at("displayName")}] =
                    ReadFile(PhoneFolder(dir) / entry.at("file").get<std::string>());
        }
        return contents;
    }
    // Every file under the phone's folder, manifest and part files included.
    std::set<std::string> FilesIn(const fs::path &dir) const {
        std::set<std::string> files;
        // Paths are kept relative to the phone folder, so sets from different runs and temporary
        // folders compare directly.
        for (const auto &entry : fs::recursive_directory_iterator(PhoneFolder(dir))) {
            if (entry.is_regular_file())
                files.insert(fs::relative(entry.path(), PhoneFolder(dir)).string());
        }
        return files;
    }
    // True if any command the simulator received contains +KPSR, the per-object request, so a run
    // that only listed returns false.
    bool AskedForObjects() const {
        for (const std::string &command : sim_->ReceivedCommands()) {
            if (command.find("+KPSR") != std::string::npos)
                return true;
        }
        return false;
    }

    TempDir out_;
};

TEST_F(CliBackup, ASecondRunFetchesOnlyWhatChangedOnThePhone) {
    StartPhone();
    const std::string dir = out_.path().string();
    const ProgramRun first = Run({"backup", "--json", dir});
    ASSERT_EQ(first.status, 0) << first.err;
    const Contents phone = PhoneContents();
    Json summary = Json::parse(first.out);
    // The first run fetches every visible object and skips none.
    EXPECT_EQ(summary.at("fetched"), phone.size());
    EXPECT_EQ(summary.at("skipped"), 0);
    EXPECT_TRUE(BackupContents(out_.path()) == phone) << "exact bytes, no conversion";
    EXPECT_TRUE(fs::exists(PhoneFolder(out_.path()) / "sounds" / "Recording.wav"));
    EXPECT_FALSE(fs::exists(PhoneFolder(out_.path()) / "sounds" / "Recording (PCM).wav")) << "no copies";
    const Json identity = Manifest(out_.path()).at("phone");
    EXPECT_EQ(identity.at("model"), "PS-100");
    EXPECT_EQ(identity.at("imei"), "351234567890128");

    // Nothing new: only the listing.
    sim_->ClearReceivedCommands();
    const ProgramRun second = Run({"backup", "--json", dir});
    ASSERT_EQ(second.status, 0) << second.err;
    summary = Json::parse(second.out);
    EXPECT_EQ(summary.at("fetched"), 0);
    EXPECT_EQ(summary.at("skipped"), phone.size());
    // The second run must decide from the listing alone and send no object request.
    EXPECT_FALSE(AskedForObjects());

    // One object added, one changed, one deleted on the phone.
    const std::string grown = Pattern(3000);
    Store("PICTURES", "Added", "JPEG", 104, Pattern(700));
    Store("PICTURES", "Logo", "PNG", 103, grown);
    ASSERT_TRUE(sim_->RemoveObject("Icon"));
    const std::set<std::string> before = FilesIn(out_.path());
    const std::string manifestBefore = ReadFile(PhoneFolder(out_.path()) / "manifest.json");
    // The dry run reports the same two files but must leave both the file set and the manifest
    // bytes untouched.
    const ProgramRun dry = Run({"backup", "--dry-run", "--json", dir});
    ASSERT_EQ(dry.status, 0) << dry.err;
    summary = Json::parse(dry.out);
    EXPECT_EQ(summary.at("fetched"), 2);
    ASSERT_EQ(summary.at("files").size(), 2u);
    EXPECT_EQ(FilesIn(out_.path()), before) << "a dry run writes nothing";
    EXPECT_EQ(ReadFile(PhoneFolder(out_.path()) / "manifest.json"), manifestBefore);

    const ProgramRun third = Run({"backup", "--json", dir});
    ASSERT_EQ(third.status, 0) << third.err;
    summary = Json::parse(third.out);
    EXPECT_EQ(summary.at("fetched"), 2);
    // Skipped is N-2: every original object except the changed Logo and the deleted Icon.
    EXPECT_EQ(summary.at("skipped"), phone.size() - 2);
    EXPECT_EQ(summary.at("gone"), 1);
    EXPECT_TRUE(BackupContents(out_.path()) == PhoneContents());
    EXPECT_TRUE(ReadFile(PhoneFolder(out_.path()) / "pictures" / "Logo.png") == grown);
    // A deleted object's file is kept and its manifest entry is only marked gone.
    EXPECT_TRUE(ReadFile(PhoneFolder(out_.path()) / "pictures" / "Icon.gif") == Sample("Icon"))
        << "the deleted object's file stays";
    bool markedGone = false;
    const Json manifest = Manifest(out_.path());
    for (const Json &entry : manifest.at("objects"))
        markedGone = markedGone || (entry.at("displayName") == "Icon" && entry.at("gone") == true);
    EXPECT_TRUE(markedGone);
    // Backup only reads from the phone: the stored object is still exactly what Store put there.
    EXPECT_EQ(sim_->FindObject("PICTURES", "Added")->data, Pattern(700)) << "the phone is left as it was";
}

// Cut short anywhere: nothing partial, and the next run completes the
// backup, byte for byte, without fetching twice what it had.
TEST_F(CliBackup, ARunCutShortIsCompletedByTheNext) {
    // A case either cuts the line at a command through cutoff, or, when signal is non-zero, uses
    // no cutoff and sends that signal instead.
    struct Case {
        const char *what;
        phonesim::Cutoff cutoff;  // unplugged here, or
        int signal = 0;           // this signal once the third object is asked for
    };
    std::vector<Case> cases;
    cases.push_back({"unplugged while listing", {"+KPSL", 2, -1, phonesim::CutAction::HangUp}});
    cases.push_back({"unplugged asking for the first object", {"+KPSR", 1, -1, phonesim::CutAction::HangUp}});
    cases.push_back({"unplugged inside the fourth object", {"+KPSR", 4, 1000, phonesim::CutAction::HangUp}});
    // Big is framed: 10030 bytes in all.
    cases.push_back(
        {"unplugged in the closing of the fourth object", {"+KPSR", 4, 10035, phonesim::CutAction::HangUp}});
    cases.push_back({"silent inside the fourth object", {"+KPSR", 4, 500, phonesim::CutAction::Silence}});
    cases.push_back({"Ctrl-C", {}, SIGINT});
    cases.push_back({"terminal closed", {}, SIGHUP});
    // Set on program_ once, so every run in the loop, the retries included, gets this value.
    program_.SetEnv("PHONORA_TIMEOUT_PERCENT", "30");
    // Each case starts with a fresh folder and simulator. The simulator is destroyed at the end of
    // the body, so the next StartPhone begins anew.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        phonesim::Options options;
        if (c.signal == 0)
            options.cutoffs = {c.cutoff};
        else
            options.baud = 115200;  // slow enough for the signal to land inside an object
        StartPhone(options);
        Store("PICTURES", "Big", "JPEG", 104, Pattern(10000));
        std::thread signaller;
        std::function<void(pid_t)> onStart;
        // The helper thread waits up to 60 seconds for the third AT+KPSR, waits 100 ms more so the
        // signal falls inside a transfer, and sends the signal even if the wait timed out.
        if (c.signal != 0) {
            onStart = [this, &signaller, &c](pid_t pid) {
                signaller = std::thread([this, pid, &c] {
                    if (sim_->WaitForCommand("AT+KPSR", std::chrono::seconds(60), 3))
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    ::kill(pid, c.signal);
                });
            };
        }
        const ProgramRun cut = Run({"backup", "--json", dir.path().string()}, onStart);
        // Joined before anything else, because the thread captures c by reference and must finish
        // before the next iteration.
        if (signaller.joinable())
            signaller.join();
        // A signal must end the run with status 130 and a cut line with 4. In both cases the
        // program exits by itself rather than dying from the signal.
        EXPECT_EQ(cut.status, c.signal != 0 ? 130 : 4) << cut.err;
        EXPECT_FALSE(cut.signalled);
        size_t fetchedBefore = 0;
        // A cut while listing can stop the run before the phone folder is made, and then nothing
        // was fetched.
        if (fs::exists(PhoneFolder(dir.path()))) {
            for (const std::string &file : FilesIn(dir.path()))
                EXPECT_EQ(file.find(".phonora-"), std::string::npos) << "partial file " << file;
            // Every remaining file except the manifest counts as an object already fetched. The
            // second run must not fetch these again.
            fetchedBefore = FilesIn(dir.path()).size() - 1;  // less the manifest
        }
        // A hang-up leaves the phone absent, and a silent phone must speak again, before the
        // retry.
        if (!sim_->Present()) {
            ASSERT_TRUE(sim_->Reappear());
        }
        sim_->SetSilent(false);

        const ProgramRun again = Run({"backup", "--json", dir.path().string()});
        ASSERT_EQ(again.status, 0) << again.err;
        const Contents phone = PhoneContents();
        // Example: with 7 objects on the phone and 3 already saved, the retry fetches exactly 4.
        EXPECT_EQ(Json::parse(again.out).at("fetched"), phone.size() - fetchedBefore);
        EXPECT_TRUE(BackupContents(dir.path()) == phone);
        // One file per object plus the manifest shows no duplicates or leftovers from the cut run.
        EXPECT_EQ(FilesIn(dir.path()).size(), phone.size() + 1) << "one file per object, and the manifest";
        sim_.reset();
    }
}

TEST_F(CliBackup, AnObjectThePhoneRefusesFailsAloneAndComesWithTheNextRun) {
    phonesim::Options options;
    // The phone answers the request for Logo with an error, so only that object fails.
    options.errors = {{"+KPSR=\"Logo\"", "+CME ERROR: 3", false, 1}};
    StartPhone(options);
    const std::string dir = out_.path().string();
    const ProgramRun refused = Run({"backup", "--json", dir});
    // A single refused object gives status 1 and a message, while the run goes on with the rest.
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_FALSE(refused.err.empty());
    const Json summary = Json::parse(refused.out);
    EXPECT_EQ(summary.at("failed"), 1);
    EXPECT_EQ(summary.at("fetched"), PhoneContents().size() - 1) << "the objects after it too";

    const ProgramRun again = Run({"backup", "--json", dir});
    ASSERT_EQ(again.status, 0) << again.err;
    // The next run fetches only the object that failed before.
    EXPECT_EQ(Json::parse(again.out).at("fetched"), 1);
    EXPECT_TRUE(BackupContents(out_.path()) == PhoneContents());
}

TEST_F(CliBackup, APhoneBelowThreeGivesEveryStoreItListsAndSkipsTheOneItRefuses) {
    phonesim::Options options;
    // VTODO is left out of the phone's categories, so the backup must report that store as skipped
    // rather than fail.
    options.categories = {"PICTURES", "ANIMATIONS", "SOUNDS", "VIDEOMUSIC", "USRRINGTONES", "VCARDS", "VEVENT"};
    StartPhone(options);
    Store("VIDEOMUSIC", "Clip", "MP3", 3, Pattern(900));
    const std::string dir = out_.path().string();
    const ProgramRun run = Run({"backup", "--json", dir});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json summary = Json::parse(run.out);
    EXPECT_EQ(summary.at("skippedStores"), Json::parse(R"([{"category": "vcalendars", "store": "VTODO"}])"));
    EXPECT_TRUE(BackupContents(out_.path()) == PhoneContents());
    EXPECT_EQ(ReadFile(PhoneFolder(out_.path()) / "videos" / "Clip.mp3"), Pattern(900));
    EXPECT_TRUE(fs::exists(PhoneFolder(out_.path()) / "ringtones" / "Melody.mid"));

    const ProgramRun text = Run({"backup", dir});
    ASSERT_EQ(text.status, 0) << text.err;
    // In plain text mode the skipped store is reported on standard error, with the exit status
    // still 0.
    EXPECT_EQ(text.err, "The mobile phone has no store VTODO (vcalendars): it is skipped.\n");
}

TEST_F(CliBackup, AFullDiskStopsTheRunAndLosesNothing) {
    StartPhone();
    Store("PICTURES", "Big", "JPEG", 104, Pattern(20000));
    const std::string dir = out_.path().string();
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    // The 10000-byte limit is below Big's 20000 bytes. SIGXFSZ is ignored first, and the child
    // keeps that disposition across exec, so the oversized write fails with an error instead of
    // killing the program.
    small.rlim_cur = 10000;  // inherited by the program: larger files fail as on a full disk
    const auto handler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const ProgramRun full = Run({"backup", dir});
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, handler);
    // A write failure stops the run with status 5 and names the file, leaving no temporary
    // .phonora- file behind.
    EXPECT_EQ(full.status, 5) << full.err;
    EXPECT_NE(full.err.find("Big.jpg could not be written"), std::string::npos) << full.err;
    for (const std::string &file : FilesIn(out_.path()))
        EXPECT_EQ(file.find(".phonora-"), std::string::npos) << "partial file " << file;

    const ProgramRun again = Run({"backup", dir});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(BackupContents(out_.path()) == PhoneContents());
}

TEST_F(CliBackup, AManifestThatCannotBeUsedStopsBeforeAnythingIsWritten) {
    StartPhone();
    const std::string dir = out_.path().string();
    ASSERT_EQ(Run({"backup", dir}).status, 0);
    const fs::path manifest = PhoneFolder(out_.path()) / "manifest.json";
    const std::set<std::string> files = FilesIn(out_.path());
    // One manifest is truncated JSON and the other is valid JSON of the wrong shape.
    for (const std::string &text :
         {std::string("{\"format\": \"phonora-backup 1\", \"objects\": ["), std::string("[1, 2, 3]")}) {
        SCOPED_TRACE(text);
        WriteFile(manifest, text);
        // Backup and restore must both refuse with status 5, leaving the manifest text and every
        // file as they were.
        for (const char *command : {"backup", "restore"}) {
            const ProgramRun run = Run({command, dir});
            EXPECT_EQ(run.status, 5) << run.err;
            EXPECT_NE(run.err.find("manifest.json cannot be used"), std::string::npos) << run.err;
        }
        EXPECT_EQ(ReadFile(manifest), text);
        EXPECT_EQ(FilesIn(out_.path()), files);
    }

    // An entry that names a file outside its folder is left out: restore
    // never reads that file.
    TempDir outside;
    WriteFile(outside.path() / "secret.jpg", "not the phone's");
    // Café is removed from the phone, so restore would have to send it if the crafted entry were
    // accepted.
    ASSERT_TRUE(sim_->RemoveObject("Café"));
    // The relative path climbs out of the pictures folder with .. components to a file in another
    // temporary folder.
    Json document{
        {"format", "phonora-backup 1"},
        {"objects",
         {{{"category", "pictures"},
           {"nameHex", "436166e9"},
           {"displayName", "Café"},
           {"type", "JPEG"},
           {"typeId", 104},
           {"size", 15},
           {"file",
            "pictures/" +
                fs::relative(outside.path() / "secret.jpg", PhoneFolder(out_.path()) / "pictures").string()},
           {"bytes", 15},
           {"fetched", "2026-12-14T10:00:00Z"},
           {"gone", false}}}}};
    WriteFile(manifest, document.dump());
    const ProgramRun restore = Run({"restore", "--json", dir});
    // The entry is rejected at load, nothing is sent, and the phone still has no Café.
    EXPECT_NE(restore.err.find("1 entries were left out"), std::string::npos) << restore.err;
    EXPECT_EQ(Json::parse(restore.out).at("sent").size(), 0u);
    EXPECT_FALSE(sim_->FindObject("PICTURES", "Café").has_value());
}

TEST_F(CliBackup, RestoreOntoAnEmptiedPhoneGivesBackTheSameSet) {
    StartPhone();
    const std::string dir = out_.path().string();
    ASSERT_EQ(Run({"backup", dir}).status, 0);
    const Contents original = PhoneContents();

    // A phone that has everything is sent nothing.
    sim_->ClearReceivedCommands();
    // Every object is already on the phone, so restore sends nothing.
    const ProgramRun nothing = Run({"restore", "--json", dir});
    ASSERT_EQ(nothing.status, 0) << nothing.err;
    EXPECT_EQ(Json::parse(nothing.out).at("sent").size(), 0u);

    for (const auto &[key, bytes] : original)
        ASSERT_TRUE(sim_->RemoveObject(key.second)) << key.second;
    ASSERT_TRUE(PhoneContents().empty());

    // A category argument limits the restore. The dry run would send the 3 picture objects but
    // changes nothing.
    const ProgramRun dry = Run({"restore", "--dry-run", "--json", dir, "pictures"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(Json::parse(dry.out).at("sent").size(), 3u);
    EXPECT_TRUE(PhoneContents().empty()) << "a dry run sends nothing";

    // The folder of backups, or the phone's own folder in it.
    // The phone files an upload under the first category of its type: the
    // ringtone comes back among the sounds.
    const ProgramRun restored = Run({"restore", "--json", dir});
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(Json::parse(restored.out).at("sent").size(), original.size());
    // Compared by name, because the phone files the restored ringtone under another category.
    EXPECT_TRUE(ByName(PhoneContents()) == ByName(original)) << "the same objects, byte for byte";
    // Restoring again from the phone's own folder must add nothing: the count stays as it was.
    EXPECT_EQ(Run({"restore", PhoneFolder(out_.path()).string()}).status, 0);
    EXPECT_EQ(PhoneContents().size(), original.size()) << "nothing sent twice";

    TempDir second;
    const ProgramRun again = Run({"backup", "--json", second.path().string()});
    ASSERT_EQ(again.status, 0) << again.err;
    // A fresh backup of the restored phone holds the same bytes under the same names as the first
    // one.
    EXPECT_TRUE(ByName(BackupContents(second.path())) == ByName(BackupContents(out_.path())));

    const ProgramRun usage = Run({"restore", dir, "holidays"});
    // An unknown category is a usage error with status 2.
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("unknown category: holidays"), std::string::npos) << usage.err;
}

}  // namespace
}  // namespace phonora::testing
