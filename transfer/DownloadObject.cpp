#include "transfer/DownloadObject.h"

#include "base/LocalFiles.h"
#include "base/PathParts.h"
#include "media/SoundConversion.h"
#include "protocol/Digits.h"
#include "protocol/ProtocolError.h"
#include "protocol/ProtocolMessages.h"
#include "transfer/ObjectCache.h"
#include "transfer/SendNames.h"
#include "transfer/SendingSupport.h"
#include "transfer/TransferErrors.h"
#include "transfer/VideoSending.h"
#include "types/ObjectTypes.h"

#include <sys/stat.h>

namespace phonora {
namespace {

bool StartsWith(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

// One part of the object: its selector, type and bytes.
struct Part {
    int32_t selector = 0;
    int32_t typeId = kTypeUnknown;
    const std::vector<uint8_t> *bytes = nullptr;
};

class DownloadSender {
public:
    DownloadSender(TransferJob &job, PhoneConnection &connection, size_t index)
        : job_(job), connection_(connection), index_(index) {}

    bool Run();

private:
    enum class Outcome { Sent, Again };
    Outcome Attempt();
    void CheckCancel() const {
        if (job_.cancelled())
            ProtocolError::Raise(ProtocolError::Cancelled);
    }
    uint32_t AskSizeLimit();
    void SendName();
    // False when the speed was lowered and everything goes again.
    bool SendPart(const Part &part);

    const SendItem &item() const { return job_.sendItems[index_]; }

    TransferJob &job_;
    PhoneConnection &connection_;
    const size_t index_;
    PhoneLink &link_ = connection_.link();
    bool convert_ = true;
    bool converted_ = false;
    bool opened_ = false;
};

bool DownloadSender::Run() {
    if (!ConvertVideoForSending(job_, index_, connection_))
        return false;
    const auto items = static_cast<int32_t>(job_.sendItems.size());
    job_.ReportItem(static_cast<int32_t>(index_) + 1, items, FileNameOf(item().path), TransferPhase::Reading);
    if (item().typeId == kTypeUnknown) {
        job_.messages().ShowError(job_.texts().Text("IDS_UNKNOWN_FORMAT"), job_.texts().Text("Phonora"));
        job_.SetItemOutcome(index_, ItemOutcome{ItemResult::Skipped, 0, 0, item().path, {}, 0});
        return true;
    }
    for (;;) {
        converted_ = false;
        opened_ = false;
        try {
            if (Attempt() == Outcome::Sent) {
                if (job_.cancelled()) {
                    job_.SetItemOutcome(index_, ItemOutcome{ItemResult::Cancelled, 0, 0, item().path, {}, 0});
                    return false;
                }
                job_.SetItemOutcome(
                    index_, ItemOutcome{ItemResult::Done, 0, 0, item().path, {}, job_.status().total});
                return true;
            }
        } catch (const ProtocolError &error) {
            if (opened_)
                link_.LeaveSending(false);
            if (error.code() == sending::kBadFormat && converted_ && !job_.cancelled()) {
                // The phone cannot take the re-coded sound: never again for
                // this phone, and the file goes again as it is.
                connection_.SetPerPhoneFlags(connection_.perPhoneFlags() | sending::kNoAdpcmForThisPhone);
                job_.ReportDone(0);
                continue;
            }
            job_.SetItemOutcome(index_, OutcomeOfError(link_.Explained(error), Operation::Upload, item().path,
                                                       job_.cancelled()));
            return false;
        }
    }
}

DownloadSender::Outcome DownloadSender::Attempt() {
    // The phone's limit first: a file it cannot take is refused before it is
    // read (a sound to be re-coded shrinks, so it is read all the same).
    const uint32_t limit = AskSizeLimit();
    // The plan asked for the re-coded sound; the phone may have refused it.
    const bool mayRecode = item().conversion == SendConversion::PhoneAdpcm &&
                           (connection_.perPhoneFlags() & sending::kNoAdpcmForThisPhone) == 0 && convert_;
    struct stat st {};
    if (!mayRecode && ::stat(item().path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) >= limit)
        ProtocolError::Raise(ProtocolError::NotEnoughMemory);

    std::vector<uint8_t> content = sending::ReadWholeFile(item().path, job_.messages());
    // The second part; the item itself is never changed, so that a new
    // attempt sends the same parts.
    const int32_t secondSelector = item().secondSelector;
    const int32_t secondType = item().secondTypeId;
    std::vector<uint8_t> second;
    if (secondSelector != 0)
        second = sending::ReadWholeFile(item().secondPath, job_.messages());

    if (mayRecode) {
        std::vector<uint8_t> adpcm = ConvertWavToPhoneAdpcm(content);
        if (adpcm.empty()) {
            convert_ = false;
        } else {
            content = std::move(adpcm);
            converted_ = true;
        }
    } else {
        convert_ = false;
    }

    job_.ReportTotal(static_cast<int64_t>(content.size()));
    job_.ReportPhase(TransferPhase::Opening);
    if (content.size() >= limit)
        ProtocolError::Raise(ProtocolError::NotEnoughMemory);
    CheckCancel();

    opened_ = true;
    SendName();

    job_.ReportPhase(converted_ ? TransferPhase::SendingConverted : TransferPhase::Sending);
    if (!SendPart(Part{0, item().typeId, &content}))
        return Outcome::Again;
    if (secondSelector != 0) {
        job_.ReportTotal(static_cast<int64_t>(second.size()));
        if (!SendPart(Part{secondSelector, secondType, &second}))
            return Outcome::Again;
    }

    job_.ReportPhase(TransferPhase::Closing);
    link_.Command("AT+KDOBJ=1,0");
    link_.WaitFor("OK", 15000);
    opened_ = false;
    return Outcome::Sent;
}

uint32_t DownloadSender::AskSizeLimit() {
    link_.Command("AT+KDOBJ?");
    char line[256];
    if (!link_.ReadLine(line, sizeof line, 2000))
        ProtocolError::Raise(ProtocolError::NoReply);
    const std::string text(line);
    if (!StartsWith(text, "+KDOBJ: ")) {
        PhoneLink::CheckErrorLine(text);
        ProtocolError::Raise(ProtocolError::UnexpectedReply);
    }
    // A limit that is not a number cannot be trusted either way.
    size_t i = 8;
    const uint64_t limit = ReadDigits(text, i, UINT32_MAX);
    if (i == 8)
        ProtocolError::Raise(ProtocolError::UnexpectedReply);
    // The answer's own "OK" is read here, before anything may end the
    // attempt: left on the line, it would answer the next command.
    link_.WaitFor("OK", 2000);
    return static_cast<uint32_t>(limit);
}

void DownloadSender::SendName() {
    for (;;) {
        link_.Command("AT+KDOBJ=1,1");
        link_.WaitFor("OK", 2000);
        CheckCancel();
        job_.ReportPhase(TransferPhase::Naming);
        // Without a name the phone names the object itself.
        if (item().name.empty())
            return;
        if ((connection_.perPhoneFlags() & kPhone8BitNames) == 0) {
            const std::string units = Utf16LeBytes(Utf16FromUtf8(item().name));
            link_.Command("AT+KDOBJ=2,1,6,0," + std::to_string(units.size()));
            char line[256];
            if (!link_.ReadLine(line, sizeof line, 2000))
                ProtocolError::Raise(ProtocolError::NoReply);
            const std::string text(line);
            if (StartsWith(text, "+CME ERROR: 100,") || text == "ERROR") {
                // This phone takes 8-bit names only, from now on.
                connection_.SetPerPhoneFlags(connection_.perPhoneFlags() | kPhone8BitNames);
                continue;
            }
            if (text != "CONNECT") {
                PhoneLink::CheckErrorLine(text);
                ProtocolError::Raise(ProtocolError::UnexpectedReply);
            }
            link_.Send(reinterpret_cast<const uint8_t *>(units.data()), static_cast<int>(units.size()));
        } else {
            const Latin1Name name = Latin1FromUtf8(item().name);
            if (name.replaced)
                job_.ReportNameOnPhone(name.shown);
            link_.Command("AT+KDOBJ=2,1,3,0," + std::to_string(name.bytes.size()));
            link_.WaitFor("CONNECT", 2000);
            link_.Send(reinterpret_cast<const uint8_t *>(name.bytes.data()),
                       static_cast<int>(name.bytes.size()));
        }
        link_.WaitFor("OK", 2000);
        CheckCancel();
        return;
    }
}

bool DownloadSender::SendPart(const Part &part) {
    const std::vector<uint8_t> &bytes = *part.bytes;
    link_.Command("AT+KDOBJ=2,1," + std::to_string(part.selector) + "," + std::to_string(part.typeId) + "," +
                  std::to_string(bytes.size()));
    link_.WaitFor("CONNECT", 5000);
    link_.ResetSentCounter();
    link_.Send(bytes.data(), static_cast<int>(bytes.size()));
    sending::WatchSending(
        job_, link_,
        sending::WatchTarget{static_cast<uint32_t>(bytes.size()), static_cast<int64_t>(bytes.size()), 100});
    try {
        link_.WaitFor("OK", 15000);
    } catch (const ProtocolError &error) {
        if (!sending::LowerSpeedApplies(link_.Explained(error), connection_))
            throw;
        opened_ = false;  // the offer leaves data mode itself
        if (sending::OfferLowerSpeed(job_, connection_, item().path, false))
            return false;
        // Declined: the phone never acknowledged the part, so it is not sent.
        throw;
    }
    job_.ReportDone(static_cast<int64_t>(bytes.size()));
    return true;
}

}  // namespace

bool SendDownloadObject(TransferJob &job, PhoneConnection &connection) {
    // A written object may replace one fetched before under its name.
    CacheFreshness::Written(connection.generation());
    for (size_t index = 0; index < job.sendItems.size(); ++index) {
        if (job.cancelled() || !DownloadSender(job, connection, index).Run())
            return false;
    }
    return true;
}

}  // namespace phonora
