// The version and category replies, line by line.

#include "protocol/PhoneReplies.h"

#include <gtest/gtest.h>

using namespace phonora;

namespace {

struct VersionCase {
    const char *line;
    bool parsed;
    int32_t version;
    bool ucs2;
};

TEST(PhoneReplies, VersionLines) {
    const VersionCase cases[] = {
        {"+KPSV: 2.05", true, 205, false},
        {"+KPSV: 3.10 MU", true, 310, true},
        {"+KPSV: 1.50", true, 150, false},
        {"+KPSV: 2.5", true, 200, false},    // one digit after the point: not a minor
        {"+KPSV: 2.051", true, 200, false},  // three digits: not a minor
        {"+KPSV: 2.05 XY", true, 205, false},
        {"+KPSV: 12.05", true, 1200, false},  // two-digit major: the minor is not read
        {"+KPSV: 3", true, 300, false},
        {"+KPSV: MU", true, 0, false},  // " MU" must follow the prefix's blank
        {"+KPSV: 2.00  MU", true, 200, true},
        {"+KPSV: -1", true, -100, false},
        {"+KPSV: 99999999999999999999", false, 0, false},  // no overflow
        {"+KPSV: 10000", false, 0, false},
        {"+KPSV: 9999", true, 999900, false},
        {"+KPSV:2.05", false, 0, false},
        {"OK", false, 0, false},
        {"", false, 0, false},
    };
    for (const VersionCase &c : cases) {
        SCOPED_TRACE(c.line);
        const auto reply = ParseVersionLine(c.line);
        ASSERT_EQ(reply.has_value(), c.parsed);
        if (!reply)
            continue;
        EXPECT_EQ(reply->version, c.version);
        EXPECT_EQ(reply->ucs2Names, c.ucs2);
    }
}

struct CategoryCase {
    const char *line;
    bool parsed;
    std::vector<std::string> names;
};

TEST(PhoneReplies, CategoryLines) {
    const CategoryCase cases[] = {
        {"+KPSL: (\"PICTURES\",\"SOUNDS\")", true, {"PICTURES", "SOUNDS"}},
        {"+KPSL : ( \"PHOTO\" ,\"VCARDS\")", true, {"PHOTO", "VCARDS"}},
        {"+KPSL: (\"PHOTO\", \"VCARDS\")", true, {"PHOTO"}},  // one blank before the comma, none after
        {"+KPSL: ()", true, {}},
        {"+KPSL: (\"\")", true, {""}},
        {"+KPSL: (\"PICTURES\",\"SOUN", true, {"PICTURES"}},  // cut short: the whole names only
        {"+KPSL: (\"A\",x,\"B\")", true, {"A"}},              // stops at the first entry that is not quoted
        {"+KPSL: \"PICTURES\"", false, {}},
        {"+KPSL=?", false, {}},
        {"", false, {}},
    };
    for (const CategoryCase &c : cases) {
        SCOPED_TRACE(c.line);
        const auto names = ParseCategoryLine(c.line);
        ASSERT_EQ(names.has_value(), c.parsed);
        if (names) {
            EXPECT_EQ(*names, c.names);
        }
    }
}

}  // namespace
