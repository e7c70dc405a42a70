// The send plan: the file dialog's filter, the files' types, and the items
// the front ends send (channel, conversion, category).

#include "tests/support/TransferFakes.h"
#include "transfer/SendPlan.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace phonora;
using namespace phonora::testing;

namespace {

// Checks SendPlan's pure functions without a phone: the file dialog filter entries built from the
// phone's format list, the name and type id derived from a path, and PlanSend's choice of channel,
// conversion and category for each file, depending on the number of files and the purpose. Paths
// can go to PlanSend directly, and they are described first.
TEST(SendPlan, FilterEntries) {
    KeyTexts texts;
    // With a format list for the phone there are six entries, the phone's own first and "all
    // files" second. With an empty list that first entry is dropped, leaving five with "all"
    // first.
    const auto known = SendFilterEntries(texts, "PS-100", "*.jpg;*.amr;");
    ASSERT_EQ(known.size(), 6u);
    EXPECT_EQ(known[0].first, "IDS_FORMATS_MOBILE|PS-100");
    // The phone's formats and the two format categories, in both letter cases, once each.
    EXPECT_NE(known[0].second.find("*.jpg;*.JPG"), std::string::npos);
    EXPECT_NE(known[0].second.find("*.amr;*.AMR"), std::string::npos);
    EXPECT_NE(known[0].second.find("*.vcf;*.VCF"), std::string::npos);
    // Each pattern appears in lower and upper case, with no empty entry and no trailing separator.
    EXPECT_EQ(known[0].second.find(";;"), std::string::npos);
    EXPECT_EQ(known[0].second.back() != ';', true);
    EXPECT_EQ(known[1], (FilterEntry{"IDS_FORMATS_ALL", "*"}));
    EXPECT_EQ(known[5].first, "IDS_FORMATS_VCARDS & IDS_FORMATS_VCALENDARS");

    const auto unknown = SendFilterEntries(texts, "PS-100", "");
    ASSERT_EQ(unknown.size(), 5u);
    EXPECT_EQ(unknown[0].first, "IDS_FORMATS_ALL");
    EXPECT_NE(unknown[1].second.find("*.jpg;*.JPG"), std::string::npos);
}

TEST(SendPlan, FilesAndTheirTypes) {
    // The name is the file name without its last extension. "archive.tar.gz" keeps ".tar", and
    // ".hidden" is all name with no extension. Type -1 means the extension is unknown or absent.
    const struct {
        const char *path;
        const char *name;
        int32_t type;
    } cases[] = {
        {"/home/u/PHOTO.JPG", "PHOTO", 104},
        {"/home/u/ring tone.amr", "ring tone", 14},
        {"/home/u/archive.tar.gz", "archive.tar", -1},
        {"/home/u/noextension", "noextension", -1},
        {"/home/u/.hidden", ".hidden", -1},
    };
    for (const auto &c : cases) {
        const SendFile file = DescribeSendFile(c.path);
        EXPECT_EQ(file.path, c.path);
        EXPECT_EQ(file.name, c.name) << c.path;
        EXPECT_EQ(file.typeId, c.type) << c.path;
    }
    // Relative paths are made absolute against the working folder of now.
    char cwd[4096];
    // The expected absolute path is built from the current working folder, so the test holds in
    // whatever folder it runs from. Paths that are already absolute stay as they are.
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    EXPECT_EQ(AbsolutePaths({"a/b.jpg", "/c.wav"}),
              (std::vector<std::string>{std::string(cwd) + "/a/b.jpg", "/c.wav"}));
}

// The channel and the conversion of each file, and its category, as every
// front end gets them.
TEST(SendPlan, ChannelAndConversionPerFile) {
    using C = SendConversion;
    // In the rows below, a single user file goes as DownloadObject with its conversion, while
    // several files or exact copies go as ObjectWrite.
    constexpr SendChannel kObject = SendChannel::DownloadObject, kWrite = SendChannel::ObjectWrite;
    // Categories follow the file type: 1 for pictures, 2 for video, 3 for sounds and 0 for an
    // unknown type.
    const struct Row {
        const char *what;
        std::vector<std::string> paths;
        SendPurpose purpose;
        std::vector<SendChannel> channels;
        std::vector<C> conversions;
        std::vector<int> categories;
    } rows[] = {
        {"a picture alone", {"/x/a.jpg"}, SendPurpose::UserFiles, {kObject}, {C::None}, {1}},
        {"a sound alone", {"/x/s.WAV"}, SendPurpose::UserFiles, {kObject}, {C::PhoneAdpcm}, {3}},
        {"a video alone", {"/x/v.avi"}, SendPurpose::UserFiles, {kObject}, {C::Mp4Copy}, {2}},
        {"several: object writes, the video as it is",
         {"/x/s.wav", "/x/v.avi", "/x/a.jpg", "/x/notes.xyz"},
         SendPurpose::UserFiles,
         {kWrite, kWrite, kWrite, kWrite},
         {C::PhoneAdpcm, C::None, C::None, C::None},
         {3, 2, 1, 0}},
        {"exact copies, even alone", {"/x/s.wav"}, SendPurpose::ExactCopies, {kWrite}, {C::None}, {3}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<SendFile> files;
        for (const std::string &path : row.paths)
            files.push_back(DescribeSendFile(path));
        // Each item keeps the path, name and type id of its file, in the same order.
        const std::vector<SendItem> items = PlanSend(files, row.purpose);
        ASSERT_EQ(items.size(), row.paths.size());
        for (size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(row.paths[i]);
            EXPECT_EQ(items[i].path, files[i].path);
            EXPECT_EQ(items[i].name, files[i].name);
            EXPECT_EQ(items[i].typeId, files[i].typeId);
            EXPECT_EQ(items[i].channel, row.channels[i]);
            EXPECT_EQ(items[i].conversion, row.conversions[i]);
            EXPECT_EQ(items[i].category, row.categories[i]);
        }
    }
    // A category the caller knows (a restored ringtone) is kept.
    EXPECT_EQ(PlanSend({SendFile{"/b/r.wav", "r", 1, 5}}, SendPurpose::ExactCopies).at(0).category, 5);
    // Paths are described first.
    const std::vector<SendItem> fromPaths = PlanSend(std::vector<std::string>{"/x/a.jpg", "/x/b.MID"});
    ASSERT_EQ(fromPaths.size(), 2u);
    // The ".MID" extension is matched regardless of case and gives type 2, and the name drops the
    // extension.
    EXPECT_EQ(fromPaths[1].typeId, 2);
    EXPECT_EQ(fromPaths[1].name, "b");
}

}  // namespace
