#include "transfer/ObjectUpload.h"

#include "base/LocalFiles.h"
#include "base/PathParts.h"
#include "media/SoundConversion.h"
#include "types/ObjectTypes.h"
#include "protocol/ProtocolError.h"
#include "protocol/ProtocolMessages.h"
#include "transfer/ObjectCache.h"
#include "transfer/SendNames.h"
#include "transfer/SendingSupport.h"
#include "transfer/TransferErrors.h"

#include <cstring>
#include <limits>

namespace phonora {
namespace {

constexpr uint64_t kLargestTotal = std::numeric_limits<int32_t>::max();
// The phone's own code for an object it refused after its data (65505).
constexpr int32_t kRefusedAfterData = 65505 - 65536;

void PutLe16(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLe32(std::vector<uint8_t> &out, uint64_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

void PutBlockHeader(std::vector<uint8_t> &out, int32_t type, uint16_t kind, uint64_t length) {
    PutLe16(out, static_cast<uint32_t>(type) & 0xFFFF);
    PutLe16(out, kind);
    PutLe32(out, length);
}

std::string Narrow(const wchar_t *text) {
    std::string out;
    for (; *text != 0; ++text)
        out += static_cast<char>(*text);  // type names are ASCII
    return out;
}

// The phone's closing of a write: "\r\nNO CARRIER\r\n", then its verdict.
// The phone refusing the object after its data raises NoReply (the
// bad-cable case) with its own code left in `refusal`.
void WaitForEnd(PhoneLink &link, uint64_t total, int32_t &refusal) {
    static constexpr char kClosing[] = "\r\nNO CARRIER\r\n";
    constexpr int32_t kClosingLength = sizeof kClosing - 1;
    uint8_t closing[kClosingLength];
    const int32_t got = link.ReadBytes(closing, kClosingLength, AckTimeoutMs(total));
    if (got == 0)
        throw ProtocolError(ProtocolError::NoReply);
    if (got != kClosingLength || std::memcmp(closing, kClosing, kClosingLength) != 0)
        throw ProtocolError(ProtocolError::UnexpectedReply);
    char line[256];
    if (!link.ReadLine(line, sizeof line, 2000))
        return;
    const std::string text(line);
    if (text.rfind("+KPSW: ", 0) == 0) {
        link.ReadLine(line, sizeof line, 500);
        return;
    }
    // The phone refusing the object after its data.
    if (text == "+CME ERROR: 100,65505" || text == "+CME ERROR: 65505") {
        refusal = kRefusedAfterData;
        throw ProtocolError(ProtocolError::NoReply);
    }
    PhoneLink::CheckErrorLine(text);
    throw ProtocolError(ProtocolError::UnexpectedReply);
}

// What one attempt at a file left behind for the handler.
struct Attempt {
    bool converted = false;  // the data sent were re-coded
    bool dataMode = false;   // after CONNECT, not yet closed
    bool restart = false;    // the link speed was lowered: send the file again
    // The lower speed was declined: the file is not sent, and the run goes on
    // with the next one. `refusal`: the phone's own code when it answered
    // (0: it stayed silent).
    bool declined = false;
    int32_t refusal = 0;
};

class Uploader {
public:
    Uploader(TransferJob &job, PhoneConnection &connection)
        : job_(job), connection_(connection), link_(connection.link()) {}

    bool Run();

private:
    void SendFile(const SendItem &item, const std::string &typeName, Attempt &attempt);

    TransferJob &job_;
    PhoneConnection &connection_;
    PhoneLink &link_;
    // Cleared by the first file that is not re-coded, for the whole operation.
    bool convert_ = true;
};

bool Uploader::Run() {
    // A written object may replace one fetched before under its name.
    CacheFreshness::Written(connection_.generation());
    link_.Clear();
    // A restart goes on with the file that failed.
    const auto n = static_cast<int32_t>(job_.sendItems.size());
    for (int32_t i = 1; i <= n;) {
        const auto index = static_cast<size_t>(i - 1);
        const SendItem &item = job_.sendItems[index];
        job_.ReportItem(i, n, FileNameOf(item.path), TransferPhase::Reading);
        if (item.typeId == kTypeUnknown) {
            // A file of no known type: said so, and the others go.
            job_.messages().ShowError(job_.texts().Text("IDS_UNKNOWN_FORMAT"), job_.texts().Text("Phonora"));
            job_.SetItemOutcome(index, ItemOutcome{ItemResult::Skipped, 0, 0, item.path, {}, 0});
            ++i;
            continue;
        }
        const wchar_t *typeName = GetTypeNameOfId(item.typeId);
        if (typeName == nullptr) {
            job_.messages().ShowError(job_.texts().Text("IDS_UNKNOWN_FORMAT"), job_.texts().Text("Phonora"));
            job_.SetItemOutcome(index, ItemOutcome{ItemResult::Skipped, 0, 0, item.path, {}, 0});
            return false;
        }
        Attempt attempt;
        try {
            SendFile(item, Narrow(typeName), attempt);
        } catch (const ProtocolError &error) {
            if (attempt.dataMode)
                link_.LeaveSending(true);
            if (error.code() == sending::kBadFormat && attempt.converted && !job_.cancelled()) {
                // The phone cannot take the re-coded sound: never again for
                // this phone, and this file goes again as it is.
                connection_.SetPerPhoneFlags(connection_.perPhoneFlags() | sending::kNoAdpcmForThisPhone);
                continue;
            }
            job_.SetItemOutcome(index, OutcomeOfError(link_.Explained(error), Operation::Upload, item.path,
                                                      job_.cancelled()));
            return false;
        }
        if (attempt.restart)
            continue;
        if (attempt.declined) {
            // The phone is back at commands (the offer saw to it): this file
            // failed with the phone's own answer, the next ones still go.
            job_.SetItemOutcome(index, attempt.refusal != 0
                                           ? ItemOutcome{ItemResult::Refused, attempt.refusal, 0, item.path, {}, 0}
                                           : ItemOutcome{ItemResult::PhoneLost, ProtocolError::NoReply, 0,
                                                         item.path, {}, 0});
            ++i;
            continue;
        }
        if (job_.cancelled()) {
            job_.SetItemOutcome(index, ItemOutcome{ItemResult::Cancelled, 0, 0, item.path, {}, 0});
            return false;
        }
        job_.SetItemOutcome(index, ItemOutcome{ItemResult::Done, 0, 0, item.path, {}, job_.status().total});
        ++i;
    }
    return !job_.cancelled();
}

void Uploader::SendFile(const SendItem &item, const std::string &typeName, Attempt &attempt) {
    std::vector<uint8_t> content = sending::ReadWholeFile(item.path, job_.messages());
    const bool hasSecond = item.secondTypeId != kTypeUnknown;
    std::vector<uint8_t> second;
    if (hasSecond)
        second = sending::ReadWholeFile(item.secondPath, job_.messages());

    // The plan asked for the re-coded sound; the phone may have refused it
    // before, and a run stops re-coding at its first file sent as it is.
    if (item.conversion == SendConversion::PhoneAdpcm &&
        (connection_.perPhoneFlags() & sending::kNoAdpcmForThisPhone) == 0 && convert_) {
        std::vector<uint8_t> adpcm = ConvertWavToPhoneAdpcm(content);
        if (adpcm.empty()) {
            convert_ = false;
        } else {
            content = std::move(adpcm);
            attempt.converted = true;
        }
    } else {
        convert_ = false;
    }

    const bool framed = connection_.protocolVersion() >= 201;
    UploadFrame frame;
    uint64_t total = content.size();
    if (framed) {
        std::optional<SecondBlock> block;
        if (hasSecond)
            block = SecondBlock{item.secondTypeId, static_cast<uint32_t>(second.size())};
        frame = BuildUploadFrame(Utf16FromUtf8(item.name), item.typeId,
                                 static_cast<uint32_t>(content.size()), block);
        total = frame.total;
    }
    if (total > kLargestTotal)
        throw ProtocolError(ProtocolError::NotEnoughMemory);

    job_.ReportTotal(static_cast<int64_t>(content.size()));
    job_.ReportPhase(attempt.converted ? TransferPhase::SendingConverted : TransferPhase::Sending);

    // A late answer to the previous file must not pass for this one's.
    link_.Command("AT+KPSW=\"" + link_.EncodeName(typeName) + "\"," + std::to_string(total));
    link_.WaitFor("CONNECT", 10000);
    attempt.dataMode = true;

    link_.ResetSentCounter();
    auto send = [&](const std::vector<uint8_t> &bytes) {
        link_.Send(bytes.data(), static_cast<int>(bytes.size()));
    };
    if (framed) {
        send(frame.head);
        send(content);
        if (hasSecond) {
            send(frame.secondHead);
            send(second);
        }
    } else {
        send(content);
    }
    sending::WatchSending(
        job_, link_,
        sending::WatchTarget{static_cast<uint32_t>(total), static_cast<int64_t>(content.size()), 50});
    try {
        WaitForEnd(link_, total, attempt.refusal);
    } catch (const ProtocolError &error) {
        if (!sending::LowerSpeedApplies(link_.Explained(error), connection_))
            throw;
        attempt.dataMode = false;  // the offer leaves data mode itself
        if (sending::OfferLowerSpeed(job_, connection_, item.path, true)) {
            attempt.restart = true;
            attempt.refusal = 0;
            return;
        }
        // Declined: the phone never confirmed the object, so it is not sent.
        attempt.declined = true;
        return;
    }
    attempt.dataMode = false;
    job_.ReportDone(static_cast<int64_t>(content.size()));
    job_.ReportPhase(TransferPhase::Closing);
}

}  // namespace

UploadFrame BuildUploadFrame(std::u16string_view name, int32_t typeId, uint32_t contentLength,
                             std::optional<SecondBlock> second) {
    UploadFrame frame;
    const uint64_t nameBytes = 2 * static_cast<uint64_t>(name.size());
    frame.total = uint64_t{contentLength} + nameBytes + 24;
    if (second)
        frame.total += uint64_t{second->length} + 8;
    frame.head.reserve(static_cast<size_t>(24 + nameBytes));
    PutLe32(frame.head, frame.total - 4);
    PutLe32(frame.head, 65537);
    PutBlockHeader(frame.head, 0, 0, nameBytes);
    for (const char16_t unit : name)
        PutLe16(frame.head, unit);
    PutBlockHeader(frame.head, typeId, 1, contentLength);
    if (second)
        PutBlockHeader(frame.secondHead, second->typeId, 2, second->length);
    return frame;
}

int64_t AckTimeoutMs(uint64_t total) { return static_cast<int64_t>(total / 1024) * 117 + 10117; }

bool UploadObjects(TransferJob &job, PhoneConnection &connection) { return Uploader(job, connection).Run(); }

}  // namespace phonora
