// Listing a category against the simulated phone: the objects of every phone
// name of the category as one sequence, what ends a name, what ends the whole
// listing with which code, the names on phones with and without UCS2, the
// names a category is listed under (those the phone announced), and the bound
// on a listing that does not end.

#include "connection/PhoneQueries.h"
#include "protocol/AtChannel.h"
#include "protocol/ProtocolError.h"
#include "tests/support/ConnectedPhone.h"
#include "transfer/CategoryListing.h"
#include "transfer/ObjectListing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

using namespace phonora;
using namespace phonora::testing;

namespace {

struct Listed {
    PhoneObject object;
    std::string displayName;
    int32_t index;
};

class RecordingSink : public ObjectListSink {
public:
    void OnObjectListed(const PhoneObject &object, const std::string &displayName, int32_t index) override {
        listed.push_back({object, displayName, index});
    }
    void OnUnreadableLine(const std::string &line) override { unreadable.push_back(line); }
    std::vector<std::string> displayNames() const {
        std::vector<std::string> names;
        for (const Listed &l : listed)
            names.push_back(l.displayName);
        return names;
    }
    std::vector<Listed> listed;
    std::vector<std::string> unreadable;
};

// What the listing writes to the log while it is alive.
class LogCapture {
public:
    LogCapture() : saved_(std::clog.rdbuf(captured_.rdbuf())) {}
    ~LogCapture() { std::clog.rdbuf(saved_); }
    std::string text() const { return captured_.str(); }

private:
    std::ostringstream captured_;
    std::streambuf *saved_;
};

class ObjectListingTest : public ::testing::Test {
protected:
    // Connects and turns on numeric extended errors.
    std::unique_ptr<ConnectedPhone> Connect() {
        auto phone = std::make_unique<ConnectedPhone>(options);
        if (!phone->connected()) {
            ADD_FAILURE() << "not connected";
            return phone;
        }
        TurnOnExtendedErrors(phone->connection());
        return phone;
    }

    int32_t List(ConnectedPhone &phone, const std::vector<std::string> &names) {
        OperationLock lock(phone.connection());
        const bool ucs2 = (phone.connection().phoneFlags() & kPhoneUcs2Names) != 0;
        return ListObjects(lock.link(), names, ucs2, sink);
    }

    std::vector<std::string> ListingCommands(ConnectedPhone &phone) {
        std::vector<std::string> commands;
        for (const std::string &c : phone.sim().ReceivedCommands())
            if (c.starts_with("AT+KPSL=\""))
                commands.push_back(c);
        return commands;
    }

    phonesim::Options options;
    RecordingSink sink;
};

phonesim::StoredObject Photo(const std::string &name, const std::string &typeName, size_t size) {
    phonesim::StoredObject o;
    o.category = "PHOTO";
    o.name = name;
    o.typeName = typeName;
    o.data.assign(size, 'x');
    return o;
}

TEST_F(ObjectListingTest, BothNamesOfACategoryAsOneSequence) {
    auto phone = Connect();
    ASSERT_TRUE(phone->connected());
    ASSERT_TRUE(phone->sim().PutObject(Photo("Beach", "JPEG", 0)));
    ASSERT_TRUE(phone->sim().PutObject(Photo("Odd", "XYZ1", 2048)));
    LogCapture log;

    ASSERT_EQ(List(*phone, {"PICTURES", "PHOTO"}), 0);

    EXPECT_EQ(ListingCommands(*phone),
              (std::vector<std::string>{"AT+KPSL=\"PICTURES\",1", "AT+KPSL=\"PHOTO\",1"}));
    ASSERT_EQ(sink.listed.size(), 5u);
    for (size_t i = 0; i < sink.listed.size(); ++i)
        EXPECT_EQ(sink.listed[i].index, static_cast<int32_t>(i));  // the second name goes on from 3
    EXPECT_EQ(sink.displayNames(), (std::vector<std::string>{"Caf\xC3\xA9", "Logo", "Icon", "Beach", "Odd"}));

    // A phone without UCS2 names sends 8-bit Latin-1: the record keeps those
    // bytes (to send them back), the display name comes from the UCS2 field.
    const PhoneObject &cafe = sink.listed[0].object;
    EXPECT_EQ(cafe.name, "Caf\xE9");
    EXPECT_EQ(cafe.typeName, "JPEG");
    EXPECT_EQ(cafe.typeId, 104);
    EXPECT_EQ(cafe.size,
              static_cast<int32_t>(phone->sim().FindObject("PICTURES", "Caf\xC3\xA9")->data.size()));
    EXPECT_EQ(sink.listed[2].object.typeId, 105);  // FGIF
    EXPECT_EQ(sink.listed[3].object.size, 0);
    EXPECT_EQ(sink.listed[4].object.size, 2048);
    EXPECT_EQ(sink.listed[4].object.typeName, "XYZ1");
    EXPECT_EQ(sink.listed[4].object.typeId, -1);

    // Every reply line is logged, each on a line of its own, the phone's
    // bytes shown as they came.
    const std::string logged = log.text();
    EXPECT_NE(logged.find("\"Caf\xE9\",0,"), std::string::npos) << logged;
    EXPECT_NE(logged.find("\"Odd\",0,2048,"), std::string::npos) << logged;
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 7) << logged;  // five objects, two "OK"
}

