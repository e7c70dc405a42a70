// A transfer with the phone, without any window: the job (what to send, fetch
// or delete), and the small interfaces through which an operation reports
// progress as facts, asks questions and reads texts and settings, and the
// outcome it leaves: what became of each item.
//
//   plan (TransferPlan.h, SendPlan.h) -> operation on the worker
//     -> TransferStatus to TransferProgress (the dialog's lines, the console bar)
//     -> TransferOutcome in the job (the message, the exit status, the JSON)
//
// The windowed program implements the interfaces in its transfer dialog (by
// posting to the main thread and waiting for answers), the command-line
// program on the console, the tests in memory (tests/support/TransferFakes.h).
//
// Threads: the operations run on a worker thread that holds the connection's
// lock; every interface here is called on that thread, except Cancel(), which
// any thread may call. The outcome is read once RunTransfer has returned.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace phonora {

class ObjectCache;

enum TransferMode : int32_t {
    kSendOneFile = 0,  // the download-object channel ("AT+KDOBJ")
    kRetrieve = 1,
    kDelete = 2,
    kSendFiles = 3,  // object writes ("AT+KPSW")
};

// The worker's result, which is also the transfer dialog's modal result.
enum TransferResult : int32_t {
    TR_DONE = 1,        // the operation succeeded
    TR_FAILED = 2,      // it failed and no cancel was asked
    TR_CANCELLED = 3,   // it failed after a cancel, or a cancel came before it started
    TR_PHONE_LOST = 4,  // no phone when the worker started or when it had the lock
};

// How a file travels to the phone.
enum class SendChannel : int32_t {
    ObjectWrite = 0,     // one "AT+KPSW" data exchange per file, framed or plain
    DownloadObject = 1,  // "AT+KDOBJ": size limit, name and parts each on their own
};

// What is made of a file before it goes. The plan chooses it from the file;
// the upload still leaves it out where the phone or the user says no (a phone
// that refused the re-coded sound, a phone model that plays any video, no
// encoder, the user's answer) and sends the file as it is.
enum class SendConversion : int32_t {
    None = 0,
    PhoneAdpcm = 1,  // a WAV sound re-coded into the phone's ADPCM, in memory
    Mp4Copy = 2,     // a video's MP4 copy made beside it (download-object only)
};

// One file to send, as the send plan made it (SendPlan.h). Texts are UTF-8.
struct SendItem {
    std::string path;     // the file read
    int category = 0;     // the storage category its type belongs to; 0 when none
    int32_t typeId = -1;  // -1: of no known type (skipped, its message shown)
    std::string name;     // the name the phone stores (without extension)
    SendConversion conversion = SendConversion::None;
    SendChannel channel = SendChannel::ObjectWrite;
    // A second file sent with the first in the same object, when there is one:
    // the second block of an object write, the part of selector
    // `secondSelector` of a download-object.
    std::string secondPath;
    int32_t secondTypeId = -1;
    int32_t secondSelector = 0;
};

// One object to delete, as it was listed.
struct DeleteItem {
    int category = 0;         // the storage category it was listed in; 0 when not known
    std::string objectName;   // the phone's bytes, sent back unchanged
    std::string displayName;  // UTF-8, for the user
    int32_t typeId = -1;
    int64_t size = 0;  // as listed: bounds the wait for the phone's answer
};

// One object to fetch, as the planning function made it (TransferPlan.h):
// the phone's object and where its file goes. `retyped` and `pcmCopy` are the
// paths reserved for the same object under the extension of what its content
// turns out to be, and for its PCM copy, so that no item of a run replaces
// another item's file.
struct RetrievalItem {
    int category = 0;         // the storage category it was listed in; 0 when not known
    std::string objectName;   // the phone's bytes, sent back unchanged
    std::string displayName;  // UTF-8, for the user
    int32_t typeId = -1;
    int64_t size = 0;         // as listed
    std::string path;         // the destination
    bool replace = false;     // the user already agreed to replace what stands there
    std::vector<std::pair<int32_t, std::string>> retyped;  // type id -> path
    std::string pcmCopy;
};

// What a retrieval receives: framed objects, or the unframed objects of the
// format categories (vCards and vCalendars). The retrieval chooses it for
// each item from the item's category.
enum class RetrievalKind : int32_t { Objects = 0, Formats = 2 };
RetrievalKind RetrievalKindOf(int category);

