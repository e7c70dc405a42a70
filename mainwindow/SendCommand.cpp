/*
 * Sends files to the phone under a modal ProgressDlg. A single file is described up front and
 * planned as one send. Several files are left out of the plan and served to the dialog one by one
 * through the ItemProvider that FileList builds. The file dialog, the drop and the command line
 * all end in SendOne or SendMany. The command-line list lives in g_arguments under
 * g_argumentsLock; SetCommandLineFiles sets it and SendCommandLineFiles reads it.
 */
#include "mainwindow/SendCommand.h"

#include "app/MainThread.h"
#include "connection/PhoneQueries.h"
#include "app/Settings.h"
#include "app/Text.h"
#include "mainwindow/MainDlg.h"
#include "objects/ProgressDlg.h"
#include "objects/WindowServices.h"
#include "types/ObjectTypes.h"
#include "transfer/SendPlan.h"

#include <memory>
#include <mutex>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>

namespace {

constexpr long kErrorIcon = 512;

// Guards g_arguments: SetCommandLineFiles writes it, SendCommandLineFiles copies it, and the item
// callback of a several-file send clears it.
std::mutex g_argumentsLock;
std::vector<std::string> g_arguments;  // the command line's files, absolute

void ShowUnknownFormat() { ShowMessageOnMainThread(Tr("IDS_UNKNOWN_FORMAT"), kErrorIcon); }

// The transfer result; 0 when nothing was sent.
int SendOne(MainDlg &dialog, const std::string &path, wxWindow *parent = nullptr) {
    const phonora::SendFile file = phonora::DescribeSendFile(path);
    // A file of unknown type never opens the transfer dialog.
    if (file.typeId == phonora::kTypeUnknown) {
        ShowUnknownFormat();
        return 0;
    }
    // The transfer dialog sits over `parent` when one is given, otherwise over the main dialog;
    // ShowModal's result is passed back as the transfer result.
    ProgressDlg progress(parent ? parent : &dialog,
                         phonora::TransferJob::ForSend(phonora::PlanSend({file}), dialog.JobServices()),
                         dialog.connection(), phonora::DefaultOperations());
    return progress.ShowModal();
}

// Several files, handed to the transfer dialog as its worker asks for them.
int SendMany(MainDlg &dialog, ItemProvider provider, wxWindow *parent = nullptr) {
    // The job starts with an empty plan, and every item comes from `provider`.
    ProgressDlg progress(parent ? parent : &dialog, phonora::TransferJob::ForSend({}, dialog.JobServices()),
                         dialog.connection(), phonora::DefaultOperations());
    progress.TakeItemsFrom(std::move(provider));
    return progress.ShowModal();
}

// Serves `files`: index 0 their number, index i the i-th file (its name and
// type, -1 when no type has its extension: the upload says so and skips it).
ItemProvider FileList(std::shared_ptr<const std::vector<std::string>> files) {
    // The list is shared, so each copy of the provider keeps it alive. Example with three files:
    // index 0 gives 3, index 3 fills `item` from files[2], and index 4 gives 0 and leaves `item`
    // untouched.
    return [files](int32_t index, TransferItem &item) -> int32_t {
        if (index == 0)
            return static_cast<int32_t>(files->size());
        if (index < 0 || static_cast<size_t>(index) > files->size())
            return 0;
        const phonora::SendFile file = phonora::DescribeSendFile((*files)[static_cast<size_t>(index - 1)]);
        item.displayName = file.name;
        item.path = file.path;
        item.typeId = file.typeId;
        return 0;
    };
}

std::vector<std::string> Utf8Paths(const wxArrayString &paths) {
    std::vector<std::string> out;
    for (const wxString &path : paths)
        out.push_back(path.utf8_string());
    return out;
}

}  // namespace

