// The object browser: one tab per storage category the connected phone
// offers, listing that category's objects (name, size, type with its icon),
// and the commands to fetch or delete the selected ones.
//
// Every tab change lists the tab again on a listing thread of its own (the
// window never talks to the phone); fetching and deleting run under the
// transfer dialog: a retrieval takes the selection planned into files
// (transfer/TransferPlan.h), a deletion asks this window object by object
// what to do next (NextDeleteItem, on its worker thread).
//
// Selecting one picture shows it in the preview area under the list: a
// preview thread fetches it through the same retrieve operation (under the
// connection lock) into the cache of fetched objects, and posts it decoded;
// another selection cancels a preview not yet shown. Pictures the cache holds
// show as their own small picture in the list instead of the type's icon, and
// retrievals copy them from the cache instead of asking the phone.
//
// Objects dragged out of the list are fetched into a fresh folder and handed
// over as files; files dropped on the browser are sent as the opener sends
// them. Keys: Escape closes, Delete deletes, Enter (and a double click)
// retrieves, Ctrl+A selects all, F5 lists again; the list's context menu
// offers the commands and the desktop's opener. After a transfer a note
// under the list says where the files went.
//
// The opener shows it modally and destroys it afterwards; when the phone
// goes away the opener calls EndForPhoneLost, which ends the modal loop with
// the cancel result once no window of the browser's is open above it.
#pragma once

#include "connection/PhoneConnection.h"
#include "types/ObjectTypes.h"
#include "transfer/ObjectCache.h"
#include "transfer/ObjectListing.h"
#include "transfer/TransferRunner.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>
#include <wx/arrstr.h>
#include <wx/dialog.h>
#include <wx/timer.h>

class wxButton;
class wxBitmap;
class wxStaticBitmap;
class wxStaticText;
class wxKeyEvent;
class wxContextMenuEvent;
class wxMenu;
class wxEventLoopBase;
class wxImageList;
class wxListCtrl;
struct TransferItem;
class wxListEvent;
class wxNotebook;
class wxBookCtrlEvent;
class wxThreadEvent;
class ProgressDlg;
namespace phonora {
class PreviewFetch;
}

// Posted to the browser (id 10031) by its listing thread.
//   ObjectListedEvent  one listed object: GetString() its display name,
//                      GetInt() its running index, GetPayload<ListedObject>()
//   ListingDoneEvent   the listing's end, after all its objects:
//                      GetPayload<ListingEnd>()
wxDECLARE_EVENT(ObjectListedEvent, wxThreadEvent);
wxDECLARE_EVENT(ListingDoneEvent, wxThreadEvent);
// Posted to the browser (id 10031) by its preview threads.
//   PreviewDoneEvent  GetPayload<PreviewArrival>()
//   ThumbnailEvent    GetPayload<ThumbnailArrival>()
wxDECLARE_EVENT(PreviewDoneEvent, wxThreadEvent);
wxDECLARE_EVENT(ThumbnailEvent, wxThreadEvent);

struct ListedObject {
    uint64_t listing = 0;  // which listing of the browser it belongs to
    phonora::PhoneObject object;
};

struct ListingEnd {
    uint64_t listing = 0;
    bool failed = false;  // no phone to list (the lost-phone notice was written)
};

class PhotosDlg : public wxDialog {
public:
    enum : int {
        ID_DIALOG = 10031,
        ID_NOTEBOOK = 10032,
        ID_LIST = 10035,
        ID_SELECT_ALL = 10036,
        ID_RETRIEVE = 10037,
        ID_DELETE = 10038,
        ID_CLOSE = 10039,
        ID_PREVIEW = 10040,
        ID_PREVIEW_TEXT = 10041,
        ID_NOTE = 10042,
        ID_OPEN_FOLDER = 10043,
        ID_OPEN = 10044,
        ID_SHOW_IN_FOLDER = 10045,
        ID_RELOAD = 10046,
    };

    // What the opener lends the browser.
    struct Setup {
        bool allowVCardsVCals = false;                  // vCard and vCalendar tabs
        wxString currentFolder;                         // start of the choosers; updated by retrievals
        phonora::TransferSettings *settings = nullptr;  // converter modes of the transfers
        // Retrieve and remove are used: the core's, or a test's own.
        phonora::TransferOperations operations = phonora::DefaultOperations();
        wxColour background;                            // of the lists
        // Shows a JPEG just fetched (modally, on this dialog); none: not shown.
        std::function<void(wxWindow *parent, const wxString &path)> showPicture;
        // Fetched objects: previews and list pictures come from it, and
        // retrievals copy from it; none: no previews, every object from the phone.
        std::shared_ptr<const phonora::ObjectCache> cache;
        // Sends files dropped on the browser (modally, over `parent`) and
        // returns the transfer result (0: nothing was sent); none: drops refused.
        std::function<int(wxWindow *parent, const wxArrayString &files)> sendFiles;
    };

