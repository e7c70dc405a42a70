// The backup's manifest read back from outside input, and the planning of an
// incremental run against the files of a real folder.

#include "transfer/Backup.h"
#include "types/ObjectTypes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace phonora {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

Json GoodEntry() {
    return Json{{"category", "pictures"},
                {"nameHex", "436166e9"},
                {"displayName", "Café"},
                {"type", "JPEG"},
                {"typeId", 104},
                {"size", 1892},
                {"file", "pictures/Café.jpg"},
                {"bytes", 1892},
                {"fetched", "2026-12-14T10:00:00Z"},
                {"gone", false}};
}

std::string ManifestOf(const Json &objects) {
    return Json{
        {"format", "phonora-backup 1"}, {"phone", {{"imei", "351234567890128"}}}, {"objects", objects}}
        .dump();
}

// Round trip: ManifestText followed by ParseManifest must give back every field of each entry. The
// name is raw bytes that are not plain text, so it must survive the trip byte for byte, and the
// first entry is marked gone so that flag is covered too.
TEST(BackupManifest, ReadsBackWhatItWrote) {
    BackupManifest manifest;
    manifest.phone = {"PS-100", "VELNO", "V1.20", "351234567890128"};
    BackupEntry saved;
    saved.category = 3;
    saved.name = std::string("\x00\xFF\"", 3);
    saved.displayName = "Beep";
    saved.typeName = "WAV";
    saved.typeId = kTypeWav;
    saved.size = 4044;
    saved.file = "sounds/Beep.wav";
    saved.bytes = 4044;
    saved.fetched = "2026-12-14T10:00:00Z";
    saved.gone = true;
    BackupEntry pending = saved;
    pending.file = "sounds/Beep (2).wav";
    // No length and no fetch time: together these make the entry pending, as the last check of
    // this test confirms after the round trip.
    pending.bytes = -1;
    pending.fetched.clear();
    pending.gone = false;
    manifest.entries = {saved, pending};

    std::string problem;
    // Starts at 99, not 0, so a parser that never writes `dropped` fails the check for zero.
    size_t dropped = 99;
    const auto read = ParseManifest(ManifestText(manifest), problem, dropped);
    ASSERT_TRUE(read.has_value()) << problem;
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(read->phone.imei, "351234567890128");
    ASSERT_EQ(read->entries.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const BackupEntry &a = manifest.entries[i], &b = read->entries[i];
        EXPECT_EQ(std::tie(a.category, a.name, a.displayName, a.typeName, a.typeId, a.size, a.file, a.bytes,
                           a.fetched, a.gone),
                  std::tie(b.category, b.name, b.displayName, b.typeName, b.typeId, b.size, b.file, b.bytes,
                           b.fetched, b.gone));
    }
    EXPECT_TRUE(read->entries[1].pending());
}

// Each case spoils one key of an otherwise good entry placed before a good one. The manifest as a
// whole must still be read, with exactly that entry dropped and the good entry kept. The file
// cases cover every way a path could leave its category's own folder or collide with the backup's
// own files.
TEST(BackupManifest, EntriesThatCouldReachOtherFilesAreLeftOut) {
    struct Case {
        const char *what;
        const char *key;
        Json value;
    } cases[] = {
        {"a parent folder", "file", "pictures/../../etc/passwd"},
        {"an absolute path", "file", "/etc/passwd"},
        {"a sub-folder", "file", "pictures/a/b.jpg"},
        {"another category's folder", "file", "sounds/Café.jpg"},
        {"the folder itself", "file", "pictures/"},
        {"a part file", "file", "pictures/.phonora-0123456789abcdef.part"},
        {"a name the planning never gives", "file", "pictures/a\x01.jpg"},
        {"an unknown category", "category", "holidays"},
        {"name bytes that are not hexadecimal", "nameHex", "43zz"},
        {"an odd number of digits", "nameHex", "436"},
        {"a negative size", "size", -1},
        {"a size as text", "size", "1892"},
        {"a length without a time", "fetched", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy per case, so only the one key differs from GoodEntry.
        Json bad = GoodEntry();
        bad[c.key] = c.value;
        std::string problem;
        size_t dropped = 0;
        const auto read = ParseManifest(ManifestOf(Json::array({bad, GoodEntry()})), problem, dropped);
        ASSERT_TRUE(read.has_value()) << problem;
        EXPECT_EQ(dropped, 1u);
        ASSERT_EQ(read->entries.size(), 1u);
        EXPECT_EQ(read->entries[0].file, "pictures/Café.jpg");
    }
    // Two entries naming one file: the second could pass for the first.
    std::string problem;
    // Both entries are identical, so exactly one of the two must be dropped.
    size_t dropped = 0;
    const auto twice = ParseManifest(ManifestOf(Json::array({GoodEntry(), GoodEntry()})), problem, dropped);
    ASSERT_TRUE(twice.has_value());
    EXPECT_EQ(dropped, 1u);

    // Input that is not a manifest at all (truncated JSON, an array at the top, another format
    // tag) must give no result, with a reason written into `problem`.
    for (const std::string &text : {std::string("{\"objects\": ["), std::string("[]"),
                                    std::string(R"({"format": "other", "objects": []})")}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseManifest(text, problem, dropped).has_value());
        EXPECT_FALSE(problem.empty());
    }
}