namespace SendCommand {

void SendFromFileDialog(MainDlg &dialog) {
    phonora::PhoneConnection &connection = dialog.connection();
    const bool known = (connection.phoneFlags() & phonora::kPhoneCapabilitiesKnown) != 0;
    CatalogTexts &texts = CatalogTexts::Instance();
    wxString filter;
    // The phone's own format patterns are passed only once its capabilities are known; before that
    // an empty string goes in.
    for (const auto &[description, patterns] : phonora::SendFilterEntries(
             texts, connection.modelName(), known ? dialog.phoneFormatPatterns.utf8_string() : ""))
        filter += (filter.empty() ? "" : "|") + wxString::FromUTF8(description) + "|" +
                  wxString::FromUTF8(patterns);
    long style = wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR | wxFD_PREVIEW;
    if (dialog.allowMultipleSend)
        style |= wxFD_MULTIPLE;
    wxFileDialog chooser(&dialog, Tr("Send..."), dialog.currentFolder, wxEmptyString, filter, style,
                         wxDefaultPosition, wxDefaultSize, "filedlg");
    if (chooser.ShowModal() != wxID_OK)
        return;
    wxArrayString paths;
    chooser.GetPaths(paths);
    // Cancelling, or choosing nothing, sends nothing and leaves the saved folder alone.
    if (paths.empty())
        return;
    connection.AddStillCheckDeferral();
    // The folder of the first chosen file becomes the next start folder and is saved under
    // Key::Path.
    dialog.currentFolder = wxFileName(paths[0]).GetPath();
    WriteConfigText(Key::Path, dialog.currentFolder);
    if (dialog.allowMultipleSend && paths.size() > 1) {
        SendMany(dialog, FileList(std::make_shared<const std::vector<std::string>>(Utf8Paths(paths))));
        return;
    }
    SendOne(dialog, paths[0].utf8_string());
}

bool SendDropped(MainDlg &dialog, const wxArrayString &files) {
    if (files.empty())
        return true;
    // For a single file the type is checked here, so the drop itself can be refused; several files
    // are accepted as they are.
    if ((!dialog.allowMultipleSend || files.size() == 1) &&
        phonora::DescribeSendFile(files[0].utf8_string()).typeId == phonora::kTypeUnknown) {
        ShowUnknownFormat();
        return false;
    }
    // The transfer result is not used; the drop still counts as accepted.
    SendFiles(dialog, files, nullptr);
    return true;
}

int SendFiles(MainDlg &dialog, const wxArrayString &files, wxWindow *parent) {
    if (files.empty())
        return 0;
    // Without multiple send only the first file is sent, whatever the count.
    if (!dialog.allowMultipleSend || files.size() == 1)
        return SendOne(dialog, files[0].utf8_string(), parent);
    return SendMany(dialog, FileList(std::make_shared<const std::vector<std::string>>(Utf8Paths(files))), parent);
}

void SetCommandLineFiles(std::vector<std::string> files) {
    std::lock_guard<std::mutex> guard(g_argumentsLock);
    // Names are made absolute at once, so a later change of working folder (wxFD_CHANGE_DIR makes
    // one) does not redirect them.
    g_arguments = phonora::AbsolutePaths(files);
}

void SendCommandLineFiles(MainDlg &dialog) {
    std::vector<std::string> files;
    {
        std::lock_guard<std::mutex> guard(g_argumentsLock);
        // The list is copied under the lock, so the lock is not held while the modal dialog runs.
        files = g_arguments;
    }
    if (files.empty())
        return;
    if (!dialog.allowMultipleSend || files.size() == 1) {
        // The first file is offered again at every connection.
        SendOne(dialog, files[0]);
        return;
    }
    // Several: once only. The list is handed over as the worker asks for it.
    auto list = std::make_shared<const std::vector<std::string>>(files);
    ItemProvider serve = FileList(list);
    // The wrapper clears g_arguments at the worker's first request (index 0), so a later
    // connection does not send the list again. It takes the same lock as SetCommandLineFiles.
    SendMany(dialog, [serve](int32_t index, TransferItem &item) {
        if (index == 0) {
            std::lock_guard<std::mutex> guard(g_argumentsLock);
            g_arguments.clear();
        }
        const int32_t result = serve(index, item);
        // A file of no known type is logged as an error, and the item is still returned to the
        // worker.
        if (index > 0 && item.typeId == phonora::kTypeUnknown)
            wxLogError("%s", Tr("IDS_UNKNOWN_FORMAT"));
        return result;
    });
}

}  // namespace SendCommand

bool SendFileDropTarget::OnDropFiles(wxCoord, wxCoord, const wxArrayString &files) {
    // The drop position plays no part.
    return SendCommand::SendDropped(dialog_, files);
}
