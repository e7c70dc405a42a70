// get, put and rm: the transfer operations of the core run by RunTransfer on
// the console forms of the job's interfaces. Local files are checked before a
// phone is sought, so that a wrong name costs no connection.

#include "base/PathParts.h"
#include "base/SettingsKeys.h"
#include "cli/Commands.h"

#include "cli/PhoneSession.h"
#include "media/VideoConverter.h"
#include "types/ObjectTypes.h"
#include "transfer/DownloadObject.h"
#include "base/LocalFiles.h"
#include "transfer/PhoneNames.h"
#include "transfer/TransferErrors.h"
#include "transfer/TransferPlan.h"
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

// Each byte becomes one wide character of the same value, so "jpg" becomes L"jpg"; bytes of a
// multi-byte UTF-8 character are not decoded.
std::wstring Widen(const std::string &ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// A relative path is joined to the current folder without being normalised: with /home/u as the
// current folder, "a/../b.jpg" gives "/home/u/a/../b.jpg". If getcwd fails, the path comes back as
// given.
std::string Absolute(const std::string &path) {
    if (path.starts_with('/'))
        return path;
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr)
        return path;
    return std::string(buffer) + "/" + path;
}

// The video encoder of the configuration ("VELNO"/"Vidorix" "EXEPath": the
// user's store, else the machine's), else ffmpeg on the PATH.
std::optional<VideoEncoder> FindEncoder() {
    std::string userFile = ConsoleSettings::UserFile();
    // Keeps the user file's folder, slash included, and names Vidorix.conf there: "a/b/x.conf"
    // gives "a/b/Vidorix.conf". A path with no slash gives rfind npos, and npos + 1 is 0, so the
    // bare name is used.
    userFile = userFile.substr(0, userFile.rfind('/') + 1) + "Vidorix.conf";
    std::string configured;
    // The user's file is read first; the first store with a non-empty value wins, and the
    // machine's file is read only when the user's gives none.
    for (const std::string &file : {userFile, std::string("/etc/xdg/VELNO/Vidorix.conf")}) {
        ConsoleSettings store;
        store.ReadFile(file);
        // The same key as the windows read: at the top of the file.
        if (auto value = store.Value(SettingsKey::EncoderPath); value && !value->empty()) {
            configured = *value;
            break;
        }
    }
    char buffer[PATH_MAX];
    // readlink does not end the buffer with a zero, so the string is built from the returned
    // length. On failure n is -1 and the program path stays empty, which makes the folder below
    // empty too.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    const std::string program = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    const char *pathVariable = std::getenv("PATH");
    // The folder of the running program, slash kept: "/usr/bin/phonora" gives "/usr/bin/". An
    // unset PATH is passed as an empty string.
    return FindVideoEncoder(configured, program.substr(0, program.rfind('/') + 1),
                            pathVariable != nullptr ? pathVariable : "");
}

}  // namespace

bool Commands::Interactive() const {
    // Both standard input and standard error must be terminals. Redirecting either one turns
    // questions off, and AskReplacements then refuses to replace existing files unless --yes is
    // given.
    return Console::Get().inputIsTerminal() && Console::Get().errorIsTerminal();
}

