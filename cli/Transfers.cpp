// get, put and rm: the transfer operations of the core run by RunTransfer on
// the console forms of the job's interfaces. Local files are checked before a
// phone is sought, so that a wrong name costs no connection.

#include "cli/Commands.h"

#include "cli/PhoneSession.h"
#include "media/VideoConverter.h"
#include "types/ObjectTypes.h"
#include "transfer/DownloadObject.h"
#include "transfer/ObjectDeletion.h"
#include "transfer/ObjectRetrieval.h"
#include "transfer/ObjectUpload.h"
#include "transfer/PhoneNames.h"
#include "transfer/TransferRunner.h"
#include "transfer/VideoSending.h"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace phonora::cli {
namespace {

using Json = nlohmann::ordered_json;

void PrintJson(const Json &document) {
    const std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

std::wstring Widen(const std::string &ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// The job's texts, noting which failure message an operation showed: the
// lost-phone message and the local-file messages decide the exit status.
class WatchedTexts final : public TransferTexts {
public:
    explicit WatchedTexts(TransferTexts &inner) : inner_(inner) {}
    std::string Text(const std::string &key) override {
        Note(key);
        return inner_.Text(key);
    }
    std::string Format(const std::string &key, const std::vector<TextArg> &args) override {
        Note(key);
        return inner_.Format(key, args);
    }
    bool phoneLost() const { return phoneLost_; }
    bool localFile() const { return localFile_; }

private:
    void Note(const std::string &key) {
        if (key == "IDS_ERR_MOBILE_LOST")
            phoneLost_ = true;
        else if (key == "IDS_ERR_CANNOT_OPEN_FILE" || key == "IDS_ERR_CANNOT_READ_FILE")
            localFile_ = true;
    }
    TransferTexts &inner_;
    std::atomic<bool> phoneLost_{false};
    std::atomic<bool> localFile_{false};
};

// Runs one job with Ctrl-C bound to its Cancel, and turns the outcome into
// the exit status. The phone counts as lost when the worker found none, when
// the operation failed with the lost-phone message (no answer, or the data
// stopped) or when the link is gone afterwards.
int RunJob(TransferJob &job, PhoneConnection &connection, const TransferOperations &operations,
           const WatchedTexts &texts, const ConsoleMessages &messages) {
    Interrupt::SetAction([&job] { job.Cancel(); });
    const TransferResult result = RunTransfer(job, connection, operations);
    Interrupt::SetAction({});
    if (Interrupt::Requested())
        return kExitInterrupted;
    if (result == TR_DONE)
        return kExitDone;
    if (result == TR_PHONE_LOST || texts.phoneLost() || !connection.connected())
        return kExitPhoneLost;
    if (texts.localFile() || messages.localFileFailed())
        return kExitLocalFile;
    return kExitFailed;
}

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    bool exists = false;
};

FileIdentity Identify(const std::string &path) {
    struct stat st {};
    FileIdentity id;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        id.modified = st.st_mtim;
    }
    return id;
}

bool Changed(const FileIdentity &before, const FileIdentity &after) {
    return after.exists && (!before.exists || before.device != after.device || before.inode != after.inode ||
                            before.modified.tv_sec != after.modified.tv_sec ||
                            before.modified.tv_nsec != after.modified.tv_nsec);
}

std::string WithoutExtension(const std::string &path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path
                                                                                   : path.substr(0, dot);
}

std::string ExtensionOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? std::string()
                                                                                   : path.substr(dot + 1);
}

std::string BaseName(const std::string &path) { return path.substr(path.rfind('/') + 1); }

std::string Absolute(const std::string &path) {
    if (path.starts_with('/'))
        return path;
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr)
        return path;
    return std::string(buffer) + "/" + path;
}

// A file the retrieval may write for an object saved at `path`: the file
// itself, the same under the extension of what it really is, and the PCM
// copies of sounds.
struct Outcome {
    std::vector<std::string> candidates;  // first: where the object lands; then the copies
    std::vector<FileIdentity> before;
};

