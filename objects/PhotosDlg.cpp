#include "objects/PhotosDlg.h"
#include "app/CatalogLabels.h"

#include "app/MainThread.h"
#include "base/ModalResults.h"
#include "app/Settings.h"
#include "app/Text.h"
#include "connection/PhoneQueries.h"
#include "objects/ProgressDlg.h"
#include "objects/QuestionDialogs.h"
#include "objects/WindowServices.h"
#include "protocol/ProtocolMessages.h"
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
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/mimetype.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textfile.h>
#include <wx/time.h>
#include <wx/utils.h>

wxDEFINE_EVENT(ObjectListedEvent, wxThreadEvent);
wxDEFINE_EVENT(ListingDoneEvent, wxThreadEvent);

wxIMPLEMENT_DYNAMIC_CLASS(PhotosDlg, wxDialog);

namespace {

// Listed objects are shown at most this often: one redraw per batch keeps
// the window responsive while a long listing arrives.
constexpr int kFlushMs = 100;
constexpr size_t kFlushSlice = 64;
constexpr int kEndCheckMs = 100;
constexpr int kIconSize = 16;
constexpr int kColumnMargin = 12;  // text to the column's edges

wxString ExtensionOf(int32_t typeId) {
    const wchar_t *extension = phonora::GetExtensionOfId(typeId);
    return extension ? wxString(extension) : wxString();
}

// An icon file of the desktop's theme at 16 by 16, or an invalid bitmap.
wxBitmap LoadIcon(const wxString &file) {
    if (file.empty() || !wxFileName::FileExists(file))
        return wxBitmap();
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
    std::mutex lock;
    PhotosDlg *dialog = nullptr;
    std::atomic<int> running{0};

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
    PostingSink(Post post, uint64_t listing) : post_(std::move(post)), listing_(listing) {}

    void OnObjectListed(const phonora::PhoneObject &object, const std::string &displayName,
                        int32_t index) override {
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

PhotosDlg::PhotosDlg(wxWindow *parent, phonora::PhoneConnection &connection, Setup setup, wxWindowID id,
                     const wxString &title, const wxPoint &pos, const wxSize &size, long style) {
    Create(parent, connection, std::move(setup), id, title, pos, size, style);
}

bool PhotosDlg::Create(wxWindow *parent, phonora::PhoneConnection &connection, Setup setup, wxWindowID id,
                       const wxString &title, const wxPoint &pos, const wxSize &size, long style) {
    connection_ = connection.shared_from_this();
    generation_ = connection.generation();
    setup_ = std::move(setup);
    currentFolder_ = setup_.currentFolder;
    target_ = std::make_shared<ListingTarget>();
    target_->dialog = this;

    if (!wxDialog::Create(parent, id, title.empty() ? Tr("List of available objects") : title, pos, size,
                          style))
        return false;
    flushTimer_.SetOwner(this);
    endTimer_.SetOwner(this);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent &) { Flush(); }, flushTimer_.GetId());
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent &) { TryEnd(); }, endTimer_.GetId());
    Bind(ObjectListedEvent, &PhotosDlg::OnObjectListed, this, ID_DIALOG);
    Bind(ListingDoneEvent, &PhotosDlg::OnListingDone, this, ID_DIALOG);
    Bind(wxEVT_BUTTON, &PhotosDlg::OnSelectAll, this, ID_SELECT_ALL);
    Bind(wxEVT_BUTTON, &PhotosDlg::OnRetrieve, this, ID_RETRIEVE);
    Bind(wxEVT_BUTTON, &PhotosDlg::OnDelete, this, ID_DELETE);
    Bind(wxEVT_BUTTON, &PhotosDlg::OnCloseButton, this, ID_CLOSE);
    Bind(wxEVT_CLOSE_WINDOW, &PhotosDlg::OnCloseWindow, this);
    Bind(wxEVT_LIST_ITEM_SELECTED, &PhotosDlg::OnListItemSelected, this, ID_LIST);
    Bind(wxEVT_LIST_ITEM_DESELECTED, &PhotosDlg::OnListItemSelected, this, ID_LIST);

    BuildLayout();

    // The remembered tab, else the first; the shown tab is always listed.
    Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &PhotosDlg::OnPageChanged, this, ID_NOTEBOOK);
    if (!pages_.empty()) {
        const long remembered = CategorySetting();
        notebook_->ChangeSelection(remembered >= 0 && remembered < static_cast<long>(pages_.size())
                                       ? static_cast<size_t>(remembered)
                                       : 0);
        ListCurrentPage();
    }
    return true;
}