    PhotosDlg();
    PhotosDlg(wxWindow *parent, phonora::PhoneConnection &connection, Setup setup, wxWindowID id = ID_DIALOG,
              const wxString &title = wxEmptyString, const wxPoint &pos = wxDefaultPosition,
              const wxSize &size = wxSize(450, 600),
              long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxDIALOG_NO_PARENT);
    ~PhotosDlg() override;

    // An empty title is the catalog's "List of available objects".
    bool Create(wxWindow *parent, phonora::PhoneConnection &connection, Setup setup,
                wxWindowID id = ID_DIALOG, const wxString &title = wxEmptyString,
                const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxSize(450, 600),
                long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxDIALOG_NO_PARENT);

    int ShowModal() override;

    // Lists the current tab again.
    void LoadList();
    // The phone is gone: ends the dialog (cancel result) as soon as its own
    // modal loop is in control again.
    void EndForPhoneLost();
    // The same when the program closes.
    void EndWhenFree();

    // The selected objects planned into `folder` (main thread).
    std::vector<phonora::RetrievalItem> PlanSelection(const std::string &folder) const;
    // Focuses the n-th selected row (0 the first) and scrolls to it.
    void FocusSelected(long n);
    // The deletion's item provider (the transfer dialog's worker thread):
    // index 0 takes the selected objects and counts them, index i gives the
    // i-th, index -i drops the i-th from the view and shows the next.
    int32_t NextDeleteItem(int32_t index, TransferItem &item);
    // The row of an object in the current list; -1 when it is not there.
    long RowOf(const phonora::PhoneObject *object) const;

    // The file name of an object in the folder flow: the display name made
    // safe, with the type's extension unless it already ends with it.

    const wxString &currentFolder() const { return currentFolder_; }
    bool listing() const { return listingRunning_; }
    wxNotebook *notebook() const { return notebook_; }
    wxListCtrl *currentList() const { return currentList_; }
    const phonora::ObjectCategory *currentCategory() const { return currentCategory_; }
    const phonora::PhoneObject *ObjectAt(long item) const;
    // The rows of the current list that are selected now.
    int SelectedCount() const;
    // The image list of the items (0: the generic file icon).
    wxImageList *images() const { return images_.get(); }

    // The preview area: the picture, and the line under it (its name and
    // size, or what is happening); hidden when previews are switched off.
    wxStaticBitmap *preview() const { return preview_; }
    wxStaticText *previewText() const { return previewText_; }
    // Whether a preview is being fetched now.
    bool previewPending() const { return previewFetch_ != nullptr; }
    // The note after a transfer and its button that opens the folder.
    wxStaticText *note() const { return note_; }
    wxButton *openFolderButton() const { return openFolder_; }
    // The folder of the last retrieval (empty before one).
    const wxString &lastFolder() const { return lastFolder_; }

    // What a drag out of the list hands over: the selected objects fetched
    // under the transfer dialog into a fresh folder; the files written.
    wxArrayString FetchForHandOver();
    // What a drop on the browser does (after the drop has ended).
    void SendDroppedFiles(const wxArrayString &files);
    // The context menu's Open and Show in folder.
    void OpenSelected();
    void ShowLastFolder();
    // The list's context menu as it would pop up now.
    std::unique_ptr<wxMenu> BuildContextMenu() const;

private:
    struct Page {
        wxWindow *panel;
        wxListCtrl *list;
        const phonora::ObjectCategory *category;
    };
    struct Pending {
        int index;
        wxString name;
        const phonora::PhoneObject *object;
    };
    // How objects of one type look: its description and image.
    struct TypeLook {
        wxString description;
        int image = 0;
    };
    struct ListingTarget;

    void BuildLayout();
    void AddPage(const phonora::ObjectCategory *category);
    TypeLook LookOf(const phonora::PhoneObject &object);
    wxString DescriptionOf(const phonora::PhoneObject &object);
    void Flush();
    void FinishListing();
    void WidenColumn(int column, const wxString &text, int extra);
    void UpdateButtons();
    int RunChild(wxDialog &child);
    // Ends the browser when a transfer found the phone gone.
    void EndIfPhoneWentAway(ProgressDlg &progress, int result);
    void TryEnd();

