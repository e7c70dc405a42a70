// The transfer core without a phone: the job's conversion rule, names for the
// user and for files, and the worker's results against a connection that has
// no phone.

#include "connection/PhoneConnection.h"
#include "tests/support/QuietConnectionHost.h"
#include "tests/support/TransferFakes.h"
#include "transfer/PhoneNames.h"
#include "transfer/TransferErrors.h"
#include "transfer/TransferRunner.h"

#include <gtest/gtest.h>

using namespace phonora;
using namespace phonora::testing;

namespace {

TEST(TransferJob, ConversionModes) {
    struct Case {
        ConverterMode mode;
        std::deque<ConvertReply> answers;
        bool converts;
        bool asked;
        ConverterMode after;
    } cases[] = {
        {ConverterMode::Never, {}, false, false, ConverterMode::Never},
        {ConverterMode::Always, {}, true, false, ConverterMode::Always},
        {ConverterMode::Ask, {{true, false}}, true, true, ConverterMode::Ask},
        {ConverterMode::Ask, {{false, false}}, false, true, ConverterMode::Ask},
        {ConverterMode::Ask, {{true, true}}, true, true, ConverterMode::Always},
        {ConverterMode::Ask, {{false, true}}, false, true, ConverterMode::Never},
    };
    for (const Case &c : cases) {
        TransferFakes fakes;
        fakes.settings.SetConverterMode(Conversion::AmrToPcm, c.mode);
        fakes.questions.convert = c.answers;
        TransferJob job = TransferJob::ForRetrieve({}, fakes.services());
        EXPECT_EQ(job.ShouldConvert(Conversion::AmrToPcm, "q"), c.converts);
        EXPECT_EQ(fakes.questions.asked().size(), c.asked ? 1u : 0u);
        EXPECT_EQ(fakes.settings.GetConverterMode(Conversion::AmrToPcm), c.after);
        EXPECT_EQ(fakes.settings.GetConverterMode(Conversion::AdpcmToPcm),
                  ConverterMode::Ask);  // the others untouched
    }
}

TEST(TransferJob, BuildForms) {
    TransferFakes fakes;
    // The mode follows the items' channel.
    SendItem file;
    file.path = "/a/b.jpg";
    file.channel = SendChannel::DownloadObject;
    TransferJob one = TransferJob::ForSend({file}, fakes.services());
    EXPECT_EQ(one.mode, kSendOneFile);
    file.channel = SendChannel::ObjectWrite;
    TransferJob many = TransferJob::ForSend({file, file}, fakes.services());
    EXPECT_EQ(many.mode, kSendFiles);
    TransferJob del = TransferJob::ForDelete({}, fakes.services());
    EXPECT_EQ(del.mode, kDelete);
    // A cancel before the worker starts is kept.
    del.Cancel();
    TransferJob moved(std::move(del));
    EXPECT_TRUE(moved.cancelled());
}

TEST(PhoneNames, DisplayTexts) {
    EXPECT_EQ(Utf8FromUcs2Hex("00500048004F0054004F"), "PHOTO");
    EXPECT_EQ(Utf8FromUcs2Hex("00E9"), "\xC3\xA9");
    EXPECT_EQ(Utf8FromUcs2Hex("D83DDE00"), "\xF0\x9F\x98\x80");  // a surrogate pair
    EXPECT_EQ(Utf8FromUcs2Hex("D83D0041"),
              "\xEF\xBF\xBD"
              "A");                                              // unpaired high surrogate
    EXPECT_EQ(Utf8FromUcs2Hex("DE00"), "\xEF\xBF\xBD");          // lone low surrogate
    EXPECT_EQ(Utf8FromPhoneText("caf\xC3\xA9"), "caf\xC3\xA9");  // valid UTF-8 stays
    EXPECT_EQ(Utf8FromPhoneText("caf\xE9"), "caf\xC3\xA9");      // Latin-1
    EXPECT_EQ(Utf8FromPhoneText(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(PhoneNames, SafeFileNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"Photo 1.jpg", "Photo 1.jpg"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"..", "_"},
        {".", "_"},
        {"", "_"},
        {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
        {std::string("nul\0byte", 8), "nul_byte"},
        {"tab\there\x7F", "tab_here_"},
        {"caf\xE9.wav", "caf\xC3\xA9.wav"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(SafeFileName(in), out) << in;

    const std::string longName = std::string(300, 'x') + ".jpg";
    EXPECT_EQ(SafeFileName(longName), std::string(251, 'x') + ".jpg");
    // Cut between characters: 'é' is two bytes.
    std::string accents;
    for (int i = 0; i < 200; ++i)
        accents += "\xC3\xA9";
    const std::string cut = SafeFileName(accents + ".amr");
    EXPECT_LE(cut.size(), 255u);
    EXPECT_EQ(cut.substr(cut.size() - 4), ".amr");
    EXPECT_EQ(Utf8FromPhoneText(cut), cut);  // still valid UTF-8
}

TEST(TransferErrors, MessageTextAndCaption) {
    TransferFakes fakes;
    ShowProtocolError(6, Operation::Retrieval, "/home/u/x.jpg", false, fakes.texts, fakes.messages);
    ShowProtocolError(0, Operation::Retrieval, "/home/u/x.jpg", true, fakes.texts,
                      fakes.messages);  // no message
    ASSERT_EQ(fakes.messages.errors().size(), 1u);
    EXPECT_EQ(fakes.messages.errors()[0], "IDS_ERR_MOBILE_LOST|6|/home/u/x.jpg");
}

// A connection that never found a phone: the worker reports the lost phone
// once and runs nothing.
// "Not found" and "phone lost" come from the error itself: its code, and
// whether the port failed while the exchange ran.
TEST(TransferErrors, ResultsFromTheError) {
    struct Case {
        int32_t code;
        bool portLost;
        ItemResult result;
        int32_t outcomeCode;
    } cases[] = {
        {-31, false, ItemResult::NotOnPhone, -31},  // 65505
        {-29, false, ItemResult::NotOnPhone, -29},  // 65507
        {-34, false, ItemResult::Refused, -34},     // an empty list, not a missing object
        {-4, false, ItemResult::Refused, -4},
        {ProtocolError::NoReply, false, ItemResult::PhoneLost, ProtocolError::NoReply},
        {ProtocolError::UnexpectedReply, false, ItemResult::ProtocolError, ProtocolError::UnexpectedReply},
        // A reply cut short by an unplugged phone reads as an unexpected one.
        {ProtocolError::UnexpectedReply, true, ItemResult::PhoneLost, ProtocolError::NoReply},
        {ProtocolError::BadReplySyntax, true, ItemResult::PhoneLost, ProtocolError::NoReply},
        {ProtocolError::CmeError + 4, true, ItemResult::Refused, ProtocolError::CmeError + 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const ProtocolError error = c.portLost ? ProtocolError(c.code).WithPortLost() : ProtocolError(c.code);
        const ItemOutcome outcome = OutcomeOfError(error, Operation::Retrieval, "/x", false);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.code, c.outcomeCode);
        TransferOutcome whole;
        whole.items.push_back(outcome);
        EXPECT_EQ(whole.objectMissing(), c.result == ItemResult::NotOnPhone);
    }
}

TEST(TransferRunner, NoPhoneGivesPhoneLostOnce) {
    auto connection =
        std::make_shared<PhoneConnection>(ConnectionHost::Of(std::make_shared<QuietConnectionHost>()));
    TransferFakes fakes;
    bool ran = false;
    TransferOperations operations;
    operations.retrieve = [&](TransferJob &, PhoneConnection &) { return ran = true; };
    TransferJob job = TransferJob::ForRetrieve({}, fakes.services());
    EXPECT_EQ(RunTransfer(job, *connection, operations), TR_PHONE_LOST);
    EXPECT_FALSE(ran);
    EXPECT_EQ(fakes.messages.lostNotices(), std::vector<std::string>{"IDS_MOBILE_LOST_DLG"});
}

}  // namespace