PhotosDlg::~PhotosDlg() {
    if (target_) {
        std::lock_guard<std::mutex> guard(target_->lock);
        target_->dialog = nullptr;
    }
    // A listing still under way ends on its own (it may be waiting for the
    // main thread to show its message); it posts nothing more.
    if (listingThread_.joinable()) {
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

    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    selectAll_ = new wxButton(this, ID_SELECT_ALL, Tr("Select &all"));
    retrieve_ = new wxButton(this, ID_RETRIEVE, Tr("&Retrieve..."));
    delete_ = new wxButton(this, ID_DELETE, Tr("&Delete..."));
    close_ = new wxButton(this, ID_CLOSE, Tr("&Close"));
    for (wxButton *button : {selectAll_, retrieve_, delete_, close_})
        buttons->Add(button, 0, wxALL | wxALIGN_CENTER_VERTICAL, 3);
    top->Add(buttons, 0, wxALIGN_CENTER | wxALL, 1);

    images_ = std::make_unique<wxImageList>(kIconSize, kIconSize, true, 1);
    images_->Add(wxArtProvider::GetBitmap(wxART_NORMAL_FILE, wxART_CMN_DIALOG, wxSize(kIconSize, kIconSize)));

    const uint32_t mask = connection_->categoryMask();
    for (int number = phonora::kFirstCategory; number <= phonora::kLastCategory; ++number) {
        const phonora::ObjectCategory *category = phonora::GetObjectCategory(number);
        if (category && (mask & (1u << number)) && (!category->isFormat || setup_.allowVCardsVCals))
            AddPage(category);
    }

    SetSizer(top);
    top->SetSizeHints(this);
    // The sizer gives the smallest size; the dialog opens at the size asked.
    const wxSize asked = GetMinSize();
    SetSize(wxSize(std::max(asked.x, FromDIP(450)), std::max(asked.y, FromDIP(600))));
    Centre(wxBOTH);
    UpdateButtons();
    // Escape closes as Close does (and, like it, not while a listing runs).
    SetEscapeId(ID_CLOSE);
}

void PhotosDlg::AddPage(const phonora::ObjectCategory *category) {
    auto *panel = new wxPanel(notebook_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    auto *list = new wxListCtrl(panel, ID_LIST, wxDefaultPosition, wxSize(300, 200), wxLC_REPORT,
                                wxDefaultValidator, "listCtrl");
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(list, 1, wxEXPAND);
    panel->SetSizer(sizer);
    notebook_->AddPage(panel, Tr(category->displayKey), false);

    list->SetImageList(images_.get(), wxIMAGE_LIST_SMALL);
    if (setup_.background.IsOk())
        list->SetBackgroundColour(setup_.background);
    list->InsertColumn(0, Tr("IDS_COLUMN_TITLE"), wxLIST_FORMAT_LEFT, 0);
    list->InsertColumn(1, Tr("IDS_COLUMN_SIZE"), wxLIST_FORMAT_RIGHT, 0);
    list->InsertColumn(2, Tr("IDS_COLUMN_TYPE"), wxLIST_FORMAT_LEFT, 0);
    list->SetColumnWidth(1, wxLIST_AUTOSIZE_USEHEADER);
    sizeColumnWidth_ = list->GetColumnWidth(1);
    list->SetColumnWidth(1, 0);
    pages_.push_back({panel, list, category});
}

const phonora::PhoneObject *PhotosDlg::ObjectAt(long item) const {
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
    if (currentList_->GetColumnCount() == 3)
        LoadList();
}

void PhotosDlg::LoadList() {
    if (!currentList_)
        return;
    for (wxButton *button : {selectAll_, retrieve_, delete_, close_})
        button->Disable();
    notebook_->Disable();

    ++listing_;  // objects of an earlier listing still queued are dropped
    pending_.clear();
    listingEnd_.reset();
    flushTimer_.Stop();
    // No item of any tab may point to the records that go now.
    for (const Page &page : pages_)
        page.list->DeleteAllItems();
    objects_.clear();

    currentList_->Disable();
    currentList_->InsertItem(0, Tr("IDS_LOADING_LIST"), -1);
    currentList_->SetColumnWidth(0, wxLIST_AUTOSIZE);
    for (int column = 0; column < 3; ++column)
        columnWidths_[column] = currentList_->GetColumnWidth(column);
    currentCategory_ = pages_[notebook_->GetSelection()].category;
    listingRunning_ = true;

    int category = 0;
    for (int number = phonora::kFirstCategory; number <= phonora::kLastCategory; ++number)
        if (phonora::GetObjectCategory(number) == currentCategory_)
            category = number;

    if (listingThread_.joinable())
        listingThread_.join();  // the previous listing has ended: its end was handled
    ++target_->running;
    listingThread_ = std::thread([target = target_, connection = connection_, generation = generation_,
                                  category = category, listing = listing_] {
        WindowMessages messages;
        CatalogTexts &texts = CatalogTexts::Instance();
        bool failed = false;
        if (!connection->connected()) {
            messages.NotifyPhoneLost(texts.Text("IDS_MOBILE_LOST_DLG"));
            failed = !connection->connected();
        }
        if (!failed) {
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
        --target->running;
    });
}

void PhotosDlg::OnObjectListed(wxThreadEvent &event) {
    auto listed = event.GetPayload<ListedObject>();
    if (listed.listing != listing_)
        return;
    objects_.push_back(std::make_unique<phonora::PhoneObject>(std::move(listed.object)));
    pending_.push_back({event.GetInt(), event.GetString(), objects_.back().get()});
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
        wxLogNull quiet;
        wxBitmap icon;
        wxIconLocation location;
        if (fileType->GetIcon(&location) && location.IsOk())
            icon = LoadIcon(location.GetFileName());
        wxString mimeType;
        if (!icon.IsOk() && fileType->GetMimeType(&mimeType))
            icon = ThemeIconOf(mimeType);
        if (icon.IsOk())
            look.image = images_->Add(icon);
    }
    if (look.description.empty() || extension.empty())
        look.description =
            TrFormat("IDS_FILE_FORMAT", (extension.empty() ? FromUtf8(object.typeName) : extension).Upper());
    looks_[key] = look;
    return look;
}

void PhotosDlg::WidenColumn(int column, const wxString &text, int extra) {
    const int width = currentList_->GetTextExtent(text).x + kColumnMargin + extra;
    if (width > columnWidths_[column])
        columnWidths_[column] = width;
}

void PhotosDlg::Flush() {
    flushTimer_.Stop();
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
            // The loading line stays last until the listing ends.
            const long at = std::clamp<long>(p.index, 0, std::max(0, currentList_->GetItemCount() - 1));
            last = currentList_->InsertItem(at, p.name, look.image);
            currentList_->SetItemPtrData(last, reinterpret_cast<wxUIntPtr>(p.object));
            const wxString size = TrFormat("IDS_KILOBYTES_FORMAT", static_cast<long>(p.object->size / 1024));
            currentList_->SetItem(last, 1, size);
            currentList_->SetItem(last, 2, look.description);
            WidenColumn(0, p.name, kIconSize + 6);
            WidenColumn(1, size, 0);
            WidenColumn(2, look.description, 0);
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(slice));
        for (int column = 0; column < 3; ++column)
            if (currentList_->GetColumnWidth(column) < columnWidths_[column])
                currentList_->SetColumnWidth(column, columnWidths_[column]);
        currentList_->Thaw();
        if (last >= 0)
            currentList_->EnsureVisible(last);
    }
    if (!pending_.empty())
        flushTimer_.StartOnce(1);
    else if (listingEnd_)
        FinishListing();
}