namespace {

// Whether `name` (as the user gave it) names the listed object: its display
// name as ls prints it, its name decoded as text, or the phone's bytes in
// hexadecimal (as ls --json gives them).
bool Names(const ListedObject &l, const std::string &name) {
    // The user's text is lowercased before it is compared with the hexadecimal form. An empty name
    // is kept out of that test so it cannot match an object whose name has no bytes.
    return l.displayName == name || Utf8FromPhoneText(l.object.name) == name ||
           (!name.empty() && HexOfBytes(l.object.name) == AsciiLower(name));
}

// Names the user gave, matched against a listing: NAME or CATEGORY/NAME. 0,
// or the status of the failure (its message shown).
int Resolve(const std::vector<std::string> &names, const std::vector<ListedObject> &listed,
            ConsoleTexts &texts, std::vector<const ListedObject *> &found) {
    // Names repeated, or two names that resolve to the same object, yield one entry; found keeps
    // the order of first mention.
    std::set<const ListedObject *> seen;
    for (const std::string &name : names) {
        std::vector<const ListedObject *> matches;
        for (const ListedObject &l : listed) {
            if (Names(l, name))
                matches.push_back(&l);
        }
        // CATEGORY/NAME is tried only when the whole text names nothing, so a display name that
        // itself contains a slash still matches directly. "sounds/ring" looks for "ring" among
        // sounds. Without a slash, or with an unknown word before it, the category is 0 and
        // nothing is added.
        if (matches.empty()) {
            const size_t slash = name.find('/');
            const int category = slash == std::string::npos ? 0 : CategoryOfWord(name.substr(0, slash));
            for (const ListedObject &l : listed) {
                if (category != 0 && l.category == category && Names(l, name.substr(slash + 1)))
                    matches.push_back(&l);
            }
        }
        // The first name that fails stops the loop; entries already in found stay there, but the
        // caller gives up on the returned status.
        if (matches.empty()) {
            Console::Get().Message(texts.Fill("There is no object named %1$s on the mobile phone.",
                                              {std::string_view(EscapeForTerminal(name))}));
            return kExitFailed;
        }
        // Each candidate is shown in the CATEGORY/NAME form the user can give back to choose one.
        if (matches.size() > 1) {
            std::string list;
            for (const ListedObject *m : matches)
                list +=
                    "\n  " + std::string(CategoryWord(m->category)) + "/" + EscapeForTerminal(m->displayName);
            Console::Get().Message(
                texts.Fill("%1$s names several objects; name one of them as CATEGORY/NAME:",
                           {std::string_view(EscapeForTerminal(name))}) +
                list);
            return kExitFailed;
        }
        if (seen.insert(matches[0]).second)
            found.push_back(matches[0]);
    }
    return kExitDone;
}

// The categories to list for names given as OBJECT or CATEGORY/NAME: those
// named before a slash; every category of the phone as well when a name
// says none.
std::vector<int> CategoriesFor(const std::vector<std::string> &names, uint32_t mask) {
    // Example: names {"sounds/a", "b"} with mask bits 1 and 3 set list sounds plus categories 1
    // and 3. "foo/bar" with an unknown word counts as unplaced, so every category is listed and
    // Resolve looks for the whole text.
    std::set<int> named;
    bool unplaced = false;
    for (const std::string &name : names) {
        const size_t slash = name.find('/');
        const int category = slash == std::string::npos ? 0 : CategoryOfWord(name.substr(0, slash));
        if (category != 0)
            named.insert(category);
        else
            unplaced = true;
    }
    std::vector<int> categories;
    for (int n = kFirstCategory; n <= kLastCategory; ++n) {
        // Bit n of the mask marks a category the phone has. A named category is listed even when
        // its bit is clear.
        if (named.contains(n) || (unplaced && (mask & (1u << n))))
            categories.push_back(n);
    }
    return categories;
}

// written[0] is the file's path and any further entries are its copies. An outcome with nothing
// written gives an empty path and no copies.
Json WrittenJson(const ListedObject &object, const ItemOutcome &outcome) {
    Json copies = Json::array();
    for (size_t i = 1; i < outcome.written.size(); ++i)
        copies.push_back(outcome.written[i]);
    return Json{{"object", object.displayName},
                {"nameHex", HexOfBytes(object.object.name)},
                {"path", outcome.written.empty() ? std::string() : outcome.written.front()},
                {"bytes", outcome.bytes},
                {"copies", copies}};
}

}  // namespace

int RunJob(TransferJob &job, PhoneConnection &connection, const TransferOperations &operations) {
    // The lambda holds job by reference, so the action is cleared once the run ends; a later
    // Ctrl-C then cannot reach a job that no longer exists.
    Interrupt::SetAction([&job] { job.Cancel(); });
    const TransferResult result = RunTransfer(job, connection, operations);
    Interrupt::SetAction({});
    return StatusOfRun(result, job.outcome);
}

int StatusOfRun(TransferResult result, const TransferOutcome &outcome) {
    // A lost phone outranks every item outcome. Otherwise, if every item succeeded but the run did
    // not end in TR_DONE, the status is still failed.
    if (result == TR_PHONE_LOST)
        return kExitPhoneLost;
    const int status = StatusOf(outcome);
    return status == kExitDone && result != TR_DONE ? kExitFailed : status;
}

int StatusOf(const TransferOutcome &outcome) {
    // An interrupt wins over any item failure, so Ctrl-C always exits with the interrupted status.
    if (Interrupt::Requested())
        return kExitInterrupted;
    const ItemOutcome *failure = outcome.failure();
    if (failure == nullptr)
        return kExitDone;
    switch (failure->result) {
    case ItemResult::PhoneLost:
        return kExitPhoneLost;
    case ItemResult::LocalFileError:
        return kExitLocalFile;
    default:
        return kExitFailed;
    }
}

