// A transfer with the phone, without any window: the job (what to send, fetch
// or delete, and how far it got), and the small interfaces through which the
// operations report progress, ask questions, show messages and read texts and
// settings. The windowed program implements them in its transfer dialog (by
// posting to the main thread and waiting for answers), the command-line
// program on the console, the tests in memory (TransferTestDoubles.h).
//
// Threads: the operations run on a worker thread that holds the connection's
// lock; every interface here is called on that thread, except Cancel(), which
// any thread may call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace phonora {

enum TransferMode : int32_t {
    kSendOneFile = 0,
    kRetrieve = 1,
    kDelete = 2,
    kSendFiles = 3,  // the files come from the item provider
};

// The worker's result, which is also the transfer dialog's modal result.
enum TransferResult : int32_t {
    TR_DONE = 1,        // the operation succeeded
    TR_FAILED = 2,      // it failed and no cancel was asked
    TR_CANCELLED = 3,   // it failed after a cancel, or a cancel came before it started
    TR_PHONE_LOST = 4,  // no phone when the worker started or when it had the lock
};

// The outputs of one call of an item provider. Which fields a provider fills
// depends on the operation that asks:
//   retrieval: displayName, path (the destination), objectName, typeId
//   upload:    displayName (the name the phone stores), path, secondPath,
//              typeId, secondTypeId (left at -1 when there is no second file)
//   deletion:  displayName, objectName, size
// Texts are UTF-8, except objectName: the phone's own bytes, sent back as they
// were listed.
struct TransferItem {
    std::string displayName;
    std::string path;
    std::string secondPath;
    std::string objectName;
    int32_t typeId = -1;
    int32_t secondTypeId = -1;
    int32_t size = 0;
};

class TransferJob;

// Index 0: returns the number of items. Index i (1..n): fills `item` and
// returns 0, or 1 to skip item i. Index -i: item i is done (the caller updates
// its view); the result is ignored.
using ItemProvider = std::function<int32_t(TransferJob &job, int32_t index, TransferItem &item)>;

// The transfer dialog's gauge and four text lines.
class TransferProgress {
public:
    virtual ~TransferProgress() = default;
    // The gauge's unit: bytes of the object, or objects to delete. The
    // position goes back to 0.
    virtual void SetRange(int64_t range) = 0;
    virtual void SetPosition(int64_t position) = 0;
    virtual void SetTopLine(const std::string &text) = 0;      // the object's name
    virtual void SetStatusLine(const std::string &text) = 0;   // the step
    virtual void SetInfoLine(const std::string &text) = 0;     // amounts, time left
    virtual void SetCounterLine(const std::string &text) = 0;  // "(2/5)"
};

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

enum class ReportAnswer { Abort, Retry, Ignore };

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
    // Send: one file (flags bit 0 clear) or the provider's files (bit 0 set).
    static TransferJob ForSend(const std::string &path, int32_t typeId, const std::string &name,
                               int32_t flags, ItemProvider provider, TransferServices services);
    // Retrieve into `folder`: one object named fileName (the caller then sets
    // objectName and typeId), or the provider's objects. kind 2: objects of a
    // format category (vCards, vCalendars), which travel unframed.
    static TransferJob ForRetrieve(const std::string &folder, const std::string &fileName, int32_t kind,
                                   ItemProvider provider, TransferServices services);
    static TransferJob ForDelete(ItemProvider provider, TransferServices services);

    TransferJob(TransferJob &&other) noexcept;
    TransferJob &operator=(TransferJob &&) = delete;

    ItemProvider itemProvider;  // empty for a single object
    int32_t mode = kSendOneFile;
    int32_t typeId = -1;
    int32_t kind = 0;
    std::string fileName;
    std::string location;
    std::string objectName;
    int32_t uploadState[2] = {0, 0};  // working values of the single-file upload

    // Set by Cancel (any thread); read by the operations between steps. It
    // starts cleared when the job is made, so an early cancel is not lost.
    bool cancelled() const { return cancelled_.load(); }
    void Cancel() { cancelled_ = true; }

    TransferServices services;
    TransferProgress &progress() const { return *services.progress; }
    TransferQuestions &questions() const { return *services.questions; }
    TransferMessages &messages() const { return *services.messages; }
    TransferTexts &texts() const { return *services.texts; }
    TransferSettings &settings() const { return *services.settings; }

    // Whether to make a conversion: never and always answer at once; ask puts
    // the question, and a ticked "do not ask again" stores the answer as the
    // new mode.
    bool ShouldConvert(Conversion which, const std::string &question);

private:
    TransferJob() = default;
    std::atomic<bool> cancelled_{false};
};

}  // namespace phonora