TEST_F(ObjectListingTest, HiddenObjectsGiveNoEventAndNoIndex) {
    auto phone = Connect();
    ASSERT_TRUE(phone->connected());
    // "System tone" is listed hidden among the sounds.
    ASSERT_EQ(List(*phone, {"SOUNDS", "USRRINGTONES"}), 0);
    EXPECT_EQ(sink.displayNames(), (std::vector<std::string>{"Voice memo", "Recording", "Beep", "Melody"}));
    ASSERT_EQ(sink.listed.size(), 4u);
    EXPECT_EQ(sink.listed[3].index, 3);
    EXPECT_EQ(sink.listed[3].object.typeId, 2);  // MIDI
}

TEST_F(ObjectListingTest, WhatEndsANameAndWhatEndsTheListing) {
    struct Case {
        const char *name;
        std::vector<std::string> names;
        std::vector<phonesim::ErrorRule> errors;
        bool detailErrors;
        int32_t code;  // 0: listed whole
        size_t objects;
        std::vector<std::string> commands;  // listing commands sent
    } cases[] = {
        {"a phone without the second name of pictures",
         {"PICTURES", "PHOTO"},
         {},
         false,
         0,
         3,
         {"AT+KPSL=\"PICTURES\",1", "AT+KPSL=\"PHOTO\",1"}},
        {"the same refusal for the first name",
         {"PICTURES", "PHOTO"},
         {{"+KPSL=\"PICTURES\"", "+CME ERROR: 4"}},
         false,
         10004,
         0,
         {"AT+KPSL=\"PICTURES\",1"}},
        {"a failure keeps what came before and lists no further name",
         {"SOUNDS", "PICTURES", "USRRINGTONES"},
         {{"+KPSL=\"PICTURES\"", "+CME ERROR: 4"}},
         false,
         10004,
         3,
         {"AT+KPSL=\"SOUNDS\",1", "AT+KPSL=\"PICTURES\",1"}},
        {"an empty store",
         {"VIDEOMUSIC", "SOUNDS"},
         {},
         false,
         0,
         3,
         {"AT+KPSL=\"VIDEOMUSIC\",1", "AT+KPSL=\"SOUNDS\",1"}},
        {"an empty store, with a detail",
         {"VIDEOMUSIC", "SOUNDS"},
         {},
         true,
         0,
         3,
         {"AT+KPSL=\"VIDEOMUSIC\",1", "AT+KPSL=\"SOUNDS\",1"}},
        {"another extended error",
         {"SOUNDS"},
         {{"+KPSL", "+CME ERROR: 65505"}},
         false,
         -31,
         0,
         {"AT+KPSL=\"SOUNDS\",1"}},
        {"a plain error", {"SOUNDS"}, {{"+KPSL", "ERROR"}}, false, 10100, 0, {"AT+KPSL=\"SOUNDS\",1"}},
        {"a malformed object line is passed over, the listing read to its end and then failed",
         {"SOUNDS", "USRRINGTONES"},
         {{"+KPSL=\"SOUNDS\"",
           "+KPSL: \"x\",0,1,\"\",\"WAV\",\"\",\"\"\r\n"
           "+KPSL: \"z\",0,3,\"\",\"AMR\",\"\",\"\",\"007A\"\r\nOK"}},
         false,
         130,
         2,
         {"AT+KPSL=\"SOUNDS\",1", "AT+KPSL=\"USRRINGTONES\",1"}},
        {"other lines are passed over",
         {"SOUNDS"},
         {{"+KPSL", "RING\r\n+KPSL: \"z\",0,3,\"\",\"AMR\",\"\",\"\",\"007A\"\r\nOK"}},
         false,
         0,
         1,
         {"AT+KPSL=\"SOUNDS\",1"}},
        {"no answer", {"SOUNDS"}, {{"+KPSL", ""}}, false, 128, 0, {"AT+KPSL=\"SOUNDS\",1"}},
    };
    LogCapture quiet;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        options.errors = c.errors;
        options.detailErrors = c.detailErrors;
        RecordingSink caseSink;
        auto phone = Connect();
        ASSERT_TRUE(phone->connected());
        int32_t code;
        {
            OperationLock lock(phone->connection());
            code = ListObjects(lock.link(), c.names, false, caseSink);
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(caseSink.listed.size(), c.objects);
        EXPECT_EQ(ListingCommands(*phone), c.commands);
    }
}

