// The send command's plan: the file dialog's filter, the files' types, and the
// provider that serves a list of files to the upload.

#include "tests/support/TransferFakes.h"
#include "transfer/SendPlan.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace phonora;
using namespace phonora::testing;

namespace {

TEST(SendPlan, FilterEntries) {
    KeyTexts texts;
    const auto known = SendFilterEntries(texts, "PS-100", "*.jpg;*.amr;");
    ASSERT_EQ(known.size(), 6u);
    EXPECT_EQ(known[0].first, "IDS_FORMATS_MOBILE|PS-100");
    // The phone's formats and the two format categories, in both letter cases, once each.
    EXPECT_NE(known[0].second.find("*.jpg;*.JPG"), std::string::npos);
    EXPECT_NE(known[0].second.find("*.amr;*.AMR"), std::string::npos);
    EXPECT_NE(known[0].second.find("*.vcf;*.VCF"), std::string::npos);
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
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    EXPECT_EQ(AbsolutePaths({"a/b.jpg", "/c.wav"}),
              (std::vector<std::string>{std::string(cwd) + "/a/b.jpg", "/c.wav"}));
}

TEST(SendPlan, ProviderSkipsFilesOfNoKnownType) {
    TransferFakes fakes;
    auto files = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"/x/a.jpg", "/x/notes.xyz", "/x/b.MID"});
    ItemProvider provider = FileListProvider(files);
    TransferJob job = TransferJob::ForSend("", -1, "", 1, provider, fakes.services());
    TransferItem item;
    EXPECT_EQ(provider(job, 0, item), 3);
    EXPECT_EQ(provider(job, 1, item), 0);
    EXPECT_EQ(item.displayName, "a");
    EXPECT_EQ(item.typeId, 104);
    TransferItem skipped;
    EXPECT_EQ(provider(job, 2, skipped), 1);
    EXPECT_EQ(fakes.messages.errors(), std::vector<std::string>{"IDS_UNKNOWN_FORMAT"});
    EXPECT_EQ(fakes.progress.last("top"), "notes.xyz");
    EXPECT_EQ(provider(job, 3, item), 0);
    EXPECT_EQ(item.path, "/x/b.MID");
    EXPECT_EQ(item.typeId, 2);
    EXPECT_EQ(provider(job, -3, item), 0);  // a done notice
    EXPECT_EQ(provider(job, 4, item), 0);   // beyond the list: nothing
}

}  // namespace