// A fresh folder per test, removed with everything in it on destruction. mkdtemp replaces the
// XXXXXX of `pattern` in place, which is why `path_` is taken from `pattern` only after the call
// succeeds.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "phonora-backup-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempFolder() { fs::remove_all(path_); }
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

// Parent folders are created first; the contents are filler, since only a file's existence and
// length matter to these tests.
void Write(const std::string &path, size_t size) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

ListedObject Object(const std::string &name, int32_t typeId, const std::string &typeName, int32_t size) {
    return ListedObject{1, PhoneObject{name, size, typeId, typeName}, name};
}

// An entry as a completed fetch leaves it: `bytes` equals `size` and a fetch time is set, so it is
// not pending.
BackupEntry Saved(const std::string &name, int32_t typeId, const std::string &typeName, int64_t size,
                  const std::string &file) {
    BackupEntry e;
    e.category = 1;
    e.name = e.displayName = name;
    e.typeName = typeName;
    e.typeId = typeId;
    e.size = e.bytes = size;
    e.file = file;
    e.fetched = "2026-12-14T10:00:00Z";
    return e;
}

// Each name is one case against the manifest: "same" unchanged, "resized" grown from 10 to 20,
// "retyped" now PNG, "deleted" no longer listed, "lost file" listed but its file missing, "done"
// pending but its 10-byte file present, and "new" on the phone only.
TEST(BackupPlan, FetchesWhatIsNewOrChangedAndKeepsEveryOtherFile) {
    TempFolder folder;
    BackupManifest manifest;
    manifest.entries = {
        Saved("same", kTypeJpeg, "JPEG", 10, "pictures/same.jpg"),
        Saved("resized", kTypeJpeg, "JPEG", 10, "pictures/resized.jpg"),
        Saved("retyped", kTypeJpeg, "JPEG", 10, "pictures/retyped.jpg"),
        Saved("deleted", kTypeJpeg, "JPEG", 10, "pictures/deleted.jpg"),
        Saved("lost file", kTypeJpeg, "JPEG", 10, "pictures/lost file.jpg"),
    };
    // Killed after "done" was put in place, before the manifest said so.
    BackupEntry pending = Saved("done", kTypeJpeg, "JPEG", 10, "pictures/done.jpg");
    pending.bytes = -1;
    pending.fetched.clear();
    manifest.entries.push_back(pending);
    // Every entry's file is written except "lost file.jpg", whose absence the plan must notice.
    for (const char *file : {"same.jpg", "resized.jpg", "retyped.jpg", "deleted.jpg", "done.jpg"})
        Write(folder / (std::string("pictures/") + file), 10);
    Write(folder / "pictures/new.jpg", 3);  // a file of the user's, in no entry
    // Takes the name the retyped object would get, so the plan must pick "retyped (2).png"
    // instead.
    Write(folder / "pictures/retyped.png", 3);

    const ListedObject listed[] = {
        Object("same", kTypeJpeg, "JPEG", 10),      Object("resized", kTypeJpeg, "JPEG", 20),
        Object("retyped", 103, "PNG", 10),          Object("new", kTypeJpeg, "JPEG", 5),
        Object("lost file", kTypeJpeg, "JPEG", 10), Object("done", kTypeJpeg, "JPEG", 10),
    };
    const int categories[] = {1};
    // PlanBackup changes `manifest` in place: it marks entries gone, confirms pending entries
    // whose files match, and adds entries for new or retyped objects. `entryOf[i]` indexes the
    // entry that fetch i will fill.
    const BackupPlan plan = PlanBackup(manifest, listed, categories, folder.path().string());

    EXPECT_TRUE(plan.changed);
    EXPECT_EQ(plan.unchanged, 2u) << "same, and done confirmed by its file";
    ASSERT_EQ(plan.fetch.size(), 4u);
    // Listed in the order the plan must fetch them, which follows the phone's list with the
    // skipped objects left out.
    struct Expected {
        const char *name, *file;
        bool replace;
    } expected[] = {
        {"resized", "pictures/resized.jpg", true},  // over its own older file
        {"retyped", "pictures/retyped (2).png", false},
        {"new", "pictures/new (2).jpg", false},  // the user's new.jpg stays
        {"lost file", "pictures/lost file.jpg", false},
    };
    for (size_t i = 0; i < plan.fetch.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(plan.fetch[i].objectName, expected[i].name);
        EXPECT_EQ(plan.fetch[i].path, folder / expected[i].file);
        EXPECT_EQ(plan.fetch[i].replace, expected[i].replace);
        EXPECT_TRUE(plan.fetch[i].retyped.empty() && plan.fetch[i].pcmCopy.empty())
            << "exact bytes, no copies";
        const BackupEntry &entry = manifest.entries[plan.entryOf[i]];
        EXPECT_EQ(entry.file, expected[i].file);
    }
    // The changed object's entry tells of its old file until the new one is in place.
    EXPECT_EQ(manifest.entries[plan.entryOf[0]].size, 10);
    EXPECT_FALSE(manifest.entries[plan.entryOf[0]].pending());
    // The new object's entry stays pending (no length, no time) until its file is saved.
    EXPECT_TRUE(manifest.entries[plan.entryOf[2]].pending());

    auto entryOf = [&](const std::string &file) -> const BackupEntry & {
        for (const BackupEntry &e : manifest.entries) {
            if (e.file == file)
                return e;
        }
        throw std::runtime_error("no entry for " + file);
    };
    // Two are counted gone: "deleted", and the old JPEG entry of "retyped", which keeps its file.
    EXPECT_TRUE(entryOf("pictures/deleted.jpg").gone);
    EXPECT_TRUE(entryOf("pictures/retyped.jpg").gone) << "the old version stays, gone";
    EXPECT_FALSE(entryOf("pictures/same.jpg").gone);
    EXPECT_EQ(entryOf("pictures/done.jpg").bytes, 10);
    EXPECT_EQ(plan.gone, 2u);

    // Completes the first fetch by hand: 20 bytes land in place, then RecordSaved brings the
    // entry's size and bytes up to 20.
    Write(plan.fetch[0].path, 20);
    RecordSaved(manifest.entries[plan.entryOf[0]], listed[1], folder.path().string(), plan.fetch[0].path, 20);
    EXPECT_EQ(entryOf("pictures/resized.jpg").size, 20);
    EXPECT_EQ(entryOf("pictures/resized.jpg").bytes, 20);

    // A second planning over the same state fetches the same objects to the
    // same files: a stopped run goes on where it was.
    BackupManifest again = manifest;
    // With "resized" recorded, three fetches remain. Their paths match the first plan, because the
    // manifest entries already name "retyped (2).png" and "new (2).jpg" and neither file exists
    // yet.
    const BackupPlan next = PlanBackup(again, listed, categories, folder.path().string());
    ASSERT_EQ(next.fetch.size(), 3u);
    EXPECT_EQ(next.fetch[0].path, folder / "pictures/retyped (2).png");
    EXPECT_EQ(next.fetch[1].path, folder / "pictures/new (2).jpg");
    EXPECT_EQ(next.fetch[2].path, folder / "pictures/lost file.jpg");
}

}  // namespace
}  // namespace phonora