Outcome Candidates(const std::string &path) {
    const std::string stem = WithoutExtension(path);
    Outcome o;
    o.candidates = {path, stem + ".amr", stem + ".jpg", stem + ".bmp", stem + " (PCM).wav", stem + ".wav"};
    // An ADPCM sound saved as .wav has no second .wav; an AMR one is
    // already .amr.
    std::vector<std::string> unique;
    for (const std::string &c : o.candidates) {
        if (std::find(unique.begin(), unique.end(), c) == unique.end())
            unique.push_back(c);
    }
    o.candidates = unique;
    for (const std::string &c : o.candidates)
        o.before.push_back(Identify(c));
    return o;
}

// The video encoder of the configuration ("VELNO"/"Vidorix" "EXEPath": the
// user's store, else the machine's), else ffmpeg on the PATH.
std::optional<VideoEncoder> FindEncoder() {
    std::string userFile = ConsoleSettings::UserFile();
    userFile = userFile.substr(0, userFile.rfind('/') + 1) + "Vidorix.conf";
    std::string configured;
    for (const std::string &file : {userFile, std::string("/etc/xdg/VELNO/Vidorix.conf")}) {
        ConsoleSettings store;
        store.ReadFile(file);
        if (auto value = store.Value("General/EXEPath"); value && !value->empty()) {
            configured = *value;
            break;
        }
    }
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    const std::string program = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    const char *pathVariable = std::getenv("PATH");
    return FindVideoEncoder(configured, program.substr(0, program.rfind('/') + 1),
                            pathVariable != nullptr ? pathVariable : "");
}

}  // namespace

bool Commands::Interactive() const {
    return Console::Get().inputIsTerminal() && Console::Get().errorIsTerminal();
}

namespace {

// Names the user gave, matched against a listing: the display name as ls
// prints it, or CATEGORY/NAME. 0, or the status of the failure (its message
// shown).
int Resolve(const std::vector<std::string> &names, const std::vector<ListedObject> &listed,
            ConsoleTexts &texts, std::vector<const ListedObject *> &found) {
    std::set<const ListedObject *> seen;
    for (const std::string &name : names) {
        std::vector<const ListedObject *> matches;
        for (const ListedObject &l : listed) {
            if (l.displayName == name)
                matches.push_back(&l);
        }
        if (matches.empty()) {
            const size_t slash = name.find('/');
            const int category = slash == std::string::npos ? 0 : CategoryOfWord(name.substr(0, slash));
            for (const ListedObject &l : listed) {
                if (category != 0 && l.category == category && l.displayName == name.substr(slash + 1))
                    matches.push_back(&l);
            }
        }
        if (matches.empty()) {
            Console::Get().Message(
                texts.Fill("There is no object named %1$s on the mobile phone.", {std::string_view(name)}));
            return kExitFailed;
        }
        if (matches.size() > 1) {
            std::string list;
            for (const ListedObject *m : matches)
                list += "\n  " + std::string(WordOfCategory(m->category)) + "/" + m->displayName;
            Console::Get().Message(
                texts.Fill("%1$s names several objects; name one of them as CATEGORY/NAME:",
                           {std::string_view(name)}) +
                list);
            return kExitFailed;
        }
        if (seen.insert(matches[0]).second)
            found.push_back(matches[0]);
    }
    return kExitDone;
}

// The categories to list for names given as OBJECT or CATEGORY/NAME: every
// category of the phone, plus any named before a slash.
std::vector<int> CategoriesFor(const std::vector<std::string> &names, uint32_t mask) {
    std::vector<int> categories;
    for (int n = kFirstCategory; n <= kLastCategory; ++n) {
        bool named = false;
        for (const std::string &name : names) {
            const size_t slash = name.find('/');
            named = named || (slash != std::string::npos && CategoryOfWord(name.substr(0, slash)) == n);
        }
        if ((mask & (1u << n)) || named)
            categories.push_back(n);
    }
    return categories;
}

}  // namespace

