// The plan of a retrieval: file names from display names and types, and no
// two items of a run (nor their other forms) given the same file.

#include "transfer/TransferPlan.h"

#include "types/ObjectTypes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace phonora {
namespace {

ListedObject Listed(const std::string &name, int32_t typeId, const std::string &typeName = "") {
    ListedObject listed;
    listed.object.name = name;
    listed.object.typeId = typeId;
    listed.object.typeName = typeName;
    listed.displayName = name;
    return listed;
}

TEST(RetrievalFileName, ExtensionRuleAndSafeNames) {
    const std::string longName(252, 'n');
    const struct {
        std::string display;
        int32_t typeId;
        std::string file;
    } cases[] = {
        {"photo", kTypeJpeg, "photo.jpg"},
        {"pic.jpg", kTypeJpeg, "pic.jpg"},  // not "pic.jpg.jpg"
        // The last letters compared without regard to ASCII case: names in
        // capitals keep their own extension.
        {"IMG0001.JPG", kTypeJpeg, "IMG0001.JPG"},
        {"memo.Amr", kTypeAmr, "memo.Amr"},
        {"card.VCF", 220, "card.VCF"},
        {"photo.JPEG", kTypeJpeg, "photo.JPEG.jpg"},  // another spelling is another extension
        {"photo.\xC3\x89PG", kTypeJpeg, "photo.\xC3\x89PG.jpg"},  // only ASCII letters fold
        {"jpg", kTypeJpeg, "jpg.jpg"},
        {"a/b", kTypeJpeg, "a_b.jpg"},
        {"..", kTypeJpeg, "_.jpg"},
        {"notes", -1, "notes"},  // no known type: no extension
        // 252 bytes and more: the stem is cut so that the extension stays.
        {longName, kTypeJpeg, std::string(251, 'n') + ".jpg"},
        {std::string(300, 'n'), kTypeJpeg, std::string(251, 'n') + ".jpg"},
    };
    for (const auto &c : cases) {
        const std::string file = RetrievalFileName(c.display, c.typeId);
        EXPECT_EQ(file, c.file) << c.display;
        EXPECT_LE(file.size(), 255u);
    }
}

TEST(PlanRetrieval, DestinationsAndOtherFormsAreUniqueWithinTheRun) {
    // A type name the phone sends that no table row has: it can never
    // become part of a path.
    const ListedObject objects[] = {
        Listed("pic", kTypeWbmp, "WBMP"),  Listed("pic", kTypeJpeg, "JPEG"),
        Listed("pic.jpg", kTypeJpeg, "JPEG"), Listed("memo", kTypeAmr, "AMR"),
        Listed("memo", kTypeWav, "WAV"),    Listed("x", -1, "/../../escaped"),
    };
    const auto plan = PlanRetrieval(objects, "/out");
    ASSERT_EQ(plan.size(), std::size(objects));
    EXPECT_EQ(plan[0].path, "/out/pic.wbmp");
    EXPECT_EQ(plan[1].path, "/out/pic.jpg");
    EXPECT_EQ(plan[2].path, "/out/pic (2).jpg");
    EXPECT_EQ(plan[3].path, "/out/memo.amr");
    EXPECT_EQ(plan[4].path, "/out/memo.wav");
    EXPECT_EQ(plan[5].path, "/out/x");
    // The WBMP object's JPEG form may not take the JPEG object's file; the
    // AMR object's PCM copy may not take the WAV object's file.
    ASSERT_EQ(plan[0].retyped.size(), 2u);
    EXPECT_EQ(plan[0].retyped[0], std::make_pair(kTypeJpeg, std::string("/out/pic (3).jpg")));
    EXPECT_EQ(plan[0].retyped[1], std::make_pair(kTypeBmp, std::string("/out/pic.bmp")));
    EXPECT_EQ(plan[3].pcmCopy, "/out/memo (2).wav");
    EXPECT_EQ(plan[4].pcmCopy, "/out/memo (PCM).wav");
    std::set<std::string> every;
    size_t count = 0;
    for (const RetrievalItem &item : plan) {
        std::set<std::string> own{item.path};
        for (const auto &[type, path] : item.retyped)
            own.insert(path);
        if (!item.pcmCopy.empty())
            own.insert(item.pcmCopy);
        for (const std::string &path : own) {
            EXPECT_EQ(path.rfind("/out/", 0), 0u) << path;
            every.insert(path);
            ++count;
        }
    }
    EXPECT_EQ(every.size(), count) << "two items share a file";
}

TEST(PlanRetrieval, NumberedNamesStayWithinTheLimit) {
    const std::string name(260, 'n');
    const ListedObject objects[] = {Listed(name, kTypeJpeg), Listed(name, kTypeJpeg)};
    const auto plan = PlanRetrieval(objects, "out");
    EXPECT_EQ(plan[0].path, "out/" + std::string(251, 'n') + ".jpg");
    EXPECT_EQ(plan[1].path, "out/" + std::string(247, 'n') + " (2).jpg");
}

TEST(PlanRetrieval, PathsThatStayAreNeverPlannedOver) {
    // Files already in the folder (letter case aside) give way to nothing.
    const ListedObject objects[] = {Listed("pic", kTypeJpeg), Listed("memo", kTypeAmr)};
    const std::string kept[] = {"/out/PIC.jpg", "/out/memo.wav"};
    const auto plan = PlanRetrieval(objects, "/out", kept);
    EXPECT_EQ(plan[0].path, "/out/pic (2).jpg");
    EXPECT_EQ(plan[1].path, "/out/memo.amr");
    EXPECT_EQ(plan[1].pcmCopy, "/out/memo (2).wav");
}

TEST(PlanRetrieval, ASavedPathKeepsItsFormsBesideIt) {
    PhoneObject object;
    object.name = "ring";
    object.typeId = kTypeImel;
    const RetrievalItem item = PlanRetrievalTo(object, "ring", "/x/chosen.imel");
    EXPECT_EQ(item.path, "/x/chosen.imel");
    EXPECT_EQ(item.retyped, (std::vector<std::pair<int32_t, std::string>>{{kTypeAmr, "/x/chosen.amr"}}));
    EXPECT_EQ(item.pcmCopy, "/x/chosen.wav");
}

}  // namespace
}  // namespace phonora