    void OnPageChanged(wxBookCtrlEvent &event);
    void ListCurrentPage();
    void OnObjectListed(wxThreadEvent &event);
    void OnListingDone(wxThreadEvent &event);
    void OnListItemSelected(wxListEvent &event);
    void OnSelectAll(wxCommandEvent &event);
    void OnRetrieve(wxCommandEvent &event);
    void OnDelete(wxCommandEvent &event);
    void OnCloseButton(wxCommandEvent &event);
    void OnCloseWindow(wxCloseEvent &event);
    void OnKey(wxKeyEvent &event);
    void OnContextMenu(wxContextMenuEvent &event);
    void OnBeginDrag(wxListEvent &event);

    // Previews and list pictures.
    bool Previewable(const phonora::PhoneObject &object) const;
    phonora::CacheKey KeyOf(const phonora::PhoneObject &object) const;
    void UpdatePreview();
    void CancelPreview();
    void ShowPreviewText(const wxString &text);
    void ShowPreviewPicture(const wxBitmap &picture);
    void OnPreviewDone(wxThreadEvent &event);
    void OnThumbnail(wxThreadEvent &event);
    void SetThumbnail(const phonora::CacheKey &key, int image);
    void StartThumbnails();
    void StartWorker(std::function<void()> work);
    void ReapWorkers();

    // The transfers' ends.
    void ShowNote(const wxString &text, const wxString &folder);
    void ShowOpenFailure();
    phonora::TransferServices Services() const;
    // The number of the tab's category (1..7).
    int CategoryNumber() const;
    void SaveLayout();
    void ApplyRememberedColumns();
    std::shared_ptr<phonora::PhoneConnection> connection_;
    uint64_t generation_ = 0;
    Setup setup_;
    wxString currentFolder_;

    const phonora::ObjectCategory *currentCategory_ = nullptr;
    std::vector<const phonora::PhoneObject *> deleting_;  // the deletion's objects, in order
    std::vector<std::unique_ptr<phonora::PhoneObject>> objects_;
    std::unique_ptr<wxImageList> images_;
    std::map<std::wstring, TypeLook> looks_;  // by extension (or type name)
    wxListCtrl *currentList_ = nullptr;
    wxNotebook *notebook_ = nullptr;
    wxButton *selectAll_ = nullptr;
    wxButton *retrieve_ = nullptr;
    wxButton *delete_ = nullptr;
    wxButton *close_ = nullptr;
    std::vector<Page> pages_;
    int sizeColumnWidth_ = 0;

    // The listing: its threads post through the target, which forgets the
    // dialog when it goes; objects arrive in batches (one redraw each).
    std::shared_ptr<ListingTarget> target_;
    std::thread listingThread_;
    uint64_t listing_ = 0;
    bool listingRunning_ = false;
    std::vector<Pending> pending_;
    std::optional<ListingEnd> listingEnd_;  // the end came; objects still to show
    wxTimer flushTimer_;
    wxLongLong lastFlush_ = 0;
    int columnWidths_[3] = {0, 0, 0};
    int userWidths_[3] = {0, 0, 0};  // widths the user gave the columns (0: fitted)

    // Previews: the area, the fetch under way, the pictures the list shows
    // by cache entry, and the threads (joined when done, or left to end on
    // their own when the browser goes first).
    struct Worker;
    bool previewsOn_ = true;
    std::string imei_;
    wxStaticBitmap *preview_ = nullptr;
    wxStaticText *previewText_ = nullptr;
    wxWindow *previewPanel_ = nullptr;
    std::shared_ptr<phonora::PreviewFetch> previewFetch_;
    std::string previewEntry_;  // the cache entry of the object shown or being fetched
    uint64_t previewRequest_ = 0;
    wxTimer previewTimer_;
    std::map<std::string, int> thumbnails_;  // cache entry name -> image
    std::vector<std::unique_ptr<Worker>> workers_;

    // The note after a transfer.
    wxStaticText *note_ = nullptr;
    wxButton *openFolder_ = nullptr;
    wxString noteFolder_;
    wxString lastFolder_;
    bool draggingOut_ = false;

    // Ending when the phone is gone or the program closes.
    bool phoneGone_ = false;
    int openChildren_ = 0;
    wxEventLoopBase *ownLoop_ = nullptr;
    wxTimer endTimer_;

    wxDECLARE_DYNAMIC_CLASS(PhotosDlg);
};