int Commands::Get() {
    std::vector<int> asked;
    if (options_.all) {
        if (const int status = CategoriesOfWords(options_.args, asked); status != kExitDone)
            return status;
    } else if (options_.args.empty()) {
        Console::Get().Message("phonora: get needs an OBJECT or --all\nTry 'phonora --help'.");
        return kExitUsage;
    }
    const std::string folder = options_.output.empty() ? "." : options_.output;
    // A folder named with -o that is not there yet is made, with its parents.
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    struct stat st {};
    errno = 0;
    if (made || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        ::access(folder.c_str(), W_OK | X_OK) != 0) {
        const int error = made ? made.value() : errno != 0 ? errno : ENOTDIR;
        Console::Get().Message(texts_.Fill("IDS_ERR_CANNOT_OPEN_FILE", {error, std::string_view(folder)}));
        return kExitLocalFile;
    }

    PhoneSession session(texts_, settings_, ShowProgress());
    if (const int found = session.Connect(options_.port, options_.timeout); found != kExitDone)
        return found;
    PhoneConnection &c = session.connection();
    std::vector<int> categories;
    if (options_.all) {
        for (int n = kFirstCategory; n <= kLastCategory; ++n) {
            const bool named = std::find(asked.begin(), asked.end(), n) != asked.end();
            if ((asked.empty() && (c.categoryMask() & (1u << n))) || named)
                categories.push_back(n);
        }
    } else {
        categories = CategoriesFor(options_.args, c.categoryMask());
    }
    std::vector<ListedObject> listed;
    if (const int status = ListCategories(c, categories, texts_, listed); status != kExitDone)
        return status;
    std::vector<const ListedObject *> objects;
    if (options_.all) {
        for (const ListedObject &l : listed)
            objects.push_back(&l);
    } else if (const int status = Resolve(options_.args, listed, texts_, objects); status != kExitDone) {
        return status;
    }

    // Where each object goes: its display name made safe, with its type's
    // extension; a second object of the same name gets a number.
    struct Planned {
        const ListedObject *object;
        std::string path;
        Outcome outcome;
    };
    std::vector<Planned> plan;
    std::set<std::string> taken;
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    for (const ListedObject *o : objects) {
        int32_t id = -1;
        const wchar_t *extension = GetExtensionOfTypeName(Widen(o->object.typeName).c_str(), id);
        std::string ext = extension != nullptr ? Utf8FromWide(extension) : o->object.typeName;
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char ch) { return std::tolower(ch); });
        const std::string stem = SafeFileName(o->displayName);
        std::string path = prefix + stem + (ext.empty() ? "" : "." + ext);
        for (int n = 2; taken.count(path); ++n)
            path = prefix + stem + " (" + std::to_string(n) + ")" + (ext.empty() ? "" : "." + ext);
        taken.insert(path);
        plan.push_back({o, path, {}});
    }

    // Files already there: replaced only with --yes or the user's yes; without
    // a terminal nothing is fetched and nothing touched.
    ConsoleQuestions questions(Interactive(), options_.yes);
    questions.SetTexts(&texts_);
    std::vector<Planned> wanted;
    for (Planned &p : plan) {
        if (Identify(p.path).exists || ::access(p.path.c_str(), F_OK) == 0) {
            const OverwriteReply reply = questions.AskOverwrite(p.path);
            if (Interrupt::Requested())
                return kExitInterrupted;
            if (reply.answer == OverwriteAnswer::Cancel)
                return kExitFailed;
            if (reply.answer != OverwriteAnswer::Yes && reply.answer != OverwriteAnswer::YesToAll)
                continue;
        }
        wanted.push_back(std::move(p));
    }
    if (!questions.keptFiles().empty() && !Interactive()) {
        for (const std::string &kept : questions.keptFiles())
            Console::Get().Message(
                texts_.Fill("%1$s already exists and was not replaced (use --yes to replace it).",
                            {std::string_view(kept)}));
        return kExitFailed;
    }

    // vCards and vCalendars travel unframed: a job of their own.
    ConsoleMessages messages;
    WatchedTexts texts(texts_);
    ConsoleProgress progress(ShowProgress(), true);
    ConsoleQuestions jobQuestions(Interactive(), options_.yes);
    jobQuestions.SetTexts(&texts_);
    TransferServices services{&progress, &jobQuestions, &messages, &texts, &settings_};
    TransferOperations operations;
    operations.retrieve = RetrieveObjects;
    Json files = Json::array();
    int status = kExitDone;
    for (const int kind : {0, 2}) {
        std::vector<Planned *> items;
        for (Planned &p : wanted) {
            const bool format = p.object->category == 6 || p.object->category == 7;
            if (format == (kind == 2))
                items.push_back(&p);
        }
        if (items.empty())
            continue;
        auto provider = [&](TransferJob &, int32_t index, TransferItem &item) -> int32_t {
            if (index == 0)
                return static_cast<int32_t>(items.size());
            Planned &p = *items.at(static_cast<size_t>(std::abs(index) - 1));
            if (index > 0) {
                item.displayName = p.object->displayName;
                item.path = p.path;
                item.objectName = p.object->object.name;
                item.typeId = p.object->object.typeId;
                p.outcome = Candidates(p.path);
                return 0;
            }
            // Done: where it landed and the copies made beside it.
            Json copies = Json::array();
            std::string saved;
            for (size_t i = 0; i < p.outcome.candidates.size(); ++i) {
                if (!Changed(p.outcome.before[i], Identify(p.outcome.candidates[i])))
                    continue;
                const bool copy = p.outcome.candidates[i].ends_with(" (PCM).wav") ||
                                  (i > 0 && p.outcome.candidates[i] == WithoutExtension(p.path) + ".wav");
                if (saved.empty() && !copy)
                    saved = p.outcome.candidates[i];
                else
                    copies.push_back(p.outcome.candidates[i]);
            }
            struct stat file {};
            const int64_t bytes = ::stat(saved.c_str(), &file) == 0 ? file.st_size : 0;
            files.push_back(Json{
                {"object", p.object->displayName}, {"path", saved}, {"bytes", bytes}, {"copies", copies}});
            return 0;
        };
        TransferJob job = TransferJob::ForRetrieve(folder, "", kind, provider, services);
        status = RunJob(job, c, operations, texts, messages);
        progress.Finish();
        if (status != kExitDone)
            break;
    }
    if (options_.json) {
        if (status == kExitDone || !files.empty())
            PrintJson(Json{{"files", files}});
    } else {
        for (const Json &f : files) {
            std::printf("%s\n", f.at("path").get<std::string>().c_str());
            for (const Json &copy : f.at("copies"))
                std::printf("%s\n", copy.get<std::string>().c_str());
        }
    }
    return status;
}

