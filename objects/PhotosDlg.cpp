/*
 * Shows the phone's objects as one notebook tab per category the connection reports, each filled
 * by a listing thread that posts one event per object through a shared ListingTarget; the dialog
 * inserts them in slices on a timer until the end event, queued after them, finishes the list.
 * Selecting one small picture starts a delayed preview worker, and previews and cached objects
 * also give the rows thumbnails. Retrieving, deleting, dragging out, opening and dropped files
 * each run in a child dialog counted by openChildren_. Once the phone is gone, phoneGone_ blocks
 * new work and TryEnd ends the modal loop when no child window holds it.
 */
#include "objects/PhotosDlg.h"
#include "app/CatalogLabels.h"

#include "app/MainThread.h"
#include "base/ModalResults.h"
#include "app/Settings.h"
#include "app/Text.h"
#include "connection/PhoneQueries.h"
#include "objects/DesktopFiles.h"
#include "objects/PicturePreview.h"
#include "objects/ProgressDlg.h"
#include "objects/QuestionDialogs.h"
#include "objects/WindowServices.h"
#include "protocol/ProtocolMessages.h"
#include "transfer/ObjectPreview.h"
#include "transfer/PhoneNames.h"
#include "transfer/TransferErrors.h"
#include "transfer/TransferPlan.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <wx/artprov.h>
#include <wx/bmpbndl.h>
#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/dnd.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/mimetype.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textfile.h>
#include <wx/time.h>
#include <wx/utils.h>

// Each of these thread events is bound for ID_DIALOG only and reaches the dialog through
// ListingTarget::Post, so none is queued on a dialog being destroyed.
wxDEFINE_EVENT(ObjectListedEvent, wxThreadEvent);
wxDEFINE_EVENT(ListingDoneEvent, wxThreadEvent);
wxDEFINE_EVENT(PreviewDoneEvent, wxThreadEvent);
wxDEFINE_EVENT(ThumbnailEvent, wxThreadEvent);

// A preview fetched (or not) by a preview thread, decoded there.
struct PreviewArrival {
    // Copied from previewRequest_ when the fetch starts; OnPreviewDone shows the arrival only if
    // no later request was made since.
    uint64_t request = 0;
    phonora::CacheKey key;
    phonora::PreviewResult::Status status = phonora::PreviewResult::Status::Failed;
    std::string message;
    // Decoded only when status is Ready; its icon can still become a list thumbnail even when the
    // preview itself is stale.
    DecodedPicture picture;
};

// The list picture of a cached object, made by the thumbnail thread.
struct ThumbnailArrival {
    // Its entry name is looked up in thumbnails_, so an icon arriving twice for one object is
    // added to the image list once.
    phonora::CacheKey key;
    PictureBytes icon;
};

// The class can be made by name with the default constructor and then set up with Create.
wxIMPLEMENT_DYNAMIC_CLASS(PhotosDlg, wxDialog);

namespace {

// Listed objects are shown at most this often: one redraw per batch keeps
// the window responsive while a long listing arrives.
constexpr int kFlushMs = 100;
// At most this many rows are inserted per Flush: 200 pending objects go in as 64, 64, 64 and 8,
// one event-loop turn apart.
constexpr size_t kFlushSlice = 64;
// How often TryEnd checks again while a child window still runs its own loop.
constexpr int kEndCheckMs = 100;
constexpr int kIconSize = 16;
constexpr int kColumnMargin = 12;  // text to the column's edges
// The preview waits this long for the selection to settle (a click with
// Shift, Ctrl+A, the arrow key held down), so that every passing selection
// does not start a fetch of its own.
constexpr int kPreviewDelayMs = 100;
// Larger objects are not fetched for a look (a minute of the line at
// 115200 bit/s); pictures of phones of that age are a few kilobytes.
constexpr int64_t kPreviewMaxBytes = 256 * 1024;
// In device-independent pixels; FromDIP scales it for the screen, and the preview's minimum size
// is later handed to the decoder as the area to fit.
const wxSize kPreviewArea(176, 144);

// Empty when the type id has no known extension; LookOf then has no file type to ask, and
// Previewable refuses the object.
wxString ExtensionOf(int32_t typeId) {
    const wchar_t *extension = phonora::GetExtensionOfId(typeId);
    return extension ? wxString(extension) : wxString();
}

// An icon file of the desktop's theme at 16 by 16, or an invalid bitmap.
wxBitmap LoadIcon(const wxString &file) {
    // A missing or unreadable file gives an invalid bitmap, so LookOf falls back to the theme's
    // icon names.
    if (file.empty() || !wxFileName::FileExists(file))
        return wxBitmap();
    // An SVG is rendered straight at 16 by 16; other images are rescaled only when they are not
    // already that size.
    if (file.Lower().EndsWith(".svg"))
        return wxBitmapBundle::FromSVGFile(file, wxSize(kIconSize, kIconSize))
            .GetBitmap(wxSize(kIconSize, kIconSize));
    wxImage image;
    if (!image.LoadFile(file) || !image.IsOk())
        return wxBitmap();
    if (image.GetWidth() != kIconSize || image.GetHeight() != kIconSize)
        image.Rescale(kIconSize, kIconSize, wxIMAGE_QUALITY_HIGH);
    return wxBitmap(image);
}

// Icon names of a MIME type in the desktop's icon theme, best first: the
// type's own ("image-jpeg"), the generic icon the shared MIME database gives
// it, and the generic icon of its media ("image-x-generic").
std::vector<wxString> ThemeIconNames(const wxString &mimeType) {
    // Built once, on the first call, from every mime/generic-icons file in the XDG data folders;
    // emplace keeps the first line seen for a type, so earlier folders in the list win.
    static const std::map<wxString, wxString> generic = [] {
        std::map<wxString, wxString> icons;
        wxString dirs;
        if (!wxGetEnv("XDG_DATA_DIRS", &dirs) || dirs.empty())
            dirs = "/usr/local/share:/usr/share";
        for (const wxString &dir : wxSplit(dirs, ':')) {
            const wxString path = dir + "/mime/generic-icons";
            wxTextFile file;
            if (!wxFileName::FileExists(path) || !file.Open(path))
                continue;
            for (size_t n = 0; n < file.GetLineCount(); ++n)
                icons.emplace(file[n].BeforeFirst(':'), file[n].AfterFirst(':'));
        }
        return icons;
    }();
    // For "image/jpeg" this gives "image-jpeg", then the database's generic icon if it lists one,
    // then "image-x-generic" below.
    wxString own = mimeType;
    own.Replace("/", "-");
    std::vector<wxString> names{own};
    if (const auto found = generic.find(mimeType); found != generic.end() && !found->second.empty())
        names.push_back(found->second);
    names.push_back(mimeType.BeforeFirst('/') + "-x-generic");
    return names;
}

// The theme's icon of a MIME type at 16 by 16, or an invalid bitmap.
wxBitmap ThemeIconOf(const wxString &mimeType) {
    // The first name for which the art provider finds a 16 by 16 bitmap wins.
    for (const wxString &name : ThemeIconNames(mimeType)) {
        const wxBitmap icon = wxArtProvider::GetBitmap(name, wxART_LIST, wxSize(kIconSize, kIconSize));
        if (icon.IsOk())
            return icon;
    }
    return wxBitmap();
}

}  // namespace

// Where the listing threads post: the dialog until it goes away.
struct PhotosDlg::ListingTarget {
    // Guards dialog, which Post reads and the destructor clears.
    std::mutex lock;
    // Cleared by the destructor under the lock; from then on every posted event is deleted instead
    // of queued.
    PhotosDlg *dialog = nullptr;
    // Raised before a listing thread starts and lowered after its last post; the destructor joins
    // the thread only at zero, else detaches it.
    std::atomic<int> running{0};

    // Called from worker threads; the lock makes the check of dialog and the queueing one step
    // against the destructor.
    void Post(wxEvent *event) {
        std::lock_guard<std::mutex> guard(lock);
        if (dialog)
            wxQueueEvent(dialog, event);
        else
            delete event;
    }
};

namespace {

// Posts each listed object to the browser, as a copy.
class PostingSink final : public phonora::ObjectListSink {
public:
    using Post = std::function<void(wxEvent *)>;
    // listing_ stamps every event, so OnObjectListed drops objects of a listing that was replaced.
    PostingSink(Post post, uint64_t listing) : post_(std::move(post)), listing_(listing) {}

