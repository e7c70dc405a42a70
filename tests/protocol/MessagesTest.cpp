// The message shown for each code, by operation.

#include "protocol/ProtocolMessages.h"

#include <gtest/gtest.h>

using namespace phonora;

namespace {

// The four key columns match the order of the ops array in the test below, which pairs them with
// operations by index.
struct Row {
    int32_t code;
    const char *listing;  // nullptr: no message
    const char *retrieval;
    const char *upload;
    const char *deletion;
};

// Keys of non-negative codes by operation (codes that cannot arise in an
// operation fall back to the generic message).
const Row kRows[] = {
    {0, "IDS_ERR_GENERIC", nullptr, nullptr, "IDS_ERR_GENERIC"},
    {1, "IDS_ERR_GENERIC", "IDS_ERR_CANNOT_OPEN_FILE", "IDS_ERR_CANNOT_OPEN_FILE", "IDS_ERR_GENERIC"},
    {2, "IDS_ERR_GENERIC", "IDS_ERR_GENERIC", "IDS_ERR_EMPTY_FILE", "IDS_ERR_GENERIC"},
    {3, "IDS_ERR_GENERIC", "IDS_ERR_GENERIC", "IDS_ERR_CANNOT_READ_FILE", "IDS_ERR_GENERIC"},
    {4, "IDS_ERR_GENERIC", "IDS_ERR_GENERIC", "IDS_ERR_NOT_ENOUGH_MEMORY", "IDS_ERR_GENERIC"},
    {6, "IDS_ERR_GENERIC", "IDS_ERR_MOBILE_LOST", "IDS_ERR_MOBILE_LOST", "IDS_ERR_GENERIC"},
    {7, "IDS_ERR_GENERIC", "IDS_ERR_INVALID_FORMAT", "IDS_ERR_GENERIC", "IDS_ERR_GENERIC"},
    {128, "IDS_ERR_MOBILE_LOST", "IDS_ERR_MOBILE_LOST", "IDS_ERR_MOBILE_LOST", "IDS_ERR_MOBILE_LOST"},
    {129, "IDS_ERR_UNEXPECTED_REPLY", "IDS_ERR_UNEXPECTED_REPLY", "IDS_ERR_UNEXPECTED_REPLY",
     "IDS_ERR_UNEXPECTED_REPLY"},
    {130, "IDS_ERR_UNEXPECTED_REPLY", "IDS_ERR_GENERIC", "IDS_ERR_GENERIC", "IDS_ERR_GENERIC"},
    {132, "IDS_ERR_GENERIC", "IDS_ERR_ERROR_ON_TRANSFERT", "IDS_ERR_GENERIC", "IDS_ERR_GENERIC"},
    {10004, "IDS_ERR_NOT_SUPPORTED", "IDS_ERR_NOT_SUPPORTED", "IDS_ERR_NOT_SUPPORTED", "IDS_ERR_GENERIC"},
    {10021, "IDS_ERR_GENERIC", "IDS_ERR_GENERIC", "IDS_ERR_GENERIC", "IDS_ERR_ERROR_ON_RETRIEVE"},
    {10100, "IDS_ERR_CME_UNKNOWN", "IDS_ERR_CME_UNKNOWN", "IDS_ERR_CME_UNKNOWN", "IDS_ERR_GENERIC"},
    {10005, "IDS_ERR_GENERIC", "IDS_ERR_GENERIC", "IDS_ERR_GENERIC", "IDS_ERR_GENERIC"},
    {5, "IDS_ERR_GENERIC", "IDS_ERR_GENERIC", "IDS_ERR_GENERIC", "IDS_ERR_GENERIC"},
};

// For every row and operation the key must match and the code must pass through unchanged. The
// path is attached only for retrieval and upload, and only upload captions with the application
// name. For example, code 0 on retrieval gives no message at all, because its column is nullptr.
TEST(ProtocolMessages, KeyCaptionAndArgumentsByOperation) {
    const Operation ops[] = {Operation::Listing, Operation::Retrieval, Operation::Upload,
                             Operation::Deletion};
    for (const Row &row : kRows) {
        const char *keys[] = {row.listing, row.retrieval, row.upload, row.deletion};
        for (int i = 0; i < 4; ++i) {
            // The index i follows the order of ops: listing 0, retrieval 1, upload 2, deletion 3.
            SCOPED_TRACE(testing::Message() << "code " << row.code << " operation " << i);
            // The cancelled flag is false here, so the cancel rule checked in SpecialRules cannot
            // hide a message.
            const auto m = MessageFor(row.code, ops[i], "/home/u/pic.jpg", false);
            if (keys[i] == nullptr) {
                EXPECT_FALSE(m.has_value());
                continue;
            }
            ASSERT_TRUE(m.has_value());
            EXPECT_EQ(m->key, keys[i]);
            EXPECT_EQ(m->code, row.code);
            const bool transfer = ops[i] == Operation::Retrieval || ops[i] == Operation::Upload;
            EXPECT_EQ(m->path.has_value(), transfer);
            EXPECT_EQ(m->caption, ops[i] == Operation::Upload ? Caption::AppName : Caption::Empty);
        }
    }
}

// Negative codes map to one key and argument whatever the operation. From -13 up the argument is
// the code itself. From -35 to -16 it is 65536 plus the code, e.g. -31 gives 65505, the number in
// "+CME ERROR: 65505".
TEST(ProtocolMessages, ExtendedTable) {
    const struct {
        int32_t code;
        const char *key;
        int32_t argument;
    } cases[] = {
        {-13, "IDS_ERR_DFOM_TOO_BIG", -13},
        {-12, "IDS_ERR_DFOM_BAD_TYPE", -12},
        {-4, "IDS_ERR_DFOM_BAD_FORMAT", -4},
        {-15, "IDS_ERR_DFOM_GENERIC", -15},
        {-1, "IDS_ERR_DFOM_GENERIC", -1},
        {-35, "Mobile phone respond \"unsupported content error during synchronisation\" (Err:%1$d).\n",
         65501},
        {-34, "IDS_ERR_SYNC_EMPTY_LIST", 65502},
        {-31, "IDS_ERR_SYNC_NOT_FOUND", 65505},
        {-29, "IDS_ERR_SYNC_NOT_FOUND", 65507},
        {-24, "IDS_ERR_SYNC_GENERIC", 65512},
        {-16, "IDS_ERR_SYNC_GENERIC", 65520},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        // Deletion is left out because it treats these codes differently, as SpecialRules shows.
        for (Operation op : {Operation::Listing, Operation::Retrieval, Operation::Upload}) {
            const auto m = MessageFor(c.code, op, "/tmp/x", false);
            ASSERT_TRUE(m.has_value());
            EXPECT_EQ(m->key, c.key);
            EXPECT_EQ(m->code, c.argument);
            // Every extended code uses the Blank caption and no path, unlike the Empty and AppName
            // captions of the table above.
            EXPECT_EQ(m->caption, Caption::Blank);
            EXPECT_FALSE(m->path.has_value());
        }
    }
}

TEST(ProtocolMessages, SpecialRules) {
    // Deletion: an object already deleted counts as done; other phone codes are generic.
    EXPECT_FALSE(MessageFor(-24, Operation::Deletion, "", false).has_value());
    EXPECT_EQ(MessageFor(-31, Operation::Deletion, "", false)->key, "IDS_ERR_GENERIC");
    EXPECT_EQ(MessageFor(-4, Operation::Deletion, "", false)->key, "IDS_ERR_GENERIC");
    // A cancelled transfer shows nothing, whatever made it fail.
    for (int32_t code : {0, 6, 128, 10100, -31}) {
        EXPECT_FALSE(MessageFor(code, Operation::Retrieval, "/x", true).has_value());
        EXPECT_FALSE(MessageFor(code, Operation::Upload, "/x", true).has_value());
    }
    // Listing and deletion have no cancel test.
    EXPECT_TRUE(MessageFor(128, Operation::Listing, "", true).has_value());
    EXPECT_TRUE(MessageFor(128, Operation::Deletion, "", true).has_value());

    // Records each message shown, so the test can count what ReportProtocolError and
    // ShowExtendedError produced.
    struct Recorder : MessageSink {
        std::vector<ErrorMessage> shown;
        void ShowErrorMessage(const ErrorMessage &m) override { shown.push_back(m); }
    } sink;
    // Code 2 on retrieval gives the generic key with the file path. Code 0 on upload gives
    // nothing, since that cell of the table is nullptr.
    ReportProtocolError(2, Operation::Retrieval, "/home/u/a.wav", false, sink);
    ReportProtocolError(0, Operation::Upload, "/home/u/a.wav", false, sink);  // nothing
    ShowExtendedError(-31, sink);
    // Only two messages arrive, because the upload call above showed none.
    ASSERT_EQ(sink.shown.size(), 2u);
    EXPECT_EQ(sink.shown[0],
              (ErrorMessage{"IDS_ERR_GENERIC", Caption::Empty, 2, std::string("/home/u/a.wav")}));
    // ShowExtendedError gives the same message as the extended table: argument 65505, Blank
    // caption, no path.
    EXPECT_EQ(sink.shown[1], (ErrorMessage{"IDS_ERR_SYNC_NOT_FOUND", Caption::Blank, 65505, std::nullopt}));
}

}  // namespace