int Commands::Put() {
    if (options_.args.empty()) {
        Console::Get().Message("phonora: put needs a FILE\nTry 'phonora --help'.");
        return kExitUsage;
    }
    struct File {
        std::string path;
        std::string name;
        int32_t typeId;
    };
    std::vector<File> files;
    for (const std::string &arg : options_.args) {
        struct stat st {};
        int error = 0;
        if (::stat(arg.c_str(), &st) != 0)
            error = errno;
        else if (S_ISDIR(st.st_mode))
            error = EISDIR;
        else if (::access(arg.c_str(), R_OK) != 0)
            error = errno;
        if (error != 0) {
            Console::Get().Message(texts_.Fill("IDS_ERR_CANNOT_OPEN_FILE", {error, std::string_view(arg)}));
            return kExitLocalFile;
        }
        const std::string extension = ExtensionOf(BaseName(arg));
        const int32_t type = extension.empty() ? -1 : GetTypeIdFromExtension(Widen(extension).c_str());
        files.push_back({Absolute(arg), WithoutExtension(BaseName(arg)), type});
    }
    // One file of no known type is refused; among several it is skipped (its
    // message shown) and the others go.
    size_t known = 0;
    for (const File &f : files) {
        if (f.typeId != -1)
            ++known;
        else
            Console::Get().Message(BaseName(f.path) + ": " + texts_.Text("IDS_UNKNOWN_FORMAT"));
    }
    if (known == 0)
        return kExitFailed;
    SetVideoEncoder(FindEncoder());

    PhoneSession session(texts_, settings_, ShowProgress());
    if (const int found = session.Connect(options_.port, options_.timeout); found != kExitDone)
        return found;
    PhoneConnection &c = session.connection();
    ConsoleMessages messages;
    WatchedTexts texts(texts_);
    ConsoleProgress progress(ShowProgress(), true);
    ConsoleQuestions questions(Interactive(), options_.yes);
    questions.SetTexts(&texts_);
    TransferServices services{&progress, &questions, &messages, &texts, &settings_};
    TransferOperations operations;
    operations.sendOneFile = SendDownloadObject;
    operations.sendFiles = UploadObjects;
    std::vector<size_t> sent;
    int status;
    if (files.size() == 1) {
        TransferJob job =
            TransferJob::ForSend(files[0].path, files[0].typeId, files[0].name, 0, nullptr, services);
        status = RunJob(job, c, operations, texts, messages);
        if (status == kExitDone)
            sent.push_back(0);
    } else {
        auto provider = [&](TransferJob &, int32_t index, TransferItem &item) -> int32_t {
            if (index == 0)
                return static_cast<int32_t>(files.size());
            const size_t i = static_cast<size_t>(std::abs(index) - 1);
            if (index < 0) {
                sent.push_back(i);
                return 0;
            }
            if (files.at(i).typeId == -1)
                return 1;
            item.displayName = files[i].name;
            item.path = files[i].path;
            item.typeId = files[i].typeId;
            return 0;
        };
        TransferJob job = TransferJob::ForSend("", -1, "", 1, provider, services);
        status = RunJob(job, c, operations, texts, messages);
    }
    progress.Finish();
    if (status == kExitDone && known < files.size())
        status = kExitFailed;
    if (options_.json && (status == kExitDone || !sent.empty())) {
        Json list = Json::array();
        for (const size_t i : sent) {
            list.push_back(Json{{"path", files[i].path},
                                {"name", files[i].name},
                                {"type", Utf8FromWide(GetTypeNameOfId(files[i].typeId) != nullptr
                                                          ? GetTypeNameOfId(files[i].typeId)
                                                          : L"")}});
        }
        PrintJson(Json{{"sent", list}});
    }
    return status;
}