// What the worker is doing, for the front end to word.
enum class TransferPhase {
    Preparing,         // before the first step
    Opening,           // opening the exchange with the phone
    Reading,           // reading the local file to send
    Asking,            // asking the phone for the object
    Receiving,         // object bytes arriving
    Sending,           // object bytes leaving
    SendingConverted,  // bytes of a sound re-coded for the phone leaving
    Naming,            // sending the object's name (download-object upload)
    WaitingForPhone,   // all sent; the phone has still to confirm
    Closing,           // leaving data mode, saving the file
    Deleting,          // a deletion asked of the phone
    Converting,        // making a converted copy (video)
};

// Progress as facts: which item of how many, its name, the phase and the
// amounts. `done` and `total` count bytes of the current item, or objects for
// a deletion. `secondsLeft` is -1 until the upload has an estimate.
struct TransferStatus {
    int32_t item = 0;  // 1..items; 0 before the first
    int32_t items = 0;
    std::string name;  // UTF-8: the object's or the file's name
    TransferPhase phase = TransferPhase::Preparing;
    int64_t done = 0;
    int64_t total = 0;
    int64_t secondsLeft = -1;
    std::string nameOnPhone;  // the name a phone of 8-bit names stores instead, UTF-8
};

// Receives every change of the status, on the worker thread. The transfer
// dialog words it as its four lines and gauge; the command line as its bar.
class TransferProgress {
public:
    virtual ~TransferProgress() = default;
    virtual void OnProgress(const TransferStatus &status) = 0;
};

// What became of one item.
enum class ItemResult {
    NotAttempted,    // the operation ended before it
    Done,
    Skipped,         // the user kept the existing file, or the file is of no known type
    Cancelled,
    PhoneLost,       // no answer, the data stalled, the phone gone
    LocalFileError,  // a local file could not be read or written: `error`, `path`
    NotOnPhone,      // the phone says there is no such object
    Refused,         // the phone refused it: `code`
    ProtocolError,   // the phone answered something else: `code`
};

struct ItemOutcome {
    ItemResult result = ItemResult::NotAttempted;
    int32_t code = 0;                  // the error code (ProtocolError.h)
    int error = 0;                     // errno of a local file error, 0 when none is known
    std::string path;                  // the local file concerned
    std::vector<std::string> written;  // the files written: the object's first, then its copies
    int64_t bytes = 0;                 // object bytes moved
};

// The account of one operation: an outcome per item, in order, and what
// ended it when that is no item's (the phone gone before the first item).
struct TransferOutcome {
    std::vector<ItemOutcome> items;
    ItemOutcome ending;

    // The outcome that failed (an item's or the ending), or null.
    const ItemOutcome *failure() const;
    // Whether the phone said an object is not there (the browser reloads).
    bool objectMissing() const;
};

// Whether a result is a failure (anything but done, skipped, not attempted).
bool IsFailure(ItemResult result);

enum class OverwriteAnswer { Yes, YesToAll, No, Cancel, Rename };

struct OverwriteReply {
    OverwriteAnswer answer = OverwriteAnswer::Cancel;
    std::string newPath;  // Rename: the path the user chose instead
};

// The three conversions the user decides on: never, ask or always.
enum class Conversion {
    AdpcmToPcm,  // "Settings/ADPCM2PCM": PCM copy of a phone-ADPCM sound
    AmrToPcm,    // "Settings/AMR2PCM": PCM copy of an AMR sound
    Video,       // "Settings/VDRX": re-encoding a video before sending it
};

enum class ConverterMode : int32_t { Never = 0, Ask = 1, Always = 2 };

struct ConvertReply {
    bool yes = false;
    bool dontAskAgain = false;  // "Do not ask this question anymore" was ticked
};

// Questions put to the user while the worker waits for the answer.
class TransferQuestions {
public:
    virtual ~TransferQuestions() = default;
    // An existing file at `path` (UTF-8) would be replaced.
    virtual OverwriteReply AskOverwrite(const std::string &path) = 0;
    // The conversion question with its "do not ask again" box; `text` is the
    // question, already formatted.
    virtual ConvertReply AskConvert(Conversion which, const std::string &text) = 0;
    // The bad-cable offer: true to go on at the lower speed.
    virtual bool OfferLowerSpeed(const std::string &text) = 0;
};

// The answers to an unexpected error on a local file: Abort ends the
// operation (the report itself was its message), Retry and Ignore as their
// names say; Fail ends it with the file's error as the operation's message
// (for a front end that cannot ask).
enum class ReportAnswer { Abort, Retry, Ignore, Fail };

// Messages for the user.
class TransferMessages {
public:
    virtual ~TransferMessages() = default;
    // The one message of a failed operation: already looked up and formatted,
    // with its caption (empty, " ", or the program's name).
    virtual void ShowError(const std::string &text, const std::string &caption) = 0;
    // A system call on a local file that should not fail did: `what` names
    // the call and the file, `error` is errno. The answer says whether to
    // retry it, give up (abort) or go on as if it had worked (ignore).
    virtual ReportAnswer ReportUnexpectedError(const std::string &what, int error) = 0;
    // The phone was not there for the transfer: a warning for the log only.
    virtual void NotifyPhoneLost(const std::string &text) = 0;
};