    void OnObjectListed(const phonora::PhoneObject &object, const std::string &displayName,
                        int32_t index) override {
        // Runs on the listing thread; the event's payload holds its own copy of the object, and
        // the int carries the row index the object belongs at.
        auto *event = new wxThreadEvent(ObjectListedEvent, PhotosDlg::ID_DIALOG);
        event->SetString(FromUtf8(displayName));
        event->SetInt(index);
        event->SetPayload(ListedObject{listing_, object});
        post_(event);
    }

private:
    Post post_;
    uint64_t listing_;
};

}  // namespace

// A preview or thumbnail thread; `done` is set as its last step.
struct PhotosDlg::Worker {
    std::thread thread;
    // Shared with the thread's lambda, so the flag outlives the Worker when the destructor
    // detaches a running thread and frees it.
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

namespace {

// Files dropped on a list of the browser are sent once the drop has ended;
// the browser's own objects dragged out are not taken back.
class BrowserDropTarget final : public wxFileDropTarget {
public:
    // accepts_ is tested at every drag-over and again at the drop, so a listing started during the
    // drag still refuses the files.
    BrowserDropTarget(PhotosDlg &browser, std::function<bool()> accepts)
        : browser_(browser), accepts_(std::move(accepts)) {}
    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult def) override {
        // Refusing here gives the no-drop cursor instead of a drop that would be ignored.
        return accepts_() ? wxFileDropTarget::OnDragOver(x, y, def) : wxDragNone;
    }
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString &files) override {
        if (!accepts_())
            return false;
        // The send is deferred with CallAfter so the drop returns and the drag ends before any
        // transfer dialog opens; the file list is copied into the call.
        browser_.CallAfter([browser = &browser_, files] { browser->SendDroppedFiles(files); });
        return true;
    }

private:
    PhotosDlg &browser_;
    std::function<bool()> accepts_;
};

}  // namespace

// For two-step creation: members stay at their defaults until Create runs, and the destructor
// checks target_ for that case.
PhotosDlg::PhotosDlg() = default;

PhotosDlg::PhotosDlg(wxWindow *parent, phonora::PhoneConnection &connection, Setup setup, wxWindowID id,
                     const wxString &title, const wxPoint &pos, const wxSize &size, long style) {
    Create(parent, connection, std::move(setup), id, title, pos, size, style);
}

bool PhotosDlg::Create(wxWindow *parent, phonora::PhoneConnection &connection, Setup setup, wxWindowID id,
                       const wxString &title, const wxPoint &pos, const wxSize &size, long style) {
    // The shared pointer is captured by the threads, so the connection lives as long as any of
    // them; generation_ goes to every OperationLock and preview fetch started here.
    connection_ = connection.shared_from_this();
    generation_ = connection.generation();
    setup_ = std::move(setup);
    currentFolder_ = setup_.currentFolder;
    // Made before any thread starts; threads hold it by shared pointer, so it outlives the dialog
    // for them.
    target_ = std::make_shared<ListingTarget>();
    target_->dialog = this;
    imei_ = connection.imei();
    // Previews need the cache, which each PreviewFetch is given, as well as the user's setting.
    previewsOn_ = setup_.cache && PreviewSetting();

    if (!wxDialog::Create(parent, id, title.empty() ? Tr("List of available objects") : title, pos, size,
                          style))
        return false;
    // Three timers share wxEVT_TIMER, so each binding is made for its own timer's id.
    flushTimer_.SetOwner(this);
    endTimer_.SetOwner(this);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent &) { Flush(); }, flushTimer_.GetId());
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent &) { TryEnd(); }, endTimer_.GetId());
    // Thread events are posted with ID_DIALOG, and only that id is bound.
    Bind(ObjectListedEvent, &PhotosDlg::OnObjectListed, this, ID_DIALOG);
    Bind(ListingDoneEvent, &PhotosDlg::OnListingDone, this, ID_DIALOG);
    Bind(wxEVT_BUTTON, &PhotosDlg::OnSelectAll, this, ID_SELECT_ALL);
    Bind(wxEVT_BUTTON, &PhotosDlg::OnRetrieve, this, ID_RETRIEVE);
    Bind(wxEVT_BUTTON, &PhotosDlg::OnDelete, this, ID_DELETE);
    Bind(wxEVT_BUTTON, &PhotosDlg::OnCloseButton, this, ID_CLOSE);
    Bind(wxEVT_CLOSE_WINDOW, &PhotosDlg::OnCloseWindow, this);
    // Deselection also refreshes the buttons and restarts the preview delay, since the count of
    // selected rows changed.
    Bind(wxEVT_LIST_ITEM_SELECTED, &PhotosDlg::OnListItemSelected, this, ID_LIST);
    Bind(wxEVT_LIST_ITEM_DESELECTED, &PhotosDlg::OnListItemSelected, this, ID_LIST);

    previewTimer_.SetOwner(this);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent &) { UpdatePreview(); }, previewTimer_.GetId());
    Bind(PreviewDoneEvent, &PhotosDlg::OnPreviewDone, this, ID_DIALOG);
    Bind(ThumbnailEvent, &PhotosDlg::OnThumbnail, this, ID_DIALOG);
    Bind(wxEVT_CHAR_HOOK, &PhotosDlg::OnKey, this);
    // Enter and a double click.
    Bind(
        wxEVT_LIST_ITEM_ACTIVATED,
        [this](wxListEvent &) {
            // Enter and double clicks retrieve only when the button would, so activation during a
            // listing or with nothing selected does nothing.
            if (retrieve_->IsEnabled()) {
                wxCommandEvent command;
                OnRetrieve(command);
            }
        },
        ID_LIST);
    Bind(wxEVT_CONTEXT_MENU, &PhotosDlg::OnContextMenu, this);
    Bind(wxEVT_LIST_BEGIN_DRAG, &PhotosDlg::OnBeginDrag, this, ID_LIST);
    Bind(
        wxEVT_LIST_COL_END_DRAG,
        [this](wxListEvent &event) {
            // The new width is the list's once the drag has ended.
            const int column = event.GetColumn();
            // Once a column has a user width, Flush stops widening it and SaveLayout writes it;
            // only the three real columns are kept.
            CallAfter([this, column] {
                if (currentList_ && column >= 0 && column < 3)
                    userWidths_[column] = currentList_->GetColumnWidth(column);
            });
            event.Skip();
        },
        ID_LIST);
    // The context menu's commands.
    Bind(wxEVT_MENU, &PhotosDlg::OnRetrieve, this, ID_RETRIEVE);
    Bind(wxEVT_MENU, &PhotosDlg::OnDelete, this, ID_DELETE);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent &) { OpenSelected(); }, ID_OPEN);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent &) { ShowLastFolder(); }, ID_SHOW_IN_FOLDER);
    Bind(
        wxEVT_MENU,
        [this](wxCommandEvent &) {
            // The same test as F5: a reload never starts over a running listing or after the phone
            // is gone.
            if (!listingRunning_ && !phoneGone_)
                LoadList();
        },
        ID_RELOAD);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent &) { ShowLastFolder(); }, ID_OPEN_FOLDER);

    // The pages are added here, before the page-changed binding below, so adding them lists
    // nothing.
    BuildLayout();

    // The remembered tab, else the first; the shown tab is always listed.
    Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &PhotosDlg::OnPageChanged, this, ID_NOTEBOOK);
    if (!pages_.empty()) {
        const long remembered = CategorySetting();
        // ChangeSelection sends no page-changed event, so the tab is listed by the call below; a
        // remembered index out of range falls back to the first tab.
        notebook_->ChangeSelection(remembered >= 0 && remembered < static_cast<long>(pages_.size())
                                       ? static_cast<size_t>(remembered)
                                       : 0);
        ListCurrentPage();
    }
    return true;
}