int Commands::CheckGet() {
    // With --all, the arguments are category words parsed into asked_; with none given, asked_
    // stays empty and every category of the phone is fetched later.
    if (options_.all) {
        if (const int status = CategoriesOfWords(options_.args, asked_); status != kExitDone)
            return status;
    } else if (options_.args.empty()) {
        Console::Get().Message("phonora: get needs an OBJECT or --all\nTry 'phonora --help'.");
        return kExitUsage;
    }
    // The output folder is made and checked here, before a phone is sought.
    return CheckWritableFolder(options_.output.empty() ? "." : options_.output, texts_);
}

int FolderError(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    // stat follows symbolic links, so a link to a folder counts as a folder. The result is 0, the
    // errno of stat, or ENOTDIR.
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int CheckWritableFolder(const std::string &folder, ConsoleTexts &texts) {
    // A folder named with -o that is not there yet is made, with its parents.
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    struct stat st {};
    errno = 0;
    if (made || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        ::access(folder.c_str(), W_OK | X_OK) != 0) {
        const int error = made ? made.value() : errno != 0 ? errno : ENOTDIR;
        // Example: -o notes.txt where a plain file notes.txt exists. create_directories fails with
        // EEXIST or ENOTDIR, stat still succeeds, and the message says "it is not a folder"
        // instead of the raw error.
        const bool notFolder = (error == EEXIST || error == ENOTDIR) && ::stat(folder.c_str(), &st) == 0;
        Console::Get().Message(texts.Fill(
            "The folder %1$s cannot be written into: %2$s.",
            {std::string_view(folder),
             std::string_view(notFolder ? texts.Text("it is not a folder") : FileErrorCause(error, texts))}));
        return kExitLocalFile;
    }
    return kExitDone;
}

int Commands::ObjectsToGet(CategoryListing &listing, std::vector<ListedObject> &objects) {
    PhoneConnection &c = session_->connection();
    std::vector<int> categories;
    if (options_.all) {
        for (int n = kFirstCategory; n <= kLastCategory; ++n) {
            const bool named = std::find(asked_.begin(), asked_.end(), n) != asked_.end();
            // asked_ holds category words from the command line. When none were given, the phone's
            // mask decides which categories are fetched.
            if ((asked_.empty() && (c.categoryMask() & (1u << n))) || named)
                categories.push_back(n);
        }
    } else {
        categories = CategoriesFor(options_.args, c.categoryMask());
    }
    if (const int status = ListForCommand(c, categories, texts_, options_.json, listing); status != kExitDone)
        return status;
    if (options_.all) {
        // --all takes every listed object as it is; no name is resolved.
        objects = listing.objects;
        return kExitDone;
    }
    std::vector<const ListedObject *> found;
    if (const int status = Resolve(options_.args, listing.objects, texts_, found); status != kExitDone)
        return status;
    for (const ListedObject *o : found)
        objects.push_back(*o);
    return kExitDone;
}

int Commands::AskReplacements(std::vector<RetrievalItem> &plan, std::vector<ListedObject> &objects) {
    // Files already there are replaced only with --yes or the user's yes,
    // all asked before anything is fetched (quit then fetches nothing);
    // without a terminal nothing is fetched and nothing touched.
    if (!Interactive() && !options_.yes) {
        // Every taken path is reported, not just the first, and the run then fails before anything
        // is fetched.
        bool kept = false;
        for (const RetrievalItem &item : plan) {
            if (PathTaken(item.path)) {
                Console::Get().Message(
                    texts_.Fill("%1$s already exists and was not replaced (use --yes to replace it).",
                                {std::string_view(item.path)}));
                kept = true;
            }
        }
        return kept ? kExitFailed : kExitDone;
    }
    ConsoleQuestions ask(Interactive(), options_.yes);
    ask.SetTexts(&texts_);
    // all starts as --yes. YesToAll sets it, so later taken paths are replaced without a question.
    bool all = options_.yes;
    std::vector<RetrievalItem> wanted;
    std::vector<ListedObject> wantedObjects;
    // plan and objects run in step by index. Both are filtered together so that objects[i] still
    // belongs to plan[i] when FetchPlanned builds its JSON.
    for (size_t i = 0; i < plan.size(); ++i) {
        if (PathTaken(plan[i].path)) {
            if (!all) {
                const OverwriteReply reply = ask.AskOverwrite(plan[i].path);
                if (Interrupt::Requested())
                    return kExitInterrupted;
                // Cancel stops the whole command. Since nothing has been fetched yet, no file has
                // been touched.
                if (reply.answer == OverwriteAnswer::Cancel)
                    return kExitFailed;
                // Any other answer skips only this item; it is left out of both vectors.
                if (reply.answer != OverwriteAnswer::Yes && reply.answer != OverwriteAnswer::YesToAll)
                    continue;
                all = reply.answer == OverwriteAnswer::YesToAll;
            }
            // replace is set only for paths that are already taken; other items keep the value the
            // plan gave them.
            plan[i].replace = true;
        }
        wanted.push_back(plan[i]);
        wantedObjects.push_back(objects[i]);
    }
    plan = std::move(wanted);
    objects = std::move(wantedObjects);
    return kExitDone;
}

int Commands::FetchPlanned(const std::vector<RetrievalItem> &plan, const std::vector<ListedObject> &objects,
                           nlohmann::ordered_json &files) {
    ConsoleMessages messages;
    ConsoleProgress progress(ShowProgress(), true);
    ConsoleQuestions questions(Interactive(), options_.yes);
    questions.SetTexts(&texts_);
    TransferServices services{&progress, &questions, &messages, &texts_, &settings_};
    // One job: each item travels framed or not as its category wants.
    TransferJob job = TransferJob::ForRetrieve(plan, services);
    const int status = RunJob(job, session_->connection(), DefaultOperations());
    progress.Finish();
    // outcome i is paired with objects[i], so the job must report its items in plan order. Only
    // items that succeeded appear in files.
    for (size_t i = 0; i < job.outcome.items.size(); ++i) {
        const ItemOutcome &outcome = job.outcome.items[i];
        if (outcome.result == ItemResult::Done)
            files.push_back(WrittenJson(objects[i], outcome));
    }
    return status;
}

int Commands::Get() {
    const std::string folder = options_.output.empty() ? "." : options_.output;
    CategoryListing listing;
    std::vector<ListedObject> objects;
    if (const int status = ObjectsToGet(listing, objects); status != kExitDone)
        return status;
    // One plan for the whole run: every file name, and every name an
    // object's other forms may take, decided once and unique.
    std::vector<RetrievalItem> plan = PlanRetrieval(objects, folder);
    if (const int status = AskReplacements(plan, objects); status != kExitDone)
        return status;

    Json files = Json::array();
    int status = FetchPlanned(plan, objects, files);
    if (options_.json) {
        // The JSON document is printed when everything succeeded or at least one file arrived. A
        // run that got nothing prints nothing on standard output.
        if (status == kExitDone || !files.empty()) {
            Json document{{"files", files}};
            AddSkippedJson(listing, document);
            PrintJson(document);
        }
    } else {
        // Plain output gives one escaped line per written file: the main path first, then each
        // copy.
        for (const Json &f : files) {
            std::printf("%s\n", EscapeForTerminal(f.at("path").get<std::string>()).c_str());
            for (const Json &copy : f.at("copies"))
                std::printf("%s\n", EscapeForTerminal(copy.get<std::string>()).c_str());
        }
    }
    // --all fetches a listing's whole: objects that could not be read fail it.
    if (status == kExitDone && options_.all)
        status = UnreadableStatus(listing, texts_);
    return status;
}

int Commands::CheckPut() {
    if (options_.args.empty()) {
        Console::Get().Message("phonora: put needs a FILE\nTry 'phonora --help'.");
        return kExitUsage;
    }
    files_.clear();
    for (const std::string &arg : options_.args) {
        struct stat st {};
        int error = 0;
        // stat follows links, so a link to a file is accepted. The first file that cannot be read
        // ends the check with the local-file status, before any phone is sought.
        if (::stat(arg.c_str(), &st) != 0)
            error = errno;
        else if (S_ISDIR(st.st_mode))
            error = EISDIR;
        else if (::access(arg.c_str(), R_OK) != 0)
            error = errno;
        if (error != 0) {
            Console::Get().Message(
                texts_.Fill("The file %1$s could not be read: %2$s.",
                            {std::string_view(arg), std::string_view(FileErrorCause(error, texts_))}));
            return kExitLocalFile;
        }
        const std::string extension = ExtensionOf(FileNameOf(arg));
        // A file without an extension, or with one that has no type, gets typeId -1.
        const int32_t type = extension.empty() ? -1 : GetTypeIdFromExtension(Widen(extension).c_str());
        files_.push_back({Absolute(arg), WithoutExtension(FileNameOf(arg)), type});
    }
    // One file of no known type is refused; among several it is skipped (its
    // message shown) and the others go.
    size_t known = 0;
    for (const SendFile &f : files_) {
        if (f.typeId != -1)
            ++known;
        else
            Console::Get().Message(EscapeForTerminal(FileNameOf(f.path)) + ": " +
                                   texts_.Text("IDS_UNKNOWN_FORMAT"));
    }
    return known == 0 ? kExitFailed : kExitDone;
}

int Commands::Put() {
    // The encoder as it is now (one may have been installed since the last run).
    SetVideoEncoderLookup(FindEncoder);
    PhoneConnection &c = session_->connection();
    ConsoleMessages messages;
    ConsoleProgress progress(ShowProgress(), true);
    ConsoleQuestions questions(Interactive(), options_.yes);
    questions.SetTexts(&texts_);
    TransferServices services{&progress, &questions, &messages, &texts_, &settings_};
    const TransferOperations &operations = DefaultOperations();
    // The plan sees every file (their number chooses the channel); those of
    // no known type were named already and stay out of the job.
    std::vector<SendItem> planned = PlanSend(files_);
    std::vector<SendItem> items;
    // PlanSend returns one item per entry of files_, in the same order. Example: for {a.jpg,
    // x.zzz, b.mp3}, items holds planned 0 and 2 and fileOf is {0, 2}; item 1 finishing records
    // files_[2].
    std::vector<size_t> fileOf;  // item -> its file
    for (size_t i = 0; i < planned.size(); ++i) {
        if (planned[i].typeId == -1)
            continue;
        items.push_back(std::move(planned[i]));
        fileOf.push_back(i);
    }
    const size_t known = items.size();
    std::vector<size_t> sent;
    TransferJob job = TransferJob::ForSend(std::move(items), services);
    job.onItemDone = [&](size_t index, const ItemOutcome &outcome) {
        if (outcome.result == ItemResult::Done)
            sent.push_back(fileOf.at(index));
    };
    int status = RunJob(job, c, operations);
    progress.Finish();
    if (status == kExitDone && known < files_.size())
        status = kExitFailed;
    if (options_.json && (status == kExitDone || !sent.empty())) {
        Json list = Json::array();
        for (const size_t i : sent) {
            // A type with no name is given as an empty string.
            const wchar_t *type = GetTypeNameOfId(files_[i].typeId);
            list.push_back(Json{{"path", files_[i].path},
                                {"name", files_[i].name},
                                {"type", Utf8FromWide(type != nullptr ? type : L"")}});
        }
        PrintJson(Json{{"sent", list}});
    }
    return status;
}

int Commands::CheckRemove() {
    if (options_.args.empty()) {
        Console::Get().Message("phonora: rm needs an OBJECT\nTry 'phonora --help'.");
        return kExitUsage;
    }
    // Only the presence of names is checked here; they are resolved against the phone's listing in
    // Remove.
    return kExitDone;
}

int Commands::Remove() {
    PhoneConnection &c = session_->connection();
    CategoryListing listing;
    if (const int status =
            ListForCommand(c, CategoriesFor(options_.args, c.categoryMask()), texts_, options_.json, listing);
        status != kExitDone)
        return status;
    std::vector<const ListedObject *> objects;
    if (const int status = Resolve(options_.args, listing.objects, texts_, objects); status != kExitDone)
        return status;

    ConsoleMessages messages;
    ConsoleProgress progress(ShowProgress(), false);
    // Built as with get and put, but with false for both the terminal and --yes.
    ConsoleQuestions questions(false, false);
    TransferServices services{&progress, &questions, &messages, &texts_, &settings_};
    const TransferOperations &operations = DefaultOperations();
    Json deleted = Json::array();
    std::vector<DeleteItem> items;
    for (const ListedObject *o : objects)
        items.push_back(DeleteItem{o->category, o->object.name, o->displayName, o->object.typeId, o->object.size});
    TransferJob job = TransferJob::ForDelete(std::move(items), services);
    job.onItemDone = [&](size_t index, const ItemOutcome &outcome) {
        if (outcome.result != ItemResult::Done)
            return;
        const ListedObject &o = *objects.at(index);
        deleted.push_back(Json{{"category", CategoryWord(o.category)},
                               {"displayName", o.displayName},
                               {"nameHex", HexOfBytes(o.object.name)}});
    };
    const int status = RunJob(job, c, operations);
    progress.Finish();
    // As with get, a run that deleted nothing and failed prints no JSON document.
    if (options_.json && (status == kExitDone || !deleted.empty()))
        PrintJson(Json{{"deleted", deleted}});
    return status;
}

}  // namespace phonora::cli
