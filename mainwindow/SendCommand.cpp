#include "mainwindow/SendCommand.h"

#include "app/MainThread.h"
#include "connection/PhoneQueries.h"
#include "app/Settings.h"
#include "app/Text.h"
#include "mainwindow/MainDlg.h"
#include "objects/ProgressDlg.h"
#include "objects/WindowServices.h"
#include "transfer/DownloadObject.h"
#include "types/ObjectTypes.h"
#include "transfer/ObjectDeletion.h"
#include "transfer/ObjectRetrieval.h"
#include "transfer/ObjectUpload.h"
#include "transfer/SendPlan.h"

#include <memory>
#include <mutex>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>

namespace {

constexpr long kErrorIcon = 512;

std::mutex g_argumentsLock;
std::vector<std::string> g_arguments;  // the command line's files, absolute

void ShowUnknownFormat() { ShowMessageOnMainThread(Tr("IDS_UNKNOWN_FORMAT"), kErrorIcon); }

// The transfer dialog over `parent` (the main dialog when none).
int RunTransfer(MainDlg &dialog, phonora::TransferJob job, wxWindow *parent = nullptr) {
    ProgressDlg progress(parent ? parent : &dialog, std::move(job), dialog.connection(), SendCommand::Operations());
    return progress.ShowModal();
}

// The transfer result; 0 when nothing was sent.
int SendOne(MainDlg &dialog, const std::string &path, wxWindow *parent = nullptr) {
    const phonora::SendFile file = phonora::DescribeSendFile(path);
    if (file.typeId == phonora::kTypeUnknown) {
        ShowUnknownFormat();
        return 0;
    }
    return RunTransfer(dialog,
                       phonora::TransferJob::ForSend(file.path, file.typeId, file.name, 0, nullptr,
                                                     dialog.JobServices()),
                       parent);
}

int SendMany(MainDlg &dialog, phonora::ItemProvider provider, wxWindow *parent = nullptr) {
    return RunTransfer(
        dialog, phonora::TransferJob::ForSend("", -1, "", 1, std::move(provider), dialog.JobServices()), parent);
}

std::vector<std::string> Utf8Paths(const wxArrayString &paths) {
    std::vector<std::string> out;
    for (const wxString &path : paths)
        out.push_back(path.utf8_string());
    return out;
}

}  // namespace

namespace SendCommand {

phonora::TransferOperations Operations() {
    phonora::TransferOperations operations;
    operations.sendOneFile = phonora::SendDownloadObject;
    operations.sendFiles = phonora::UploadObjects;
    operations.retrieve = phonora::RetrieveObjects;
    operations.remove = phonora::DeleteObjects;
    return operations;
}

void SendFromFileDialog(MainDlg &dialog) {
    phonora::PhoneConnection &connection = dialog.connection();
    const bool known = (connection.phoneFlags() & phonora::kPhoneCapabilitiesKnown) != 0;
    CatalogTexts &texts = CatalogTexts::Instance();
    wxString filter;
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
    if (paths.empty())
        return;
    connection.AddStillCheckDeferral();
    dialog.currentFolder = wxFileName(paths[0]).GetPath();
    WriteConfigText(Key::Path, dialog.currentFolder);
    if (dialog.allowMultipleSend && paths.size() > 1) {
        SendMany(dialog, phonora::FileListProvider(
                             std::make_shared<const std::vector<std::string>>(Utf8Paths(paths))));
        return;
    }
    SendOne(dialog, paths[0].utf8_string());
}

bool SendDropped(MainDlg &dialog, const wxArrayString &files) {
    if (files.empty())
        return true;
    if ((!dialog.allowMultipleSend || files.size() == 1) &&
        phonora::DescribeSendFile(files[0].utf8_string()).typeId == phonora::kTypeUnknown) {
        ShowUnknownFormat();
        return false;
    }
    SendFiles(dialog, files, nullptr);
    return true;
}

int SendFiles(MainDlg &dialog, const wxArrayString &files, wxWindow *parent) {
    if (files.empty())
        return 0;
    if (!dialog.allowMultipleSend || files.size() == 1)
        return SendOne(dialog, files[0].utf8_string(), parent);
    return SendMany(
        dialog, phonora::FileListProvider(std::make_shared<const std::vector<std::string>>(Utf8Paths(files))),
        parent);
}

void SetCommandLineFiles(std::vector<std::string> files) {
    std::lock_guard<std::mutex> guard(g_argumentsLock);
    g_arguments = phonora::AbsolutePaths(files);
}

void SendCommandLineFiles(MainDlg &dialog) {
    std::vector<std::string> files;
    {
        std::lock_guard<std::mutex> guard(g_argumentsLock);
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
    phonora::ItemProvider serve = phonora::FileListProvider(list);
    SendMany(dialog, [serve](phonora::TransferJob &job, int32_t index, phonora::TransferItem &item) {
        if (index == 0) {
            std::lock_guard<std::mutex> guard(g_argumentsLock);
            g_arguments.clear();
        }
        const int32_t result = serve(job, index, item);
        if (index > 0 && result == 1)
            wxLogError("%s", Tr("IDS_UNKNOWN_FORMAT"));
        return result;
    });
}

}  // namespace SendCommand

bool SendFileDropTarget::OnDropFiles(wxCoord, wxCoord, const wxArrayString &files) {
    return SendCommand::SendDropped(dialog_, files);
}