PhotosDlg::~PhotosDlg() {
    // target_ is null for a dialog made by the default constructor and never created.
    if (target_) {
        std::lock_guard<std::mutex> guard(target_->lock);
        target_->dialog = nullptr;
    }
    // A preview under way stops at its next step; threads still running
    // hold what they use and post nothing more.
    CancelPreview();
    for (const auto &worker : workers_) {
        // A finished worker is joined; a running one is detached and keeps only the shared
        // pointers it captured.
        if (*worker->done)
            worker->thread.join();
        else
            worker->thread.detach();
    }
    // A listing still under way ends on its own (it may be waiting for the
    // main thread to show its message); it posts nothing more.
    if (listingThread_.joinable()) {
        // At zero the thread has made its last post, so the join does not wait on the phone.
        if (target_->running == 0)
            listingThread_.join();
        else
            listingThread_.detach();
    }
    // The lists go before the image list they show.
    DestroyChildren();
}

void PhotosDlg::BuildLayout() {
    auto *top = new wxBoxSizer(wxVERTICAL);
    notebook_ = new wxNotebook(this, ID_NOTEBOOK, wxDefaultPosition, wxDefaultSize, 0, "notebook");
    top->Add(notebook_, 1, wxEXPAND | wxALL, 1);

    // The preview: the picture at the left, its name and size beside it.
    auto *previewPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "preview");
    auto *previewSizer = new wxBoxSizer(wxHORIZONTAL);
    // Starts empty and hidden; ShowPreviewPicture shows it only with a valid picture.
    preview_ = new wxStaticBitmap(previewPanel, ID_PREVIEW, wxBitmapBundle(), wxDefaultPosition,
                                  FromDIP(kPreviewArea));
    preview_->SetMinSize(FromDIP(kPreviewArea));
    previewText_ = new wxStaticText(previewPanel, ID_PREVIEW_TEXT, Tr("Select one picture to see it here."));
    previewSizer->Add(preview_, 0, wxALL, 3);
    previewSizer->Add(previewText_, 1, wxALIGN_CENTER_VERTICAL | wxALL, 6);
    previewPanel->SetSizer(previewSizer);
    // The preview area's height plus its 3-pixel border above and below: 144 DIPs at 100% scale
    // gives 150.
    previewPanel->SetMinSize(wxSize(-1, FromDIP(kPreviewArea).y + 6));
    preview_->Hide();
    top->Add(previewPanel, 0, wxEXPAND | wxLEFT | wxRIGHT, 1);
    // The preview controls exist either way; only the panel's visibility follows the setting.
    previewPanel->Show(previewsOn_);
    previewPanel_ = previewPanel;

    // The note after a transfer, with the button that opens its folder.
    auto *noteSizer = new wxBoxSizer(wxHORIZONTAL);
    // Middle ellipsis keeps both ends of a long folder path; ShowNote puts the full text in the
    // tooltip.
    note_ = new wxStaticText(this, ID_NOTE, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                             wxST_ELLIPSIZE_MIDDLE);
    openFolder_ = new wxButton(this, ID_OPEN_FOLDER, Tr("Open &folder"));
    noteSizer->Add(note_, 1, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
    noteSizer->Add(openFolder_, 0, wxALL | wxALIGN_CENTER_VERTICAL, 3);
    top->Add(noteSizer, 0, wxEXPAND);
    note_->Hide();
    openFolder_->Hide();

    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    selectAll_ = new wxButton(this, ID_SELECT_ALL, Tr("Select &all"));
    retrieve_ = new wxButton(this, ID_RETRIEVE, Tr("&Retrieve..."));
    delete_ = new wxButton(this, ID_DELETE, Tr("&Delete..."));
    close_ = new wxButton(this, ID_CLOSE, Tr("&Close"));
    for (wxButton *button : {selectAll_, retrieve_, delete_, close_})
        buttons->Add(button, 0, wxALL | wxALIGN_CENTER_VERTICAL, 3);
    top->Add(buttons, 0, wxALIGN_CENTER | wxALL, 1);

    // Image 0 is the generic file icon; type icons and thumbnails are appended after it.
    // SetImageList does not take ownership, so this list serves every tab and must outlive the
    // lists.
    images_ = std::make_unique<wxImageList>(kIconSize, kIconSize, true, 1);
    images_->Add(wxArtProvider::GetBitmap(wxART_NORMAL_FILE, wxART_CMN_DIALOG, wxSize(kIconSize, kIconSize)));

    // Category n gets a tab when bit n of the mask is set, for example category 3 with bit value
    // 8; format categories need the setup's allowVCardsVCals too.
    const uint32_t mask = connection_->categoryMask();
    for (int number = phonora::kFirstCategory; number <= phonora::kLastCategory; ++number) {
        const phonora::ObjectCategory *category = phonora::GetObjectCategory(number);
        if (category && (mask & (1u << number)) && (!category->isFormat || setup_.allowVCardsVCals))
            AddPage(category);
    }

    SetSizer(top);
    top->SetSizeHints(this);
    // The sizer gives the smallest size; the dialog opens at the size asked,
    // or at the size it had when it was last closed (within the screen).
    const wxSize asked = GetMinSize();
    // At least 450 by 600 DIPs, or the sizer's minimum when that is larger.
    wxSize size(std::max(asked.x, FromDIP(450)), std::max(asked.y, FromDIP(600)));
    const wxSize remembered(static_cast<int>(ReadConfigInt(Key::BrowserWidth, 0)),
                            static_cast<int>(ReadConfigInt(Key::BrowserHeight, 0)));
    const wxRect screen = wxDisplay(this).GetClientArea();
    // Example: remembered 300 by 2000, minimum 400 by 500, screen area 1920 by 1040 gives 400 by
    // 1040; the max keeps clamp's low bound at or below its high bound.
    if (remembered.x > 0 && remembered.y > 0)
        size = wxSize(std::clamp(remembered.x, asked.x, std::max(asked.x, screen.width)),
                      std::clamp(remembered.y, asked.y, std::max(asked.y, screen.height)));
    SetSize(size);
    Centre(wxBOTH);
    // Stored as "w0,w1,w2"; a field is taken only when it parses and lies between 1 and 9999, else
    // that column's width is left as it was.
    const wxArrayString widths = wxSplit(ReadConfigText(Key::BrowserColumns, wxEmptyString), ',');
    for (size_t column = 0; column < 3 && column < widths.size(); ++column) {
        long width = 0;
        if (widths[column].ToLong(&width) && width > 0 && width < 10000)
            userWidths_[column] = static_cast<int>(width);
    }
    UpdateButtons();
    // Escape closes as Close does (and, like it, not while a listing runs).
    SetEscapeId(ID_CLOSE);
}