// One argument of a catalog text: an integer or a UTF-8 text.
using TextArg = std::variant<int64_t, std::string>;

// The program's catalogs.
class TransferTexts {
public:
    virtual ~TransferTexts() = default;
    // The text of a key ("IDS_..." or an English text), in the user's language.
    virtual std::string Text(const std::string &key) = 0;
    // The text of a key filled with positional arguments.
    virtual std::string Format(const std::string &key, const std::vector<TextArg> &args) = 0;
};

// Settings the operations read and write.
class TransferSettings {
public:
    virtual ~TransferSettings() = default;
    virtual ConverterMode GetConverterMode(Conversion which) = 0;
    // Kept for the rest of the session and saved (the "do not ask again" box).
    virtual void SetConverterMode(Conversion which, ConverterMode mode) = 0;
};

struct TransferServices {
    TransferProgress *progress = nullptr;
    TransferQuestions *questions = nullptr;
    TransferMessages *messages = nullptr;
    TransferTexts *texts = nullptr;
    TransferSettings *settings = nullptr;
};

class TransferJob {
public:
    // Send the planned files (SendPlan.h). The items share one channel, the
    // plan's; the first item's decides the mode (kSendOneFile for the
    // download-object channel, kSendFiles for object writes).
    static TransferJob ForSend(std::vector<SendItem> items, TransferServices services);
    // Retrieve the planned items (TransferPlan.h), each framed as its
    // category travels (RetrievalKindOf).
    static TransferJob ForRetrieve(std::vector<RetrievalItem> items, TransferServices services);
    // Delete the listed objects, in order.
    static TransferJob ForDelete(std::vector<DeleteItem> items, TransferServices services);

    TransferJob(TransferJob &&other) noexcept;
    TransferJob &operator=(TransferJob &&) = delete;

    // The job's items: those of its mode.
    std::vector<SendItem> sendItems;
    std::vector<RetrievalItem> retrievalItems;
    std::vector<DeleteItem> deleteItems;
    int32_t mode = kSendOneFile;
    // The objects' bytes as they are: a retrieval neither renames a file by
    // its content nor makes copies (backup keeps exact copies; a restore's
    // plan asks the upload for no conversion).
    bool exactBytes = false;
    // Where a retrieval keeps the objects it fetches, and finds those fetched
    // before that are still fresh (CacheFreshness, ObjectCache.h); a deletion
    // drops the copies of the objects it deleted. None: every object comes
    // from the phone. Not owned.
    const ObjectCache *cache = nullptr;

    // Called on the worker as soon as an item's outcome is known (a view
    // drops a deleted object at once, a list marks a file sent); `index`
    // counts the job's items from 0. May be empty.
    std::function<void(size_t index, const ItemOutcome &outcome)> onItemDone;

    // Set by Cancel (any thread); read by the operations between steps. It
    // starts cleared when the job is made, so an early cancel is not lost.
    bool cancelled() const { return cancelled_.load(); }
    void Cancel() { cancelled_ = true; }

    TransferServices services;
    TransferQuestions &questions() const { return *services.questions; }
    TransferMessages &messages() const { return *services.messages; }
    TransferTexts &texts() const { return *services.texts; }
    TransferSettings &settings() const { return *services.settings; }

    // The status as the operation moves on: each call changes some facts and
    // reports the whole status to the progress observer.
    const TransferStatus &status() const { return status_; }
    // A new item: its number, name and first phase; the amounts start over.
    void ReportItem(int32_t item, int32_t items, const std::string &name, TransferPhase phase);
    void ReportPhase(TransferPhase phase);
    void ReportTotal(int64_t total);  // also sets done to 0
    void ReportDone(int64_t done);
    void ReportSecondsLeft(int64_t seconds);
    void ReportNameOnPhone(const std::string &name);

    // What became of the items; filled by the operation.
    TransferOutcome outcome;
    // Records the outcome of item `index` (0-based, growing the list as
    // needed) and tells onItemDone.
    void SetItemOutcome(size_t index, ItemOutcome item);

    // Whether to make a conversion: never and always answer at once; ask puts
    // the question, and a ticked "do not ask again" stores the answer as the
    // new mode.
    bool ShouldConvert(Conversion which, const std::string &question);

private:
    TransferJob() = default;
    void Report();
    std::atomic<bool> cancelled_{false};
    TransferStatus status_;
};

}  // namespace phonora