TEST_F(ObjectListingTest, ANameWithALineBreakIsSkippedAndTheRestListed) {
    // The phone sends its 8-bit name as it holds it: the line break inside
    // cuts the object's line in two.
    auto phone = Connect();
    ASSERT_TRUE(phone->connected());
    ASSERT_TRUE(phone->sim().PutObject({"PICTURES", "Two\nlines", "JPEG", 104, "abc", false}));
    ASSERT_TRUE(phone->sim().PutObject(Photo("Beach", "JPEG", 5)));
    LogCapture quiet;

    EXPECT_EQ(List(*phone, {"PICTURES", "PHOTO"}), ProtocolError::BadReplySyntax);
    EXPECT_EQ(sink.displayNames(), (std::vector<std::string>{"Caf\xC3\xA9", "Logo", "Icon", "Beach"}));
    EXPECT_EQ(sink.listed.back().index, 3);
    ASSERT_EQ(sink.unreadable, (std::vector<std::string>{"+KPSL: \"Two"}));

    // Nothing of the reply is left for the next command: the same listing
    // again gives the same objects.
    sink.listed.clear();
    EXPECT_EQ(List(*phone, {"PHOTO"}), 0);
    EXPECT_EQ(sink.displayNames(), (std::vector<std::string>{"Beach"}));
}

TEST_F(ObjectListingTest, ACategoryIsListedUnderTheNamesThePhoneAnnounced) {
    using Names = std::vector<std::string>;
    struct Case {
        const char *name;
        std::string protocolVersion;
        bool ucs2;
        std::vector<std::string> announced;  // the phone's "+KPSL=?" list; empty: all it has
        int category;
        Names names;     // PhoneNamesToList
        size_t objects;  // listed by ListCategory, which always ends whole here
    } cases[] = {
        {"calendar events without tasks", "3.10", false, {"PICTURES", "VCARDS", "VEVENT"}, 7, {"VEVENT"}, 1},
        {"pictures without the second name", "3.10", false, {"PICTURES", "VEVENT"}, 1, {"PICTURES"}, 3},
        {"a category the phone did not announce", "3.10", false, {"PICTURES", "VEVENT"}, 3, {}, 0},
        {"the announced names of a UCS2 phone", "3.10", true, {"SOUNDS", "VTODO"}, 7, {"VTODO"}, 0},
        {"every name below protocol 3.00", "2.05", false, {}, 7, {"VEVENT", "VTODO"}, 1},
    };
    LogCapture quiet;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        options.protocolVersion = c.protocolVersion;
        options.ucs2Names = c.ucs2;
        options.categories = c.announced;
        RecordingSink caseSink;
        auto phone = Connect();
        ASSERT_TRUE(phone->connected());
        EXPECT_EQ(PhoneNamesToList(phone->connection(), c.category), c.names);
        phone->sim().ClearReceivedCommands();
        OperationLock lock(phone->connection());
        ASSERT_TRUE(lock.phoneThere());
        EXPECT_EQ(ListCategory(phone->connection(), c.category, caseSink), 0);
        EXPECT_EQ(caseSink.listed.size(), c.objects);
        EXPECT_EQ(ListingCommands(*phone).size(), c.names.size());
    }
}