void PhotosDlg::OnListingDone(wxThreadEvent &event) {
    const auto end = event.GetPayload<ListingEnd>();
    if (end.listing != listing_)
        return;
    // Objects still waiting are shown first.
    listingEnd_ = end;
    Flush();
}

void PhotosDlg::FinishListing() {
    const ListingEnd end = *listingEnd_;
    listingEnd_.reset();
    listingRunning_ = false;
    if (!end.failed) {
        const int count = currentList_->GetItemCount();
        if (count > 0)
            currentList_->DeleteItem(count - 1);  // the loading line
        if (currentList_->GetColumnWidth(1) < sizeColumnWidth_)
            currentList_->SetColumnWidth(1, sizeColumnWidth_);
        currentList_->Enable();
        UpdateButtons();
        close_->Enable();
    }
    if (connection_->connected())
        notebook_->Enable();
}

void PhotosDlg::OnListItemSelected(wxListEvent &) { UpdateButtons(); }

void PhotosDlg::OnSelectAll(wxCommandEvent &) {
    if (!currentList_)
        return;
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
    return wxDialog::ShowModal();
}

int PhotosDlg::RunChild(wxDialog &child) {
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
    if (result == phonora::TR_PHONE_LOST || (failure && failure->result == phonora::ItemResult::PhoneLost))
        EndForPhoneLost();
}