int Commands::Remove() {
    if (options_.args.empty()) {
        Console::Get().Message("phonora: rm needs an OBJECT\nTry 'phonora --help'.");
        return kExitUsage;
    }
    PhoneSession session(texts_, settings_, ShowProgress());
    if (const int found = session.Connect(options_.port, options_.timeout); found != kExitDone)
        return found;
    PhoneConnection &c = session.connection();
    std::vector<ListedObject> listed;
    if (const int status = ListCategories(c, CategoriesFor(options_.args, c.categoryMask()), texts_, listed);
        status != kExitDone)
        return status;
    std::vector<const ListedObject *> objects;
    if (const int status = Resolve(options_.args, listed, texts_, objects); status != kExitDone)
        return status;

    ConsoleMessages messages;
    WatchedTexts texts(texts_);
    ConsoleProgress progress(ShowProgress(), false);
    ConsoleQuestions questions(false, false);
    TransferServices services{&progress, &questions, &messages, &texts, &settings_};
    TransferOperations operations;
    operations.remove = DeleteObjects;
    Json deleted = Json::array();
    auto provider = [&](TransferJob &, int32_t index, TransferItem &item) -> int32_t {
        if (index == 0)
            return static_cast<int32_t>(objects.size());
        const ListedObject &o = *objects.at(static_cast<size_t>(std::abs(index) - 1));
        if (index < 0) {
            deleted.push_back(Json{{"category", WordOfCategory(o.category)}, {"displayName", o.displayName}});
            return 0;
        }
        item.displayName = o.displayName;
        item.objectName = o.object.name;
        item.size = o.object.size;
        return 0;
    };
    TransferJob job = TransferJob::ForDelete(provider, services);
    const int status = RunJob(job, c, operations, texts, messages);
    progress.Finish();
    if (options_.json && (status == kExitDone || !deleted.empty()))
        PrintJson(Json{{"deleted", deleted}});
    return status;
}

}  // namespace phonora::cli