TEST_F(ObjectListingTest, EveryNameOfTheTableFailsWhereTheAnnouncedOnesDoNot) {
    // What listing the calendar by the type table's names gives on a phone
    // that keeps events but no tasks: the refusal of the second name.
    options.protocolVersion = "3.10";
    options.categories = {"VCARDS", "VEVENT"};
    auto phone = Connect();
    ASSERT_TRUE(phone->connected());
    LogCapture quiet;
    EXPECT_EQ(List(*phone, {"VEVENT", "VTODO"}), 10004);
    sink.listed.clear();
    OperationLock lock(phone->connection());
    EXPECT_EQ(ListCategory(phone->connection(), 7, sink), 0);
    EXPECT_EQ(sink.displayNames(), (std::vector<std::string>{"Dentist"}));
}

TEST_F(ObjectListingTest, SeveralCategoriesGoOnPastARefusedStoreAndAnUnreadableLine) {
    // A phone below 3.00 that has no tasks and no animations store, but
    // videos and ringtones: every category is asked for.
    options.categories = {"PICTURES", "SOUNDS", "VIDEOMUSIC", "USRRINGTONES", "VCARDS", "VEVENT"};
    auto phone = Connect();
    ASSERT_TRUE(phone->connected());
    ASSERT_TRUE(phone->sim().PutObject({"VIDEOMUSIC", "Clip", "MP3", 3, "mp3", false}));
    ASSERT_TRUE(phone->sim().PutObject({"SOUNDS", "Cut\noff", "WAV", 1, "wave", false}));
    const std::vector<int> categories = CategoriesToBackUp(phone->connection());
    ASSERT_EQ(categories, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    LogCapture quiet;

    const CategoryListing listing = ListCategories(phone->connection(), categories);

    EXPECT_EQ(listing.end, CategoryListing::End::Whole);
    std::vector<std::pair<int, std::string>> refused;
    for (const RefusedStore &r : listing.refused)
        refused.emplace_back(r.category, r.phoneName);
    EXPECT_EQ(refused, (std::vector<std::pair<int, std::string>>{{2, "ANIMATIONS"}, {7, "VTODO"}}));
    std::vector<std::pair<int, std::string>> listed;
    for (const ListedObject &o : listing.objects)
        listed.emplace_back(o.category, o.displayName);
    EXPECT_EQ(listed, (std::vector<std::pair<int, std::string>>{{1, "Caf\xC3\xA9"},
                                                                {1, "Logo"},
                                                                {1, "Icon"},
                                                                {3, "Voice memo"},
                                                                {3, "Recording"},
                                                                {3, "Beep"},
                                                                {4, "Clip"},
                                                                {5, "Melody"},
                                                                {6, "Smith, Anna"},
                                                                {7, "Dentist"}}));
    ASSERT_EQ(listing.unreadable.size(), 1u);
    EXPECT_EQ(listing.unreadable[0].category, 3);
    EXPECT_EQ(listing.unreadable[0].bytes, "+KPSL: \"Cut");
    EXPECT_TRUE(listing.Incomplete(3));
    EXPECT_FALSE(listing.Incomplete(4));

    // Any other failure ends the listing there, with what came before.
    phone.reset();
    options.errors = {{"+KPSL=\"VIDEOMUSIC\"", "+CME ERROR: 3"}};
    auto failing = Connect();
    ASSERT_TRUE(failing->connected());
    const CategoryListing failed = ListCategories(failing->connection(), categories);
    EXPECT_EQ(failed.end, CategoryListing::End::Failed);
    EXPECT_EQ(failed.code, 10003);
    EXPECT_EQ(failed.objects.size(), 6u);
    EXPECT_EQ(ListingCommands(*failing).back(), "AT+KPSL=\"VIDEOMUSIC\",1");
}

TEST_F(ObjectListingTest, ABackupListsTheMaskOfAPhoneThatAnnouncedItsStores) {
    options.protocolVersion = "3.10";
    options.categories = {"PICTURES", "SOUNDS", "VEVENT"};
    auto phone = Connect();
    ASSERT_TRUE(phone->connected());
    EXPECT_EQ(CategoriesToBackUp(phone->connection()), (std::vector<int>{1, 3, 7}));
}

TEST_F(ObjectListingTest, Ucs2NamesAndTypes) {
    options.protocolVersion = "3.10";
    options.ucs2Names = true;
    auto phone = Connect();
    ASSERT_TRUE(phone->connected());
    ASSERT_TRUE(phone->connection().phoneFlags() & kPhoneUcs2Names);

    // This phone has no "PHOTO" store: its refusal of the encoded name is no error.
    ASSERT_EQ(List(*phone, {"PICTURES", "PHOTO"}), 0);
    EXPECT_EQ(ListingCommands(*phone),
              (std::vector<std::string>{"AT+KPSL=\"00500049004300540055005200450053\",1",
                                        "AT+KPSL=\"00500048004F0054004F\",1"}));
    ASSERT_EQ(sink.listed.size(), 3u);
    const PhoneObject &cafe = sink.listed[0].object;
    EXPECT_EQ(cafe.name, "00430061006600E9");  // kept as sent, to be sent back
    EXPECT_EQ(cafe.typeName, "JPEG");
    EXPECT_EQ(cafe.typeId, 104);
    EXPECT_EQ(sink.listed[0].displayName, "Caf\xC3\xA9");
    EXPECT_EQ(sink.listed[2].object.typeName, "FGIF");
    EXPECT_EQ(sink.listed[2].object.typeId, 105);
}

TEST_F(ObjectListingTest, ALongStore) {
    // More than the receive ring holds at once.
    options.samples = false;
    options.generatedObjects = 1000;
    auto phone = Connect();
    ASSERT_TRUE(phone->connected());
    LogCapture quiet;
    ASSERT_EQ(List(*phone, {"PICTURES", "PHOTO"}), 0);
    ASSERT_EQ(sink.listed.size(), 1000u);
    for (size_t i = 0; i < sink.listed.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Picture %04zu", i + 1);
        ASSERT_EQ(sink.listed[i].displayName, name);
        ASSERT_EQ(sink.listed[i].object.name, name);
        ASSERT_EQ(sink.listed[i].index, static_cast<int32_t>(i));
        ASSERT_EQ(sink.listed[i].object.typeId, 104);
    }
}

TEST(ListingBound, APhoneThatKeepsSendingObjectLinesIsCutOffAndItsReplyDrained) {
    // No phone on the line: the test plays it by feeding the receive ring,
    // object lines far beyond the bound (hidden ones among them, which count
    // too), then the final result.
    AtChannel &channel = AtChannel::Instance();
    channel.Clear();
    constexpr int kChunks = kMaxListedObjects / 64 + 10;
    std::thread phone([] {
        const std::string shown = "+KPSL: \"n\",0,1,\"\",\"JPEG\",\"\",\"\",\"006E\"\r\n";
        const std::string hidden = "+KPSL: \"h\",1,1,\"\",\"JPEG\",\"\",\"\",\"0068\"\r\n";
        std::string chunk;
        for (int i = 0; i < 64; ++i)
            chunk += i % 4 == 3 ? hidden : shown;
        for (int i = 0; i < kChunks; ++i)
            AtChannel::OnReceive(reinterpret_cast<const uint8_t *>(chunk.data()),
                                 static_cast<uint32_t>(chunk.size()));
        const std::string ok = "OK\r\n";
        AtChannel::OnReceive(reinterpret_cast<const uint8_t *>(ok.data()), static_cast<uint32_t>(ok.size()));
    });
    struct CountingSink : ObjectListSink {
        void OnObjectListed(const PhoneObject &, const std::string &, int32_t) override { ++count; }
        int64_t count = 0;
    } counting;
    int32_t code;
    {
        LogCapture quiet;
        PhoneLink link(VLN_INVALID_PORT);  // the phone's side is played into the channel here
        code = ListObjects(link, {"PICTURES", "PHOTO"}, false, counting);
    }
    phone.join();
    // The rest of the reply was read up to its final result: nothing is
    // left for the next command.
    EXPECT_EQ(channel.Ring().Stored(), 0);
    channel.Clear();
    EXPECT_EQ(code, ProtocolError::UnexpectedReply);
    // A quarter of the lines are hidden: three quarters of the bound reached
    // the sink, and nothing beyond it.
    EXPECT_LE(counting.count, kMaxListedObjects * 3 / 4 + 1);
    EXPECT_GE(counting.count, kMaxListedObjects * 3 / 4 - 64);
}

}  // namespace
