// Listing a category against the simulated phone: the objects of every phone
// name of the category as one sequence, what ends a name, what ends the whole
// listing with which message, and the names on phones with and without UCS2.

#include "connection/PhoneQueries.h"
#include "protocol/AtChannel.h"
#include "tests/support/ConnectedPhone.h"
#include "tests/support/TransferFakes.h"
#include "transfer/ObjectListing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>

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
    std::vector<std::string> displayNames() const {
        std::vector<std::string> names;
        for (const Listed &l : listed)
            names.push_back(l.displayName);
        return names;
    }
    std::vector<Listed> listed;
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
    // Connects and turns on numeric extended errors, as detection leaves a
    // real phone.
    std::unique_ptr<ConnectedPhone> Connect() {
        auto phone = std::make_unique<ConnectedPhone>(options);
        if (!phone->connected()) {
            ADD_FAILURE() << "not connected";
            return phone;
        }
        std::lock_guard<std::recursive_mutex> lock(phone->connection().connectionLock());
        AtChannel::Instance().Clear();
        AtChannel::Instance().SendCommand("AT+CMEE=1");
        AtChannel::Instance().WaitFor("OK", 4000);
        return phone;
    }

    bool List(ConnectedPhone &phone, const std::vector<std::string> &names) {
        std::lock_guard<std::recursive_mutex> lock(phone.connection().connectionLock());
        const bool ucs2 = (phone.connection().phoneFlags() & kPhoneUcs2Names) != 0;
        return ListObjects(names, ucs2, sink, fakes.texts, fakes.messages);
    }

    std::vector<std::string> ListingCommands(ConnectedPhone &phone) {
        std::vector<std::string> commands;
        for (const std::string &c : phone.sim().ReceivedCommands())
            if (c.starts_with("AT+KPSL=\""))
                commands.push_back(c);
        return commands;
    }

    phonesim::Options options;
    TransferFakes fakes;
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

    ASSERT_TRUE(List(*phone, {"PICTURES", "PHOTO"}));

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
    EXPECT_TRUE(fakes.messages.errors().empty());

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
    ASSERT_TRUE(List(*phone, {"SOUNDS", "USRRINGTONES"}));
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
        bool result;
        size_t objects;
        std::vector<std::string> commands;  // listing commands sent
        std::vector<std::string> messages;
        const char *caption = "";  // of the message
    } cases[] = {
        {"a phone without the second name of pictures",
         {"PICTURES", "PHOTO"},
         {},
         false,
         true,
         3,
         {"AT+KPSL=\"PICTURES\",1", "AT+KPSL=\"PHOTO\",1"},
         {}},
        {"the same refusal for the first name",
         {"PICTURES", "PHOTO"},
         {{"+KPSL=\"PICTURES\"", "+CME ERROR: 4"}},
         false,
         false,
         0,
         {"AT+KPSL=\"PICTURES\",1"},
         {"IDS_ERR_NOT_SUPPORTED|10004"}},
        {"a failure keeps what came before and lists no further name",
         {"SOUNDS", "PICTURES", "USRRINGTONES"},
         {{"+KPSL=\"PICTURES\"", "+CME ERROR: 4"}},
         false,
         false,
         3,
         {"AT+KPSL=\"SOUNDS\",1", "AT+KPSL=\"PICTURES\",1"},
         {"IDS_ERR_NOT_SUPPORTED|10004"}},
        {"an empty store",
         {"VIDEOMUSIC", "SOUNDS"},
         {},
         false,
         true,
         3,
         {"AT+KPSL=\"VIDEOMUSIC\",1", "AT+KPSL=\"SOUNDS\",1"},
         {}},
        {"an empty store, with a detail",
         {"VIDEOMUSIC", "SOUNDS"},
         {},
         true,
         true,
         3,
         {"AT+KPSL=\"VIDEOMUSIC\",1", "AT+KPSL=\"SOUNDS\",1"},
         {}},
        {"another extended error",
         {"SOUNDS"},
         {{"+KPSL", "+CME ERROR: 65505"}},
         false,
         false,
         0,
         {"AT+KPSL=\"SOUNDS\",1"},
         {"IDS_ERR_SYNC_NOT_FOUND|65505"},
         " "},
        {"a plain error",
         {"SOUNDS"},
         {{"+KPSL", "ERROR"}},
         false,
         false,
         0,
         {"AT+KPSL=\"SOUNDS\",1"},
         {"IDS_ERR_CME_UNKNOWN|10100"}},
        {"a malformed object line",
         {"SOUNDS"},
         {{"+KPSL", "+KPSL: \"x\",0,1,\"\",\"WAV\",\"\",\"\""}},
         false,
         false,
         0,
         {"AT+KPSL=\"SOUNDS\",1"},
         {"IDS_ERR_UNEXPECTED_REPLY|130"}},
        {"other lines are passed over",
         {"SOUNDS"},
         {{"+KPSL", "RING\r\n+KPSL: \"z\",0,3,\"\",\"AMR\",\"\",\"\",\"007A\"\r\nOK"}},
         false,
         true,
         1,
         {"AT+KPSL=\"SOUNDS\",1"},
         {}},
        {"no answer",
         {"SOUNDS"},
         {{"+KPSL", ""}},
         false,
         false,
         0,
         {"AT+KPSL=\"SOUNDS\",1"},
         {"IDS_ERR_MOBILE_LOST|128"}},
    };
    LogCapture quiet;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        options.errors = c.errors;
        options.detailErrors = c.detailErrors;
        TransferFakes caseFakes;
        RecordingSink caseSink;
        auto phone = Connect();
        ASSERT_TRUE(phone->connected());
        bool result;
        {
            std::lock_guard<std::recursive_mutex> lock(phone->connection().connectionLock());
            result = ListObjects(c.names, false, caseSink, caseFakes.texts, caseFakes.messages);
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(caseSink.listed.size(), c.objects);
        EXPECT_EQ(ListingCommands(*phone), c.commands);
        EXPECT_EQ(caseFakes.messages.errors(), c.messages);
        for (const std::string &caption : caseFakes.messages.captions())
            EXPECT_EQ(caption, c.caption);
    }
}

TEST_F(ObjectListingTest, Ucs2NamesAndTypes) {
    options.protocolVersion = "3.10";
    options.ucs2Names = true;
    auto phone = Connect();
    ASSERT_TRUE(phone->connected());
    ASSERT_TRUE(phone->connection().phoneFlags() & kPhoneUcs2Names);

    // This phone has no "PHOTO" store: its refusal of the encoded name is no error.
    ASSERT_TRUE(List(*phone, {"PICTURES", "PHOTO"}));
    EXPECT_EQ(ListingCommands(*phone),
              (std::vector<std::string>{"AT+KPSL=\"00500049004300540055005200450053\",1",
                                        "AT+KPSL=\"00500048004F0054004F\",1"}));
    EXPECT_TRUE(fakes.messages.errors().empty());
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
    ASSERT_TRUE(List(*phone, {"PICTURES", "PHOTO"}));
    ASSERT_EQ(sink.listed.size(), 1000u);
    for (size_t i = 0; i < sink.listed.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Picture %04zu", i + 1);
        ASSERT_EQ(sink.listed[i].displayName, name);
        ASSERT_EQ(sink.listed[i].object.name, name);
        ASSERT_EQ(sink.listed[i].index, static_cast<int32_t>(i));
        ASSERT_EQ(sink.listed[i].object.typeId, 104);
    }
    EXPECT_TRUE(fakes.messages.errors().empty());
}

}  // namespace