// Each tab is a panel with one report list; the Page record keeps raw pointers to controls the
// notebook owns.
void PhotosDlg::AddPage(const phonora::ObjectCategory *category) {
    auto *panel = new wxPanel(notebook_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    auto *list = new wxListCtrl(panel, ID_LIST, wxDefaultPosition, wxSize(300, 200), wxLC_REPORT,
                                wxDefaultValidator, "listCtrl");
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(list, 1, wxEXPAND);
    panel->SetSizer(sizer);
    // Not selected on adding; Create chooses the tab afterwards.
    notebook_->AddPage(panel, Tr(category->displayKey), false);

    list->SetImageList(images_.get(), wxIMAGE_LIST_SMALL);
    // The list takes ownership of the drop target.
    list->SetDropTarget(new BrowserDropTarget(
        *this, [this] { return setup_.sendFiles && !draggingOut_ && !listingRunning_ && !phoneGone_; }));
    if (setup_.background.IsOk())
        list->SetBackgroundColour(setup_.background);
    // Columns start at width 0; Flush, ApplyRememberedColumns and FinishListing set their widths.
    list->InsertColumn(0, Tr("IDS_COLUMN_TITLE"), wxLIST_FORMAT_LEFT, 0);
    list->InsertColumn(1, Tr("IDS_COLUMN_SIZE"), wxLIST_FORMAT_RIGHT, 0);
    list->InsertColumn(2, Tr("IDS_COLUMN_TYPE"), wxLIST_FORMAT_LEFT, 0);
    // The size column is measured once against its header and kept as the minimum FinishListing
    // gives it, then hidden at 0 while listing.
    list->SetColumnWidth(1, wxLIST_AUTOSIZE_USEHEADER);
    sizeColumnWidth_ = list->GetColumnWidth(1);
    list->SetColumnWidth(1, 0);
    pages_.push_back({panel, list, category});
}

const phonora::PhoneObject *PhotosDlg::ObjectAt(long item) const {
    // Item data is the address of a record in objects_; the loading line carries none, so it
    // yields null.
    if (!currentList_ || item < 0 || item >= currentList_->GetItemCount())
        return nullptr;
    return reinterpret_cast<const phonora::PhoneObject *>(currentList_->GetItemData(item));
}

int PhotosDlg::SelectedCount() const {
    // Counted row by row: the list control's own count keeps deleted rows
    // that were selected.
    int count = 0;
    if (currentList_)
        for (long row = currentList_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
             row = currentList_->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
            ++count;
    return count;
}

void PhotosDlg::UpdateButtons() {
    // Close is not handled here: LoadList disables it and only a listing that did not fail enables
    // it again.
    const bool idle = currentList_ && !listingRunning_;
    const bool selected = idle && SelectedCount() > 0;
    retrieve_->Enable(selected);
    delete_->Enable(selected);
    selectAll_->Enable(idle && currentList_->GetItemCount() > 0);
}

void PhotosDlg::OnPageChanged(wxBookCtrlEvent &event) {
    if (event.GetEventObject() == notebook_)
        ListCurrentPage();
}

void PhotosDlg::ListCurrentPage() {
    const int selection = notebook_->GetSelection();
    if (selection < 0 || selection >= static_cast<int>(pages_.size()))
        return;
    currentList_ = pages_[selection].list;
    // Only a list whose three columns exist is listed.
    if (currentList_->GetColumnCount() == 3)
        LoadList();
}

void PhotosDlg::LoadList() {
    // With no current list nothing is touched, not even the buttons.
    if (!currentList_)
        return;
    for (wxButton *button : {selectAll_, retrieve_, delete_, close_})
        button->Disable();
    // The notebook is disabled too, so the tab cannot change under a running listing.
    notebook_->Disable();

    ++listing_;  // objects of an earlier listing still queued are dropped
    pending_.clear();
    listingEnd_.reset();
    flushTimer_.Stop();
    // No item of any tab may point to the records that go now.
    for (const Page &page : pages_)
        page.list->DeleteAllItems();
    // Freed only after every row pointing at them is gone from every tab.
    objects_.clear();

    currentList_->Disable();
    // The loading line has no image and no item data; Flush inserts objects before it, so it stays
    // last.
    currentList_->InsertItem(0, Tr("IDS_LOADING_LIST"), -1);
    currentList_->SetColumnWidth(0, wxLIST_AUTOSIZE);
    ApplyRememberedColumns();
    // WidenColumn only grows these, starting from the widths the list has now.
    for (int column = 0; column < 3; ++column)
        columnWidths_[column] = currentList_->GetColumnWidth(column);
    previewTimer_.Stop();
    UpdatePreview();  // nothing is selected now
    // Both the category and the tab come from the notebook's current selection.
    currentCategory_ = pages_[notebook_->GetSelection()].category;
    listingRunning_ = true;

    // The category's number is found by matching the table entry; it stays 0 if none matches.
    int category = 0;
    for (int number = phonora::kFirstCategory; number <= phonora::kLastCategory; ++number)
        if (phonora::GetObjectCategory(number) == currentCategory_)
            category = number;

    if (listingThread_.joinable())
        listingThread_.join();  // the previous listing has ended: its end was handled
    // Raised on the main thread before the thread exists, so the destructor never sees zero while
    // a listing could still post.
    ++target_->running;
    // The thread captures shared pointers and values only, never this; assigning over a joinable
    // std::thread would terminate, hence the join above.
    listingThread_ = std::thread([target = target_, connection = connection_, generation = generation_,
                                  category = category, listing = listing_] {
        WindowMessages messages;
        CatalogTexts &texts = CatalogTexts::Instance();
        bool failed = false;
        if (!connection->connected()) {
            messages.NotifyPhoneLost(texts.Text("IDS_MOBILE_LOST_DLG"));
            // The connection is checked again after the notice; only if it is still down does the
            // listing fail.
            failed = !connection->connected();
        }
        if (!failed) {
            // The lock serialises this listing with other work on the phone; phoneThere being
            // false counts as the phone lost.
            phonora::OperationLock lock(*connection, generation);
            if (lock.phoneThere()) {
                PostingSink sink([&target](wxEvent *event) { target->Post(event); }, listing);
                // Its error is shown; the list is finished either way.
                if (const int32_t code = phonora::ListCategory(*connection, category, sink); code != 0)
                    phonora::ShowProtocolError(code, phonora::Operation::Listing, std::string(), false, texts,
                                               messages);
            } else {
                messages.NotifyPhoneLost(texts.Text("IDS_MOBILE_LOST_DLG"));
                failed = true;
            }
        }
        // After every object event: the same queue keeps the order.
        auto *done = new wxThreadEvent(ListingDoneEvent, PhotosDlg::ID_DIALOG);
        done->SetPayload(ListingEnd{listing, failed});
        target->Post(done);
        // Lowered only after the last post, so a destructor that sees zero can join at once.
        --target->running;
    });
}

void PhotosDlg::OnObjectListed(wxThreadEvent &event) {
    auto listed = event.GetPayload<ListedObject>();
    // Objects of a replaced listing are dropped here.
    if (listed.listing != listing_)
        return;
    // Each record is held by its own unique_ptr, so the addresses stored as item data stay fixed
    // while objects_ grows.
    objects_.push_back(std::make_unique<phonora::PhoneObject>(std::move(listed.object)));
    pending_.push_back({event.GetInt(), event.GetString(), objects_.back().get()});
    // Example: 40 ms after the last flush the timer is set for the remaining 60 ms; at 100 ms or
    // more the objects are shown at once.
    const wxLongLong now = wxGetUTCTimeMillis();
    if (now - lastFlush_ >= kFlushMs)
        Flush();
    else if (!flushTimer_.IsRunning())
        flushTimer_.StartOnce(static_cast<int>(kFlushMs - (now - lastFlush_).ToLong()));
}

wxString PhotosDlg::DescriptionOf(const phonora::PhoneObject &object) { return LookOf(object).description; }

PhotosDlg::TypeLook PhotosDlg::LookOf(const phonora::PhoneObject &object) {
    // Objects of one type share their look: the file-type database is asked
    // once per type, not once per object.
    const wxString extension = ExtensionOf(object.typeId);
    // A type with no extension is keyed by its type name after a newline, which keeps it apart
    // from extension keys: "foo" becomes L"\nfoo".
    const std::wstring key =
        extension.empty() ? L"\n" + FromUtf8(object.typeName).ToStdWstring() : extension.ToStdWstring();
    if (const auto found = looks_.find(key); found != looks_.end())
        return found->second;

    TypeLook look;
    // The toolkit asserts on an empty extension: a type without one has no
    // file type.
    std::unique_ptr<wxFileType> fileType(
        extension.empty() ? nullptr : wxTheMimeTypesManager->GetFileTypeFromExtension(extension));
    if (fileType) {
        fileType->GetDescription(&look.description);
        // Silences the toolkit's log messages while icon files are looked up and loaded.
        wxLogNull quiet;
        wxBitmap icon;
        wxIconLocation location;
        // The file type's own icon file comes first, then the theme's icons for its MIME type; the
        // icon is added to the image list once per type, since looks_ is checked above.
        if (fileType->GetIcon(&location) && location.IsOk())
            icon = LoadIcon(location.GetFileName());
        wxString mimeType;
        if (!icon.IsOk() && fileType->GetMimeType(&mimeType))
            icon = ThemeIconOf(mimeType);
        if (icon.IsOk())
            look.image = images_->Add(icon);
    }
    // Example: extension "jpg" with no description gives IDS_FILE_FORMAT with "JPG"; without an
    // extension the type name is used.
    if (look.description.empty() || extension.empty())
        look.description =
            TrFormat("IDS_FILE_FORMAT", (extension.empty() ? FromUtf8(object.typeName) : extension).Upper());
    looks_[key] = look;
    return look;
}

void PhotosDlg::WidenColumn(int column, const wxString &text, int extra) {
    // Example: a name 80 pixels wide in column 0 needs 80 + 12 + 22 = 114; a smaller result never
    // narrows the column.
    const int width = currentList_->GetTextExtent(text).x + kColumnMargin + extra;
    if (width > columnWidths_[column])
        columnWidths_[column] = width;
}

void PhotosDlg::Flush() {
    flushTimer_.Stop();
    // Set first, so OnObjectListed measures its 100 ms from the start of this flush.
    lastFlush_ = wxGetUTCTimeMillis();
    if (!currentList_)
        return;
    // At most one slice per turn of the event loop: a burst of objects is
    // shown in several short steps, with timers and painting in between.
    const size_t slice = std::min(pending_.size(), kFlushSlice);
    if (slice > 0) {
        currentList_->Freeze();
        long last = -1;
        for (size_t n = 0; n < slice; ++n) {
            const Pending &p = pending_[n];
            const TypeLook look = LookOf(*p.object);
            int image = look.image;
            // A thumbnail made earlier for the same cache entry replaces the type's icon.
            if (const auto thumbnail = thumbnails_.find(phonora::ObjectCache::EntryName(KeyOf(*p.object)));
                thumbnail != thumbnails_.end())
                image = thumbnail->second;
            // The loading line stays last until the listing ends.
            const long at = std::clamp<long>(p.index, 0, std::max(0, currentList_->GetItemCount() - 1));
            last = currentList_->InsertItem(at, p.name, image);
            currentList_->SetItemPtrData(last, reinterpret_cast<wxUIntPtr>(p.object));
            // Whole kilobytes, rounded down: 1500 bytes shows as 1, anything under 1024 as 0.
            const wxString size = TrFormat("IDS_KILOBYTES_FORMAT", static_cast<long>(p.object->size / 1024));
            currentList_->SetItem(last, 1, size);
            currentList_->SetItem(last, 2, look.description);
            WidenColumn(0, p.name, kIconSize + 6);
            WidenColumn(1, size, 0);
            WidenColumn(2, look.description, 0);
        }
        // Rows are erased only after the loop, which reads pending_ by index.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(slice));
        for (int column = 0; column < 3; ++column)
            if (userWidths_[column] == 0 && currentList_->GetColumnWidth(column) < columnWidths_[column])
                currentList_->SetColumnWidth(column, columnWidths_[column]);
        currentList_->Thaw();
        if (last >= 0)
            currentList_->EnsureVisible(last);
    }
    // The 1 ms timer gives the event loop a turn before the next slice; the listing finishes only
    // once nothing is pending and its end has arrived.
    if (!pending_.empty())
        flushTimer_.StartOnce(1);
    else if (listingEnd_)
        FinishListing();
}

void PhotosDlg::OnListingDone(wxThreadEvent &event) {
    const auto end = event.GetPayload<ListingEnd>();
    // The end of a replaced listing is ignored, like its objects.
    if (end.listing != listing_)
        return;
    // Objects still waiting are shown first.
    listingEnd_ = end;
    Flush();
}

void PhotosDlg::FinishListing() {
    // Copied before reset: listingEnd_ marks the end as not yet handled.
    const ListingEnd end = *listingEnd_;
    listingEnd_.reset();
    listingRunning_ = false;
    // After a failed listing the loading line stays, the list and the buttons stay disabled, and
    // no thumbnails are started.
    if (!end.failed) {
        const int count = currentList_->GetItemCount();
        // The loading line is the last row, since every object was inserted before it.
        if (count > 0)
            currentList_->DeleteItem(count - 1);  // the loading line
        if (currentList_->GetColumnWidth(1) < sizeColumnWidth_)
            currentList_->SetColumnWidth(1, sizeColumnWidth_);
        // A user width set for the size column wins over the measured one.
        if (userWidths_[1] > 0)
            currentList_->SetColumnWidth(1, userWidths_[1]);
        currentList_->Enable();
        UpdateButtons();
        close_->Enable();
        StartThumbnails();
    }
    // The notebook is enabled again only while the phone is connected, so another tab cannot start
    // a listing on a lost phone.
    if (connection_->connected())
        notebook_->Enable();
}

void PhotosDlg::OnListItemSelected(wxListEvent &) {
    UpdateButtons();
    if (previewsOn_)
        previewTimer_.StartOnce(kPreviewDelayMs);
}

void PhotosDlg::OnSelectAll(wxCommandEvent &) {
    if (!currentList_)
        return;
    // Freeze limits the many selection changes to one redraw; each change still runs
    // OnListItemSelected.
    currentList_->Freeze();
    for (long item = currentList_->GetItemCount() - 1; item >= 0; --item)
        currentList_->SetItemState(item, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    currentList_->Thaw();
    currentList_->SetFocus();
    UpdateButtons();
}

int PhotosDlg::ShowModal() {
    // The first event handled in the modal loop tells which loop is ours.
    CallAfter([this] { ownLoop_ = wxEventLoopBase::GetActive(); });
    const int result = wxDialog::ShowModal();
    // Runs after every way the modal loop ends, so the size and column widths are always saved.
    SaveLayout();
    return result;
}

int PhotosDlg::RunChild(wxDialog &child) {
    // TryEnd waits while this is non-zero, since the child runs its own loop over the browser's.
    ++openChildren_;
    const int result = child.ShowModal();
    --openChildren_;
    return result;
}

void PhotosDlg::EndForPhoneLost() {
    phoneGone_ = true;
    TryEnd();
}

void PhotosDlg::EndIfPhoneWentAway(ProgressDlg &progress, int result) {
    // The list is the gone phone's: the browser ends now, without waiting
    // for the main window to notice the loss.
    const phonora::ItemOutcome *failure = progress.job().outcome.failure();
    // Either the transfer as a whole reports the phone lost, or its first failing item does.
    if (result == phonora::TR_PHONE_LOST || (failure && failure->result == phonora::ItemResult::PhoneLost))
        EndForPhoneLost();
}

void PhotosDlg::EndWhenFree() {
    // Nothing more is started from it either: the flows check the same flag.
    phoneGone_ = true;
    TryEnd();
}

void PhotosDlg::TryEnd() {
    // Only a modal browser with the phone gone is ended.
    if (!phoneGone_ || !IsModal())
        return;
    // A window opened above the browser (a chooser, a question, the
    // transfer dialog, a message box) runs a loop of its own: the browser
    // ends once that is closed.
    const bool inControl = openChildren_ == 0 && MainThread::OpenMessageBoxes() == 0 &&
                           (!ownLoop_ || wxEventLoopBase::GetActive() == ownLoop_);
    if (!inControl) {
        if (!endTimer_.IsRunning())
            endTimer_.Start(kEndCheckMs);
        return;
    }
    endTimer_.Stop();
    EndModal(kResultCancel);
}

phonora::TransferServices PhotosDlg::Services() const {
    phonora::TransferServices services;
    // Texts and settings only: the browser's transfers get no progress callbacks here.
    services.texts = &CatalogTexts::Instance();
    services.settings = setup_.settings;
    return services;
}

int PhotosDlg::CategoryNumber() const {
    // 0 when no category is current or none matches.
    for (int number = phonora::kFirstCategory; number <= phonora::kLastCategory; ++number)
        if (currentCategory_ && phonora::GetObjectCategory(number) == currentCategory_)
            return number;
    return 0;
}

void PhotosDlg::OnRetrieve(wxCommandEvent &) {
    // Menu, Enter and button all reach here, so the conditions are checked again.
    if (!currentList_ || !currentCategory_ || listingRunning_ || phoneGone_)
        return;
    const int selected = SelectedCount();
    if (selected == 0)
        return;  // nothing to fetch (the button is disabled then)

    if (selected == 1) {
        const long item = currentList_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        const phonora::PhoneObject *object = ObjectAt(item);
        if (!object)
            return;
        const phonora::PhoneObject chosen = *object;  // a reload frees the record
        const wxString name = currentList_->GetItemText(item);
        const wxString extension = ExtensionOf(chosen.typeId);
        const std::wstring fallback = FromUtf8(chosen.typeName).ToStdWstring();
        // Types without a known pattern use their type name as fallback.
        const wxString pattern(phonora::GetPatternForTypeId(chosen.typeId, fallback.c_str()));
        const wxString filter =
            TrFormat("IDS_SAVE_FILTERS", DescriptionOf(chosen), pattern, ChooserWildcard(pattern));
        wxFileDialog chooser(this, Tr("IDS_SAVE_OBJECT_AS"), currentFolder_,
                             FromUtf8(phonora::SafeFileName(name.utf8_string())), filter,
                             wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, "filedlg");
        // phoneGone_ is checked after each child window, since the phone can be lost while it is
        // open.
        if (RunChild(chooser) != wxID_OK || chooser.GetPath().empty() || phoneGone_)
            return;
        const wxFileName path(chooser.GetPath());
        // Kept with a trailing separator, saved in the settings and offered as the next chooser's
        // start.
        currentFolder_ = path.GetPathWithSep();
        WriteConfigText(Key::Path, currentFolder_);

        // The file chooser asked before replacing a file.
        phonora::RetrievalItem planned =
            phonora::PlanRetrievalTo(chosen, name.utf8_string(), path.GetFullPath().utf8_string(), CategoryNumber());
        planned.replace = true;
        std::vector<phonora::RetrievalItem> items{std::move(planned)};
        auto job = phonora::TransferJob::ForRetrieve(std::move(items), Services());
        job.cache = setup_.cache.get();
        ProgressDlg progress(this, std::move(job), *connection_, setup_.operations);
        const int result = RunChild(progress);
        EndIfPhoneWentAway(progress, result);
        if (phoneGone_)
            return;
        // Thumbnails start again because the fetched object may now be in the cache.
        if (result == phonora::TR_DONE) {
            lastFolder_ = path.GetPath();
            ShowNote(TrFormat("Saved in %s", lastFolder_), lastFolder_);
            StartThumbnails();
        }
        // A retrieved JPEG is handed to the setup's viewer, counted as a child window while it
        // runs.
        if (result == phonora::TR_DONE && chosen.typeId == phonora::kTypeJpeg) {
            if (setup_.showPicture) {
                ++openChildren_;
                setup_.showPicture(this, path.GetFullPath());
                --openChildren_;
            }
        } else if (result != phonora::TR_DONE && progress.job().outcome.objectMissing())
            LoadList();
        return;
    }

    // Several objects go into one chosen folder; PlanSelection names each file.
    wxDirDialog chooser(this, TrFormat("IDS_SAVE_FILES_IN", selected), currentFolder_);
    SetChooserAcceptLabel(chooser, Tr("&Save"));
    if (RunChild(chooser) != wxID_OK || chooser.GetPath().empty() || phoneGone_)
        return;
    currentFolder_ = wxFileName::DirName(chooser.GetPath()).GetPathWithSep();
    WriteConfigText(Key::Path, currentFolder_);
    auto job = phonora::TransferJob::ForRetrieve(PlanSelection(chooser.GetPath().utf8_string()), Services());
    job.cache = setup_.cache.get();
    // The list follows the transfer: each object's row is focused as its turn comes.
    job.onItemDone = [this](size_t index, const phonora::ItemOutcome &) {
        CallAfter([this, index] { FocusSelected(static_cast<long>(index) + 1); });
    };
    ProgressDlg progress(this, std::move(job), *connection_, setup_.operations);
    EndIfPhoneWentAway(progress, RunChild(progress));
    if (phoneGone_)
        return;
    const auto &outcomes = progress.job().outcome.items;
    // Only items that finished and wrote a file count toward the note.
    const auto saved = std::count_if(outcomes.begin(), outcomes.end(), [](const phonora::ItemOutcome &o) {
        return o.result == phonora::ItemResult::Done && !o.written.empty();
    });
    if (saved > 0) {
        lastFolder_ = wxFileName::DirName(chooser.GetPath()).GetPath();
        ShowNote(saved == 1 ? TrFormat("Saved in %s", lastFolder_)
                            : TrFormat("%d objects saved in %s", static_cast<long>(saved), lastFolder_),
                 lastFolder_);
        StartThumbnails();
    }
    // Relisted even when other objects were saved.
    if (progress.job().outcome.objectMissing())
        LoadList();
}

std::vector<phonora::RetrievalItem> PhotosDlg::PlanSelection(const std::string &folder) const {
    std::vector<phonora::ListedObject> chosen;
    // Rows are taken in list order; rows without a record, such as the loading line, are skipped.
    for (long row = currentList_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
         row = currentList_->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        if (const phonora::PhoneObject *record = ObjectAt(row))
            chosen.push_back({CategoryNumber(), *record, currentList_->GetItemText(row).utf8_string()});
    }
    return phonora::PlanRetrieval(chosen, folder);
}

void PhotosDlg::FocusSelected(long n) {
    // n is zero-based among the selected rows: n = 2 walks three of them; past the last selected
    // row nothing changes.
    if (!currentList_)
        return;
    long row = -1;
    for (long k = 0; k <= n; ++k) {
        row = currentList_->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        if (row < 0)
            return;
    }
    currentList_->EnsureVisible(row);
    currentList_->SetItemState(row, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
}

long PhotosDlg::RowOf(const phonora::PhoneObject *object) const {
    if (!currentList_ || object == nullptr)
        return -1;
    // Rows are found by their item data; -1 when the record's row is no longer listed.
    return currentList_->FindItem(-1, reinterpret_cast<wxUIntPtr>(object));
}

int32_t PhotosDlg::NextDeleteItem(int32_t index, TransferItem &item) {
    int32_t result = 0;
    // The body runs on the main thread and this call waits for it, so the list is read and changed
    // only there.
    MainThread::RunAndWait([&] {
        if (index == 0) {
            // Index 0 snapshots the selection once and returns its count; later selection changes
            // do not alter what is deleted.
            deleting_.clear();
            for (long row = currentList_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
                 row = currentList_->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
                deleting_.push_back(ObjectAt(row));
            result = static_cast<int32_t>(deleting_.size());
            return;
        }
        // A positive index asks for the k-th item, a negative one reports it deleted: both 3 and
        // -3 address deleting_[2].
        const auto at = static_cast<size_t>(index < 0 ? -index : index) - 1;
        if (at >= deleting_.size())
            return;
        if (index < 0) {
            // The phone deleted it: gone from the view, the next one shown.
            if (const long row = RowOf(deleting_[at]); row >= 0)
                currentList_->DeleteItem(row);
            if (at + 1 < deleting_.size()) {
                if (const long next = RowOf(deleting_[at + 1]); next >= 0) {
                    currentList_->EnsureVisible(next);
                    currentList_->SetItemState(next, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
                }
            }
            return;
        }
        const phonora::PhoneObject *record = deleting_[at];
        const long row = RowOf(record);
        // The row is gone, so the item is left unfilled and 1 is returned; a filled item returns
        // 0.
        if (row < 0) {
            result = 1;
            return;
        }
        item.displayName = currentList_->GetItemText(row).utf8_string();
        item.objectName = record->name;
        item.typeId = record->typeId;
        item.size = record->size;
        item.category = CategoryNumber();
    });
    return result;
}

void PhotosDlg::OnDelete(wxCommandEvent &) {
    if (!currentList_)
        return;
    const int selected = SelectedCount();
    if (selected == 0)
        return;
    wxString question;
    // One row is named in the question; several are counted.
    if (selected < 2)
        question = TrFormat("IDS_CONFIRM_DELETE_ONE", currentList_->GetItemText(currentList_->GetNextItem(
                                                          -1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)));
    else
        question = TrFormat("IDS_CONFIRM_DELETE_MANY", selected);
    wxMessageDialog confirm(this, question, Tr("IDS_CONFIRM_DELETE_CAPTION"), wxYES_NO | wxICON_QUESTION);
    UseCatalogLabels(confirm, wxYES_NO);
    if (RunChild(confirm) != wxID_YES || phoneGone_)
        return;

    // Starts with no items; TakeItemsFrom has them supplied one by one from the selection.
    auto job = phonora::TransferJob::ForDelete({}, Services());
    job.cache = setup_.cache.get();  // a deleted object's kept copy goes with it
    ProgressDlg progress(this, std::move(job), *connection_, setup_.operations);
    progress.TakeItemsFrom([this](int32_t index, TransferItem &item) { return NextDeleteItem(index, item); });
    EndIfPhoneWentAway(progress, RunChild(progress));
    // Deleted rows are gone, so the buttons follow the new selection.
    UpdateButtons();
    if (previewsOn_)
        previewTimer_.StartOnce(kPreviewDelayMs);  // the object shown may be gone
}

void PhotosDlg::OnCloseButton(wxCommandEvent &) {
    // Only the Close button remembers the tab; closing the window does not.
    WriteCategorySetting(notebook_->GetSelection());
    SaveLayout();
    if (IsModal())
        EndModal(kResultOk);
    else
        Hide();
}

void PhotosDlg::OnCloseWindow(wxCloseEvent &event) {
    // Close is disabled while a listing runs, so such a close is refused; a close that cannot be
    // vetoed goes ahead.
    if (event.CanVeto() && !close_->IsEnabled()) {
        event.Veto();  // a listing is under way
        return;
    }
    SaveLayout();
    if (IsModal())
        EndModal(kResultCancel);
    else
        Hide();
}

void PhotosDlg::OnKey(wxKeyEvent &event) {
    // A char hook sees keys before the focused list, so these shortcuts work on any control of the
    // dialog.
    const int key = event.GetKeyCode();
    const int modifiers = event.GetModifiers();
    wxCommandEvent command;
    if (key == WXK_F5 && modifiers == wxMOD_NONE) {
        if (!listingRunning_ && !phoneGone_)
            LoadList();
    } else if ((key == WXK_DELETE || key == WXK_NUMPAD_DELETE) && modifiers == wxMOD_NONE) {
        if (delete_->IsEnabled())
            OnDelete(command);
    } else if ((key == 'A' || key == 'a' || key == WXK_CONTROL_A) && modifiers == wxMOD_CONTROL) {
        if (selectAll_->IsEnabled())
            OnSelectAll(command);
    } else {
        event.Skip();  // Escape closes as Close does (SetEscapeId)
    }
}

std::unique_ptr<wxMenu> PhotosDlg::BuildContextMenu() const {
    // Open is offered only when exactly one row is selected and retrieval is possible.
    const bool one = retrieve_->IsEnabled() && SelectedCount() == 1;
    auto menu = std::make_unique<wxMenu>();
    menu->Append(ID_RETRIEVE, Tr("&Retrieve..."))->Enable(retrieve_->IsEnabled());
    menu->Append(ID_OPEN, Tr("&Open"))->Enable(one);
    menu->Append(ID_DELETE, Tr("&Delete..."))->Enable(delete_->IsEnabled());
    menu->AppendSeparator();
    // Offered only after something was saved.
    menu->Append(ID_SHOW_IN_FOLDER, Tr("Show in &folder"))->Enable(!lastFolder_.empty());
    menu->Append(ID_RELOAD, Tr("Re&load") + "\tF5")->Enable(!listingRunning_ && !phoneGone_);
    return menu;
}

void PhotosDlg::OnContextMenu(wxContextMenuEvent &event) {
    // Only right clicks on the current list get the menu; others pass on.
    if (!currentList_ || event.GetEventObject() != currentList_) {
        event.Skip();
        return;
    }
    const std::unique_ptr<wxMenu> menu = BuildContextMenu();
    PopupMenu(menu.get());
}

void PhotosDlg::OnBeginDrag(wxListEvent &) {
    if (listingRunning_ || phoneGone_ || SelectedCount() == 0)
        return;
    // The objects are fetched before the drag starts, since the drop source needs the files on
    // disk.
    const wxArrayString files = FetchForHandOver();
    if (files.empty() || phoneGone_)
        return;
    wxFileDataObject data;
    for (const wxString &file : files)
        data.AddFile(file);
    wxDropSource source(data, currentList_);
    // Makes the browser's own drop target refuse what it drags out.
    draggingOut_ = true;
    const wxDragResult result = source.DoDragDrop(wxDrag_CopyOnly);
    draggingOut_ = false;
    if (result != wxDragCopy && result != wxDragMove) {
        // No drop took them (the button was let go while they were fetched,
        // or the drag was cancelled): they stay where they were fetched to.
        lastFolder_ = wxFileName(files[0]).GetPath();
        ShowNote(TrFormat("Saved in %s", lastFolder_), lastFolder_);
    }
}

wxArrayString PhotosDlg::FetchForHandOver() {
    wxArrayString files;
    if (!currentList_ || listingRunning_ || phoneGone_ || SelectedCount() == 0)
        return files;
    // A new folder for every hand-over, so files of earlier ones are never overwritten.
    const wxString folder = NewHandOverFolder();
    if (folder.empty()) {
        wxMessageDialog box(this, TrFormat("The folder for the fetched objects could not be made: %s",
                                           wxString(wxSysErrorMsgStr())),
                            GetTitle(), wxOK | wxICON_ERROR);
        RunChild(box);
        return files;
    }
    // The objects as the phone holds them: no copies, nothing to ask.
    auto job = phonora::TransferJob::ForRetrieve(PlanSelection(folder.utf8_string()), Services());
    job.exactBytes = true;
    job.cache = setup_.cache.get();
    ProgressDlg progress(this, std::move(job), *connection_, setup_.operations);
    EndIfPhoneWentAway(progress, RunChild(progress));
    if (phoneGone_)
        return files;
    for (const phonora::ItemOutcome &item : progress.job().outcome.items)
        if (item.result == phonora::ItemResult::Done && !item.written.empty())
            files.Add(wxString::FromUTF8(item.written.front()));
    // Thumbnails start again, since the fetched objects may now be in the cache.
    StartThumbnails();
    if (progress.job().outcome.objectMissing())
        LoadList();
    return files;
}

void PhotosDlg::OpenSelected() {
    if (SelectedCount() != 1)
        return;
    const wxArrayString files = FetchForHandOver();
    // The single fetched file is opened; failure to start the opener is reported.
    if (!files.empty() && !phoneGone_ && !OpenWithDesktop(files[0]))
        ShowOpenFailure();
}

void PhotosDlg::ShowLastFolder() {
    if (!lastFolder_.empty() && !OpenWithDesktop(lastFolder_))
        ShowOpenFailure();
}

void PhotosDlg::ShowOpenFailure() {
    wxMessageDialog box(this, Tr("No program to open files was found (xdg-open)."), GetTitle(),
                        wxOK | wxICON_WARNING);
    RunChild(box);
}

void PhotosDlg::SendDroppedFiles(const wxArrayString &files) {
    if (!setup_.sendFiles || files.empty() || listingRunning_ || phoneGone_)
        return;
    // Counted as a child, so TryEnd does not end the browser under the sending flow.
    ++openChildren_;
    const int result = setup_.sendFiles(this, files);
    --openChildren_;
    // A result of 0 leaves the list as it was; any other result relists, and TR_DONE also shows a
    // note.
    if (phoneGone_ || result == 0)
        return;
    if (result == phonora::TR_DONE)
        ShowNote(files.size() == 1 ? TrFormat("Sent to the phone: %s", wxFileName(files[0]).GetFullName())
                                   : Tr("The files were sent to the phone."),
                 wxEmptyString);
    LoadList();
}

void PhotosDlg::ShowNote(const wxString &text, const wxString &folder) {
    note_->SetLabel(text);
    note_->SetToolTip(text);
    note_->Show();
    // The Open folder button shows only when a folder goes with the note.
    openFolder_->Show(!folder.empty());
    // Showing and hiding items changes the sizer, so the layout is redone.
    Layout();
}

void PhotosDlg::SaveLayout() {
    // A maximised or minimised size is not stored, so the remembered size stays the normal one.
    if (!IsMaximized() && !IsIconized()) {
        WriteConfigInt(Key::BrowserWidth, GetSize().x);
        WriteConfigInt(Key::BrowserHeight, GetSize().y);
    }
    WriteConfigText(Key::BrowserColumns,
                    wxString::Format("%d,%d,%d", userWidths_[0], userWidths_[1], userWidths_[2]));
}

void PhotosDlg::ApplyRememberedColumns() {
    // The size column is skipped here: it stays hidden while listing and FinishListing sets it.
    for (const int column : {0, 2})
        if (userWidths_[column] > 0)
            currentList_->SetColumnWidth(column, userWidths_[column]);
}

bool PhotosDlg::Previewable(const phonora::PhoneObject &object) const {
    // Example: 300 KB is 307200 bytes, above 262144, so no preview; empty objects get none either.
    if (object.size <= 0 || object.size > kPreviewMaxBytes)
        return false;
    if (object.typeId == phonora::kTypeWbmp)
        return true;  // often a BMP or a JPEG inside
    const wxString extension = ExtensionOf(object.typeId);
    // Other types are previewable only when the toolkit has an image handler for their extension.
    return !extension.empty() && wxImage::FindHandler(extension, wxBITMAP_TYPE_ANY) != nullptr;
}

phonora::CacheKey PhotosDlg::KeyOf(const phonora::PhoneObject &object) const {
    // A change in name, type or size gives another cache key, so an edited object is not shown
    // from an old copy.
    return {imei_, object.name, object.typeId, object.size};
}

void PhotosDlg::ShowPreviewText(const wxString &text) {
    previewText_->SetLabel(text);
    previewPanel_->Layout();
}

void PhotosDlg::ShowPreviewPicture(const wxBitmap &picture) {
    // Without a picture its place goes to the text; the area keeps its height.
    preview_->SetBitmap(picture.IsOk() ? wxBitmapBundle(picture) : wxBitmapBundle());
    preview_->Show(picture.IsOk());
    previewPanel_->Layout();
}

void PhotosDlg::CancelPreview() {
    // Cancel asks the running fetch to stop; reset drops only the dialog's pointer, while the
    // worker keeps its own.
    if (previewFetch_)
        previewFetch_->Cancel();
    previewFetch_.reset();
}

void PhotosDlg::UpdatePreview() {
    if (!previewsOn_ || !currentList_)
        return;
    const phonora::PhoneObject *object = nullptr;
    // No preview while a listing runs or unless exactly one row is selected.
    if (!listingRunning_ && SelectedCount() == 1)
        object = ObjectAt(currentList_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));
    if (!object) {
        CancelPreview();
        previewEntry_.clear();
        ShowPreviewPicture(wxBitmap());
        ShowPreviewText(Tr("Select one picture to see it here."));
        return;
    }
    const phonora::CacheKey key = KeyOf(*object);
    const std::string entry = phonora::ObjectCache::EntryName(key);
    if (entry == previewEntry_)
        return;  // shown already, or on its way
    CancelPreview();
    previewEntry_ = entry;
    ShowPreviewPicture(wxBitmap());
    if (!Previewable(*object)) {
        ShowPreviewText(Tr("No preview for this object."));
        return;
    }
    ShowPreviewText(Tr("Loading the preview..."));
    // Each new fetch gets a higher number, so OnPreviewDone can tell the latest arrival from stale
    // ones.
    const uint64_t request = ++previewRequest_;
    auto fetch = std::make_shared<phonora::PreviewFetch>(*object, CategoryNumber(), imei_, *setup_.cache,
                                                         CatalogTexts::Instance());
    previewFetch_ = fetch;
    // The worker captures shared pointers and values only; decoding also happens there, to the
    // preview's minimum size in pixels.
    StartWorker([target = target_, connection = connection_, generation = generation_, cache = setup_.cache,
                 operations = setup_.operations, fetch, request, area = preview_->GetMinSize()] {
        const phonora::PreviewResult result = fetch->Run(*connection, operations, generation);
        PreviewArrival arrival;
        arrival.request = request;
        arrival.key = fetch->key();
        arrival.status = result.status;
        arrival.message = result.message;
        if (result.status == phonora::PreviewResult::Status::Ready)
            arrival.picture = DecodePicture(result.content, area, kIconSize);
        auto *event = new wxThreadEvent(PreviewDoneEvent, PhotosDlg::ID_DIALOG);
        event->SetPayload(std::move(arrival));
        target->Post(event);
    });
}

void PhotosDlg::OnPreviewDone(wxThreadEvent &event) {
    const auto arrival = event.GetPayload<PreviewArrival>();
    // A picture fetched for an earlier selection still shows in the list.
    const std::string entry = phonora::ObjectCache::EntryName(arrival.key);
    // The icon is kept even for a stale arrival, so the list gains the thumbnail anyway.
    if (!arrival.picture.icon.empty() && thumbnails_.find(entry) == thumbnails_.end())
        SetThumbnail(arrival.key, images_->Add(wxBitmap(ToImage(arrival.picture.icon))));
    // A stale or cancelled request shows nothing in the preview.
    if (arrival.request != previewRequest_ || !previewFetch_)
        return;
    previewFetch_.reset();
    using Status = phonora::PreviewResult::Status;
    if (arrival.status == Status::Ready && !arrival.picture.shown.empty()) {
        ShowPreviewPicture(wxBitmap(ToImage(arrival.picture.shown)));
        // The name shown is the selected row's text.
        const long row = currentList_ ? currentList_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) : -1;
        const wxString name = row >= 0 ? currentList_->GetItemText(row) : wxString();
        ShowPreviewText(name + "\n" +
                        TrFormat("%d x %d pixels", static_cast<long>(arrival.picture.width),
                                 static_cast<long>(arrival.picture.height)));
    } else if (arrival.status == Status::Ready) {
        ShowPreviewText(Tr("No preview for this object."));
    } else if (arrival.status != Status::Cancelled) {
        ShowPreviewText(arrival.message.empty() ? Tr("The preview could not be fetched.")
                                                : wxString::FromUTF8(arrival.message));
    }
}

void PhotosDlg::SetThumbnail(const phonora::CacheKey &key, int image) {
    const std::string entry = phonora::ObjectCache::EntryName(key);
    // Stored even without a current list, so Flush uses it when the object is listed later.
    thumbnails_[entry] = image;
    if (!currentList_)
        return;
    for (long row = 0; row < currentList_->GetItemCount(); ++row) {
        const phonora::PhoneObject *object = ObjectAt(row);
        // Rows match on name, type and size; the IMEI is the same for every row of the browser.
        if (object && object->name == key.objectName && object->typeId == key.typeId && object->size == key.size)
            currentList_->SetItemImage(row, image);
    }
}

void PhotosDlg::StartThumbnails() {
    // Thumbnails come only from objects already in the cache; nothing is fetched from the phone.
    if (!setup_.cache || !currentList_ || listingRunning_)
        return;
    std::vector<phonora::CacheKey> keys;
    for (long row = 0; row < currentList_->GetItemCount(); ++row) {
        const phonora::PhoneObject *object = ObjectAt(row);
        if (object && Previewable(*object) &&
            thumbnails_.find(phonora::ObjectCache::EntryName(KeyOf(*object))) == thumbnails_.end())
            keys.push_back(KeyOf(*object));
    }
    // Nothing starts without an IMEI, which every cache key carries.
    if (keys.empty() || imei_.empty())
        return;
    StartWorker([target = target_, cache = setup_.cache, keys = std::move(keys)] {
        for (const phonora::CacheKey &key : keys) {
            // Objects not in the cache are skipped.
            const auto content = cache->Read(key);
            if (!content)
                continue;
            DecodedPicture picture = DecodePicture(*content, wxSize(kIconSize, kIconSize), kIconSize);
            if (picture.icon.empty())
                continue;
            auto *event = new wxThreadEvent(ThumbnailEvent, PhotosDlg::ID_DIALOG);
            event->SetPayload(ThumbnailArrival{key, std::move(picture.icon)});
            target->Post(event);
        }
    });
}

void PhotosDlg::OnThumbnail(wxThreadEvent &event) {
    const auto arrival = event.GetPayload<ThumbnailArrival>();
    // An icon already known, perhaps from a preview, is not added again.
    if (thumbnails_.find(phonora::ObjectCache::EntryName(arrival.key)) == thumbnails_.end())
        SetThumbnail(arrival.key, images_->Add(wxBitmap(ToImage(arrival.icon))));
}

void PhotosDlg::StartWorker(std::function<void()> work) {
    // Finished workers are joined first, so workers_ holds only threads still running or just
    // done.
    ReapWorkers();
    auto worker = std::make_unique<Worker>();
    // done is set after the work returns, so a thread whose flag is true can be joined without
    // waiting on the phone.
    worker->thread = std::thread([work = std::move(work), done = worker->done] {
        work();
        *done = true;
    });
    workers_.push_back(std::move(worker));
}

void PhotosDlg::ReapWorkers() {
    std::erase_if(workers_, [](const std::unique_ptr<Worker> &worker) {
        if (!*worker->done)
            return false;
        worker->thread.join();
        return true;
    });
}
