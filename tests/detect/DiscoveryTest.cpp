// Port discovery over a fake sysfs tree, and the candidate list's rules.

#include "DetectFixtures.h"
#include "Discovery.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using vln::CandidateList;

std::vector<std::pair<std::string, uint32_t>> Listed(const CandidateList &list) {
    std::vector<std::pair<std::string, uint32_t>> out;
    for (const vln::CandidatePort &c : list.entries())
        out.emplace_back(c.path, c.flags);
    return out;
}

TEST(Discovery, KindsOrderAndDuplicatesFromTheTree) {
    FakeSysfs tree;
    tree.addTty("ttyUSB10", "pl2303");
    tree.addTty("ttyACM0", "cdc_acm");      // a USB phone port
    tree.addTty("ttyS0", "serial8250", 0);  // legacy placeholder: no UART
    tree.addTty("ttyS1", "serial8250", 4);  // a real 16550A
    tree.addTty("ttyUSB2", "pl2303");
    tree.addTty("ircomm1", "", {}, true);  // infrared terminals: the first is the port
    tree.addTty("ircomm0", "", {}, true);
    tree.addTty("rfcomm0", "", {}, true);  // Bluetooth serial, no device link needed
    tree.addTty("tty3", "", {}, true);     // a virtual console: not a port
    tree.addTty("ptmx", "", {}, true);
    std::ofstream(tree.dev("sim"));
    // The USB port listed again (kept where it is, with its flags), an extra
    // port twice, an empty entry and one that does not exist.
    const std::string extra =
        tree.dev("ttyACM0") + ":" + tree.dev("sim") + "::" + tree.dev("sim") + ":" + tree.dev("gone");

    CandidateList list;
    vln::Enumerate(list, false, tree.source(extra));
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {tree.dev("rfcomm0"), 0},  {tree.dev("ttyACM0"), DF_USB | DF_NO_STATUS_LINES},
        {tree.dev("ttyS1"), 0},    {tree.dev("ttyUSB2"), 0},
        {tree.dev("ttyUSB10"), 0}, {tree.dev("ircomm0"), DF_INFRARED},
        {tree.dev("sim"), 0},
    };
    EXPECT_EQ(Listed(list), expected);

    // Without the infrared port; the rest is unchanged. Enumerating into a
    // list that holds an entry already keeps that entry first.
    CandidateList noInfrared;
    noInfrared.addOrUpdate(tree.dev("ttyUSB10"), 0);
    vln::Enumerate(noInfrared, true, tree.source(extra));
    ASSERT_EQ(noInfrared.size(), expected.size() - 1);
    EXPECT_EQ(noInfrared.entries()[0].path, tree.dev("ttyUSB10"));
    EXPECT_FALSE(noInfrared.contains(tree.dev("ircomm0")));

    EXPECT_EQ(vln::DisplayNameOf("/dev/ttyACM0", DF_USB), "ttyACM0");
    EXPECT_EQ(vln::DisplayNameOf("/dev/pts/7", 0), "pts/7");
    EXPECT_EQ(vln::DisplayNameOf("/dev/ircomm0", DF_INFRARED), "IrDA");
    EXPECT_EQ(vln::DisplayNameOf("/tmp/phone", 0), "/tmp/phone");
}

TEST(Discovery, AMissingTreeGivesOnlyTheExtraPorts) {
    FakeSysfs tree;
    std::ofstream(tree.dev("sim"));
    vln::DiscoverySource source = tree.source(tree.dev("sim"));
    source.sysfsRoot = "/nonexistent";
    CandidateList list;
    vln::Enumerate(list, false, source);
    EXPECT_EQ(Listed(list), (std::vector<std::pair<std::string, uint32_t>>{{tree.dev("sim"), 0}}));
}

TEST(CandidateList, AddOrUpdateKeepsThePlaceRemoveKeepsTheOrder) {
    CandidateList list;
    list.addOrUpdate("/dev/a", 0);
    list.addOrUpdate("/dev/b", 0);
    list.appendUnlessListed("/dev/c", 0);
    list.addOrUpdate("/dev/a", DF_USB | DF_NO_STATUS_LINES);  // flags replaced in place
    list.appendUnlessListed("/dev/b", DF_INFRARED);           // already listed: unchanged
    list.addOrUpdate("/dev/A", 0);                            // paths are case-sensitive
    EXPECT_EQ(Listed(list),
              (std::vector<std::pair<std::string, uint32_t>>{
                  {"/dev/a", DF_USB | DF_NO_STATUS_LINES}, {"/dev/b", 0}, {"/dev/c", 0}, {"/dev/A", 0}}));
    EXPECT_TRUE(list.remove("/dev/b"));
    EXPECT_FALSE(list.remove("/dev/b"));
    EXPECT_FALSE(list.contains("/dev/b"));
    EXPECT_TRUE(list.contains("/dev/c"));
    EXPECT_EQ(list.entries()[1].path, "/dev/c");
}

TEST(Discovery, NaturalOrder) {
    std::vector<std::string> names = {"ttyS10",  "ttyUSB0", "ttyS2",   "ttyACM1", "ttyS1",
                                      "ttyACM0", "ttyS02",  "rfcomm0", "ttyS"};
    std::sort(names.begin(), names.end(), vln::NaturalLess);
    EXPECT_EQ(names, (std::vector<std::string>{"rfcomm0", "ttyACM0", "ttyACM1", "ttyS", "ttyS1", "ttyS02",
                                               "ttyS2", "ttyS10", "ttyUSB0"}));
}

}  // namespace