void PhotosDlg::EndWhenFree() {
    // Nothing more is started from it either: the flows check the same flag.
    phoneGone_ = true;
    TryEnd();
}

void PhotosDlg::TryEnd() {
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

void PhotosDlg::OnRetrieve(wxCommandEvent &) {
    if (!currentList_ || !currentCategory_)
        return;
    phonora::TransferServices services;
    services.texts = &CatalogTexts::Instance();
    services.settings = setup_.settings;
    const phonora::RetrievalKind kind =
        currentCategory_->isFormat ? phonora::RetrievalKind::Formats : phonora::RetrievalKind::Objects;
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
        const wxString pattern(phonora::GetPatternForTypeId(chosen.typeId, fallback.c_str()));
        const wxString filter =
            TrFormat("IDS_SAVE_FILTERS", DescriptionOf(chosen), pattern, ChooserWildcard(pattern));
        wxFileDialog chooser(this, Tr("IDS_SAVE_OBJECT_AS"), currentFolder_,
                             FromUtf8(phonora::SafeFileName(name.utf8_string())), filter,
                             wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, "filedlg");
        if (RunChild(chooser) != wxID_OK || chooser.GetPath().empty() || phoneGone_)
            return;
        const wxFileName path(chooser.GetPath());
        currentFolder_ = path.GetPathWithSep();
        WriteConfigText(Key::Path, currentFolder_);

        // The file chooser asked before replacing a file.
        phonora::RetrievalItem planned =
            phonora::PlanRetrievalTo(chosen, name.utf8_string(), path.GetFullPath().utf8_string());
        planned.replace = true;
        std::vector<phonora::RetrievalItem> items{std::move(planned)};
        auto job = phonora::TransferJob::ForRetrieve(std::move(items), kind, services);
        ProgressDlg progress(this, std::move(job), *connection_, setup_.operations);
        const int result = RunChild(progress);
        EndIfPhoneWentAway(progress, result);
        if (phoneGone_)
            return;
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

    wxDirDialog chooser(this, TrFormat("IDS_SAVE_FILES_IN", selected), currentFolder_);
    SetChooserAcceptLabel(chooser, Tr("&Save"));
    if (RunChild(chooser) != wxID_OK || chooser.GetPath().empty() || phoneGone_)
        return;
    currentFolder_ = wxFileName::DirName(chooser.GetPath()).GetPathWithSep();
    WriteConfigText(Key::Path, currentFolder_);
    auto job = phonora::TransferJob::ForRetrieve(PlanSelection(chooser.GetPath().utf8_string()), kind, services);
    // The list follows the transfer: each object's row is focused as its turn comes.
    job.onItemDone = [this](size_t index, const phonora::ItemOutcome &) {
        CallAfter([this, index] { FocusSelected(static_cast<long>(index) + 1); });
    };
    ProgressDlg progress(this, std::move(job), *connection_, setup_.operations);
    EndIfPhoneWentAway(progress, RunChild(progress));
    if (!phoneGone_ && progress.job().outcome.objectMissing())
        LoadList();
}

std::vector<phonora::RetrievalItem> PhotosDlg::PlanSelection(const std::string &folder) const {
    std::vector<phonora::ListedObject> chosen;
    for (long row = currentList_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
         row = currentList_->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        if (const phonora::PhoneObject *record = ObjectAt(row))
            chosen.push_back({0, *record, currentList_->GetItemText(row).utf8_string()});
    }
    return phonora::PlanRetrieval(chosen, folder);
}

void PhotosDlg::FocusSelected(long n) {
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

int32_t PhotosDlg::NextDeleteItem(phonora::TransferJob &, int32_t index, phonora::TransferItem &item) {
    int32_t result = 0;
    MainThread::RunAndWait([&] {
        if (index == 0) {
            result = SelectedCount();
            return;
        }
        if (index < 0) {
            // The phone deleted it; the next call finds the next selected item.
            if (currentItem_ >= 0 && currentItem_ < currentList_->GetItemCount())
                currentList_->DeleteItem(currentItem_);
            currentItem_ = -1;
            return;
        }
        currentItem_ = currentList_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        const phonora::PhoneObject *record = ObjectAt(currentItem_);
        if (!record) {
            result = 1;
            return;
        }
        currentList_->EnsureVisible(currentItem_);
        currentList_->SetItemState(currentItem_, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
        item.displayName = currentList_->GetItemText(currentItem_).utf8_string();
        item.objectName = record->name;
        item.size = record->size;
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
    if (selected < 2)
        question = TrFormat("IDS_CONFIRM_DELETE_ONE", currentList_->GetItemText(currentList_->GetNextItem(
                                                          -1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)));
    else
        question = TrFormat("IDS_CONFIRM_DELETE_MANY", selected);
    wxMessageDialog confirm(this, question, Tr("IDS_CONFIRM_DELETE_CAPTION"), wxYES_NO | wxICON_QUESTION);
    UseCatalogLabels(confirm, wxYES_NO);
    if (RunChild(confirm) != wxID_YES || phoneGone_)
        return;

    phonora::TransferServices services;
    services.texts = &CatalogTexts::Instance();
    services.settings = setup_.settings;
    auto job = phonora::TransferJob::ForDelete(
        [this](phonora::TransferJob &j, int32_t index, phonora::TransferItem &item) {
            return NextDeleteItem(j, index, item);
        },
        services);
    ProgressDlg progress(this, std::move(job), *connection_, setup_.operations);
    EndIfPhoneWentAway(progress, RunChild(progress));
    UpdateButtons();
}

void PhotosDlg::OnCloseButton(wxCommandEvent &) {
    WriteCategorySetting(notebook_->GetSelection());
    if (IsModal())
        EndModal(kResultOk);
    else
        Hide();
}

void PhotosDlg::OnCloseWindow(wxCloseEvent &event) {
    if (event.CanVeto() && !close_->IsEnabled()) {
        event.Veto();  // a listing is under way
        return;
    }
    if (IsModal())
        EndModal(kResultCancel);
    else
        Hide();
}
