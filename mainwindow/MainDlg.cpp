/*
 * Runs the main dialog: a book of three views (port list, detection gauge, phone details) above
 * the Send and Receive buttons and a painted bottom band. Create loads the settings, derives the
 * tint, builds the layout, binds timers and events, and makes the dialog the main-thread target
 * before it creates the connection and starts detection. The connection's news arrives as thread
 * events, and capabilities reports count only while their generation matches the connected phone.
 * Closing waits for the browser, other modal windows and message boxes, then stops the timers,
 * clears the target, closes the connection and joins the workers.
 */
#include "mainwindow/MainDlg.h"

#include "app/Artwork.h"
#include "mainwindow/BackgroundColour.h"
#include "app/HelpBook.h"
#include "app/ImageButton.h"
#include "app/LicenseDlg.h"
#include "mainwindow/MainDlgEvents.h"
#include "mainwindow/MainDlgHost.h"
#include "mainwindow/SendCommand.h"
#include "objects/WindowServices.h"
#include "mediawindows/ShowPicture.h"
#include "objects/PhotosDlg.h"
#include "objects/ProgressDlg.h"
#include "app/CatalogLabels.h"
#include "connection/PhoneQueries.h"
#include "base/ModalResults.h"
#include "app/MainThread.h"
#include "app/Settings.h"
#include "app/Text.h"
#include "base/Version.h"
#include "app/VideoEncoderSetting.h"
#include "mainwindow/CapabilitiesReport.h"
#include "mediawindows/SettingsDlg.h"
#include "transfer/VideoSending.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <wx/accel.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/simplebook.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// Each event type is a wxThreadEvent, which can be queued from another thread with a payload that
// the handlers below read back with GetPayload.
wxDEFINE_EVENT(StatusEvent, wxThreadEvent);
wxDEFINE_EVENT(ConnectionShownEvent, wxThreadEvent);
wxDEFINE_EVENT(PhoneLostEvent, wxThreadEvent);
wxDEFINE_EVENT(RestartDetectionEvent, wxThreadEvent);
wxDEFINE_EVENT(RestartStillTimerEvent, wxThreadEvent);
wxDEFINE_EVENT(CapabilitiesReadyEvent, wxThreadEvent);

wxIMPLEMENT_DYNAMIC_CLASS(MainDlg, wxDialog);

namespace {

// The gauge gains one step per tick. From 0 it reaches kGaugeRange after 100 ticks of 100 ms,
// about ten seconds, and the next tick asks for the port list.
constexpr int kGaugeRange = 100;
// These page indices follow the order in which BuildLayout adds the pages.
constexpr size_t kListPage = 0;
constexpr size_t kDetectingPage = 1;
constexpr size_t kPhonePage = 2;
constexpr int kGaugePeriodMs = 100;
// The delay before a detection retry, and the period at which a wanted close checks again for open
// windows.
constexpr int kDetectionRetryMs = 100;
constexpr int kCloseCheckMs = 100;
// What a value field keeps around its text, and how wide the port's may grow.
constexpr int kEntryMargins = 12;
// The limit is in DIPs; OnPhoneView converts it with FromDIP.
constexpr int kPortFieldLimit = 420;

// The transfer dialog running now, or null.
ProgressDlg *FindTransfer() {
    // Returns the first ProgressDlg that is shown modally; one shown modelessly does not count.
    for (wxWindow *window : wxTopLevelWindows)
        if (auto *transfer = dynamic_cast<ProgressDlg *>(window); transfer && transfer->IsModal())
            return transfer;
    return nullptr;
}

// The key that Alt presses with a label's mnemonic ("Se&ttings": 'T').
int MnemonicKey(const wxString &label) {
    // No ampersand, one at the very end, or a doubled one (an escaped literal, as in "A&&B") gives
    // 0, which the caller takes as no key. Otherwise the next character is upper-cased, so "&quit"
    // gives 'Q'.
    const size_t amp = label.find('&');
    if (amp == wxString::npos || amp + 1 >= label.length() || label[amp + 1] == '&')
        return 0;
    return static_cast<int>(wxToupper(label[amp + 1]));
}

// Makes a read-only, borderless, bold field on the given background; the width is only its
// starting size.
wxTextCtrl *MakeValueField(wxWindow *parent, wxWindowID id, int width, const wxColour &background) {
    auto *field = new wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxSize(width, -1),
                                 wxTE_READONLY | wxBORDER_NONE, wxDefaultValidator, "text");
    field->SetBackgroundColour(background);
    field->SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Bold());
    return field;
}

}  // namespace

// The default constructor, which wxIMPLEMENT_DYNAMIC_CLASS needs, makes no window until Create is
// called.
MainDlg::MainDlg() = default;

MainDlg::MainDlg(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos,
                 const wxSize &size, long style) {
    Create(parent, id, title, pos, size, style);
}

bool MainDlg::Create(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos,
                     const wxSize &size, long style) {
    // If the base window cannot be made, nothing else is set up and the caller gets false.
    if (!wxDialog::Create(parent, id, title, pos, size, style, "dialog"))
        return false;
    SetIcons(ProgramIcons());
    SetDropTarget(new SendFileDropTarget(*this));

    // The records get their names before LoadConverterSettings reads each one through Key().
    adpcm2pcm.keyName = "ADPCM2PCM";
    amr2pcm.keyName = "AMR2PCM";
    vdrx.keyName = "VDRX";

    allowMultipleSend = AllowMultipleSendSetting();
    allowVCardsVCals = AllowVCardsVCalsSetting();
    currentFolder = PathSetting();
    disableSounds = DisableSoundsSetting();
    LoadConverterSettings();

    // For a face of (240, 240, 240), d is min(15, 240) = 15, giving (255, 255, 225). For (212,
    // 208, 200), d is 43, giving (255, 251, 157). The tint must exist before BuildLayout, which
    // paints the pages and value fields with it.
    const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    const Rgb tint = TintFromButtonFace({face.Red(), face.Green(), face.Blue()});
    tint_ = wxColour(static_cast<unsigned char>(tint.r), static_cast<unsigned char>(tint.g),
                     static_cast<unsigned char>(tint.b));

    BuildLayout();
    SetTitle(GetTitle() + " " + wxString(GetVersionText()));

    // The gauge and still-check timers use fixed ids bound below. The retry and close timers get
    // fresh ids, and their handlers are bound by those ids, so each tick reaches only its own
    // handler.
    stillCheckTimer_.SetOwner(this, ID_STILL_CHECK_TIMER);
    gaugeTimer_.SetOwner(this, ID_GAUGE_TIMER);
    detectionRetryTimer_.SetOwner(this, wxWindow::NewControlId());
    closeTimer_.SetOwner(this, wxWindow::NewControlId());
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent &) { TryCloseNow(); }, closeTimer_.GetId());
    SetBackgroundColour(tint_);

    Bind(wxEVT_TIMER, &MainDlg::OnGaugeTimer, this, ID_GAUGE_TIMER);
    Bind(wxEVT_TIMER, &MainDlg::OnStillCheckTimer, this, ID_STILL_CHECK_TIMER);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent &) { connection_->RestartDetection(); },
        detectionRetryTimer_.GetId());
    Bind(ConnectionShownEvent, &MainDlg::OnConnectionShown, this, ID_DIALOG);
    Bind(StatusEvent, &MainDlg::OnStatus, this, ID_DIALOG);
    Bind(PhoneViewEvent, &MainDlg::OnPhoneView, this, ID_DIALOG);
    Bind(PhoneLostEvent, &MainDlg::OnPhoneLost, this, ID_DIALOG);
    Bind(RestartDetectionEvent, &MainDlg::OnRestartDetection, this, ID_DIALOG);
    Bind(RestartStillTimerEvent, &MainDlg::OnRestartStillTimer, this, ID_DIALOG);
    Bind(CapabilitiesReadyEvent, &MainDlg::OnCapabilitiesReady, this, ID_DIALOG);
    Bind(StartCapabilitiesEvent, &MainDlg::OnStartCapabilities, this, ID_DIALOG);
    Bind(wxEVT_PAINT, &MainDlg::OnPaint, this);
    Bind(wxEVT_CLOSE_WINDOW, &MainDlg::OnClose, this);
    Bind(wxEVT_BUTTON, &MainDlg::OnCommand, this);
    // Each key the dialog sees first marks the keyboard as in use and repaints the focused window;
    // Skip then lets the key go on to its normal handling, accelerators included.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent &e) {
        ImageButton::NoteKeyboardUse();
        if (wxWindow *focus = FindFocus())
            focus->Refresh();
        e.Skip();
    });

    // The dialog becomes the target before the connection exists, so whatever the connection posts
    // from Activate and detection onward has a receiver.
    MainThread::SetTarget(this);
    capabilitiesWorkers_ = std::make_unique<CapabilitiesWorkers>();
    connection_ = std::make_shared<phonora::PhoneConnection>(
        phonora::ConnectionHost::Of(std::make_shared<MainDlgHost>(allowVCardsVCals)));
    connection_->Activate();
    StartDetection();
    return true;
}

// Timers stop and the target is cleared first, so that no tick or posted event reaches a dialog
// being torn down. As in OnClose, the connection closes before the workers are joined.
MainDlg::~MainDlg() {
    closeTimer_.Stop();
    stillCheckTimer_.Stop();
    gaugeTimer_.Stop();
    detectionRetryTimer_.Stop();
    MainThread::ClearTarget(this);
    if (connection_)
        connection_->Close();  // nothing more when OnClose did it already
    if (capabilitiesWorkers_)
        capabilitiesWorkers_->Join();
}

// Gives null when the main-thread target is unset or is not a MainDlg.
MainDlg *MainDlg::Current() { return dynamic_cast<MainDlg *>(MainThread::Target()); }

void MainDlg::BuildLayout() {
    auto *main = new wxBoxSizer(wxVERTICAL);

    // Places 1 to 3 share one place: a book shows exactly one of the three
    // views and is as large as the largest, so the dialog keeps its size and
    // the buttons their place whatever the view.
    views_ = new wxSimplebook(this, wxID_ANY);
    views_->SetBackgroundColour(tint_);

    // Place 1: the port list.
    auto *listPage = new wxPanel(views_);
    portList_ = new wxListBox(listPage, ID_PORT_LIST, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                              wxLB_SORT | wxLB_SINGLE, wxDefaultValidator, "listBox");
    // The list takes the room the phone's details need and never asks for
    // more (its natural height grows once the toolkit has realised it).
    portList_->SetMinSize(wxSize(50, 50));
    auto *listSizer = new wxBoxSizer(wxVERTICAL);
    listSizer->Add(portList_, 1, wxEXPAND | wxALL, 5);
    listPage->SetSizer(listSizer);

    // Place 2: the search in progress.
    auto *detectingPage = new wxPanel(views_);
    auto *detecting = new wxBoxSizer(wxVERTICAL);
    detecting->AddStretchSpacer();
    detecting->Add(new wxStaticText(detectingPage, wxID_ANY, Tr("Automatic detection of mobile phone...")), 0,
                   wxALIGN_CENTER_HORIZONTAL);
    gauge_ =
        new wxGauge(detectingPage, wxID_ANY, kGaugeRange, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
    detecting->Add(gauge_, 0, wxEXPAND | wxLEFT | wxRIGHT, 1);
    detecting->Add(
        new wxStaticText(detectingPage, wxID_ANY, Tr("(plug your mobile phone now if not already done)")), 0,
        wxALIGN_CENTER_HORIZONTAL | wxTOP, 8);
    detecting->AddStretchSpacer();
    auto *detectingBorder = new wxBoxSizer(wxVERTICAL);
    detectingBorder->Add(detecting, 1, wxEXPAND | wxTOP | wxBOTTOM | wxLEFT | wxRIGHT, 7);
    detectingPage->SetSizer(detectingBorder);

    // Place 3: the phone's details.
    auto *phonePage = new wxPanel(views_);
    phoneBox_ = new wxStaticBoxSizer(wxVERTICAL, phonePage, wxEmptyString);
    wxWindow *box = phoneBox_->GetStaticBox();
    // Five columns in two rows: label, value, extra, label, value. Type, "?" and port fill the
    // first row; transfers, a 5 by 5 spacer and speed fill the second. Only the value columns, 1
    // and 4, take extra width.
    auto *grid = new wxFlexGridSizer(2, 5, 0, 0);
    grid->AddGrowableCol(1, 1);
    grid->AddGrowableCol(4, 1);
    const auto label = [&](wxWindowID id, const char *key, int border) {
        grid->Add(new wxStaticText(box, id, Tr(key)), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL,
                  border);
    };
    typeValue_ = MakeValueField(box, ID_TYPE_VALUE, 170, tint_);
    transfersValue_ = MakeValueField(box, ID_TRANSFERS_VALUE, 170, tint_);
    portValue_ = MakeValueField(box, ID_PORT_VALUE, 90, tint_);
    // On resize, a known port name is cut again to the new width; Skip keeps the control's own
    // size handling.
    portValue_->Bind(wxEVT_SIZE, [this](wxSizeEvent &e) {
        e.Skip();
        if (!portText_.empty())
            FitPortValue();
    });
    speedValue_ = MakeValueField(box, ID_SPEED_VALUE, 90, tint_);
    // The fastest speed whole, with the entry's own margins.
    speedValue_->SetMinSize(
        wxSize(std::max(speedValue_->GetMinSize().x,
                        speedValue_->GetTextExtent(" 921600 bps").x + FromDIP(kEntryMargins)),
               -1));
    // Stays disabled until OnCapabilitiesReady accepts a report for the phone shown.
    capabilities_ = new wxButton(box, ID_CAPABILITIES, "?", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    capabilities_->Disable();

    label(ID_TYPE_LABEL, "Mobile phone type:", 3);
    grid->Add(typeValue_, 0, wxEXPAND | wxALL, 3);
    grid->Add(capabilities_, 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    label(ID_PORT_LABEL, "on port:", 3);
    grid->Add(portValue_, 0, wxEXPAND | wxALL, 3);
    label(ID_TRANSFERS_LABEL, "Possible transfers:", 3);
    grid->Add(transfersValue_, 0, wxEXPAND | wxALL, 3);
    grid->Add(5, 5);
    label(ID_SPEED_LABEL, "speed:", 5);
    grid->Add(speedValue_, 0, wxEXPAND | wxALL, 5);
    phoneBox_->Add(grid, 0, wxEXPAND | wxRIGHT, 6);  // the values clear of the frame
    phoneBox_->AddStretchSpacer();
    auto *phoneSizer = new wxBoxSizer(wxVERTICAL);
    phoneSizer->Add(phoneBox_, 1, wxEXPAND | wxALL, 5);
    phonePage->SetSizer(phoneSizer);

    for (wxWindow *page : {static_cast<wxWindow *>(listPage), static_cast<wxWindow *>(detectingPage),
                           static_cast<wxWindow *>(phonePage)}) {
        page->SetBackgroundColour(tint_);
        views_->AddPage(page, wxEmptyString);
    }
    main->Add(views_, 0, wxEXPAND);

    // Place 4: "Send..." and "Receive...".
    auto *transfers = new wxBoxSizer(wxHORIZONTAL);
    send_ = new ImageButton(this, ID_SEND, Tr("Send..."), ArtworkBundle("send", wxSize(96, 48)), wxSize(5, 5),
                            "send");
    receive_ = new ImageButton(this, ID_RECEIVE, Tr("Receive..."), ArtworkBundle("receive", wxSize(96, 48)),
                               wxSize(5, 5), "receive");
    transfers->Add(send_, 1, wxALIGN_BOTTOM | wxALL, 5);
    transfers->Add(receive_, 1, wxALIGN_BOTTOM | wxALL, 5);
    main->Add(transfers, 0, wxEXPAND);

    // Place 5: the two links, "Settings" and "Quit", on the bottom band.
    auto *bottom = new wxBoxSizer(wxHORIZONTAL);
    auto *links = new wxBoxSizer(wxVERTICAL);
    termsLink_ =
        new ImageButton(this, ID_TERMS_LINK, Tr("IDS_ABOUTBOX"), wxBitmapBundle(), wxSize(5, 5), "termsLink");
    helpLink_ =
        new ImageButton(this, ID_HELP_LINK, Tr("Show Help File"), wxBitmapBundle(), wxSize(5, 5), "helpLink");
    links->Add(termsLink_, 1, wxALIGN_LEFT | wxLEFT, 5);
    links->Add(helpLink_, 1, wxALIGN_LEFT | wxLEFT, 5);
    settings_ = new ImageButton(this, ID_SETTINGS, Tr("Se&ttings"), ArtworkBundle("settings", wxSize(32, 32)),
                                wxSize(5, 5), "settings");
    quit_ = new ImageButton(this, ID_QUIT, Tr("&Quit"), ArtworkBundle("quit", wxSize(32, 32)), wxSize(5, 5),
                            "quit");
    bottom->Add(links, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    bottom->Add(settings_, 1, wxEXPAND | wxALL, 5);
    bottom->Add(quit_, 1, wxEXPAND | wxALL, 5);
    main->Add(bottom, 0, wxEXPAND | wxALL, 5);

    // Send and Receive sit on the tint, while the links, Settings and Quit sit on the button face,
    // the colour OnPaint gives the bottom band.
    for (ImageButton *b : {send_, receive_})
        b->SetBackgroundColour(tint_);
    const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    for (ImageButton *b : {settings_, quit_, termsLink_, helpLink_})
        b->SetBackgroundColour(face);

    // The phone view is selected while the dialog is sized and centred; StartDetection, at the end
    // of Create, turns to the detecting view.
    views_->SetSelection(kPhonePage);
    SetSizer(main);
    main->SetSizeHints(this);
    Layout();
    Centre(wxBOTH);

    // Alt with the mnemonic of "Settings" and "Quit" presses them.
    std::vector<wxAcceleratorEntry> keys;
    // The keys come from the translated labels, so a translation moves the key with its ampersand.
    // A label without a mnemonic adds nothing, and with no keys at all no table is set.
    for (ImageButton *b : {settings_, quit_})
        if (const int key = MnemonicKey(b->GetLabel()))
            keys.emplace_back(wxACCEL_ALT, key, b->GetId());
    if (!keys.empty())
        SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(keys.size()), keys.data()));
    // An accelerator sends a menu event with the button's id, and clicking the matching
    // ImageButton makes the key act like a click.
    Bind(wxEVT_MENU, [this](wxCommandEvent &e) {
        if (auto *b = dynamic_cast<ImageButton *>(FindWindow(e.GetId())))
            b->Click();
    });
}

void MainDlg::StartDetection() {
    // The still check stops first, so no still-check tick reaches the connection while it
    // searches.
    stillCheckTimer_.Stop();
    ShowDetectingView();
    connection_->StartDetection();
}

// Transfers stay disabled until a phone is shown. The gauge keeps its value here; OnPhoneLost is
// where it goes back to 0.
void MainDlg::ShowDetectingView() {
    views_->SetSelection(kDetectingPage);
    send_->Disable();
    receive_->Disable();
    view_ = View::Detecting;
    gaugeTimer_.Start(kGaugePeriodMs);
}

void MainDlg::ShowConnectionView(bool phoneView) {
    // Stopping the gauge timer here ends the ConnectionShownEvent posts that a full gauge repeats
    // on every tick.
    gaugeTimer_.Stop();
    views_->SetSelection(phoneView ? kPhonePage : kListPage);
    view_ = phoneView ? View::Phone : View::PortList;
    Refresh();
}

void MainDlg::OnGaugeTimer(wxTimerEvent &) {
    // A full gauge queues ConnectionShownEvent with 0, which shows the port list. Until that event
    // is handled, each further tick queues another.
    if (gauge_->GetValue() >= kGaugeRange) {
        auto *event = new wxThreadEvent(ConnectionShownEvent, ID_DIALOG);
        event->SetInt(0);
        wxQueueEvent(this, event);
        return;
    }
    gauge_->SetValue(gauge_->GetValue() + 1);
}

void MainDlg::OnStillCheckTimer(wxTimerEvent &) {
    // Stopping the timer before the tick makes it a one-shot; it runs again when
    // RestartStillTimerEvent brings a period or when a phone is shown.
    stillCheckTimer_.Stop();
    connection_->StillCheckTick();
}

void MainDlg::OnConnectionShown(wxThreadEvent &event) {
    // An int of 1 means a phone was found and shows its details; any other value only shows the
    // port list. Receive needs kPhoneSendReceive, and the still check then runs every second.
    ShowConnectionView(event.GetInt() == 1);
    if (event.GetInt() != 1)
        return;
    connection_->OnConnectionShown();
    send_->Enable();
    receive_->Enable((connection_->phoneFlags() & phonora::kPhoneSendReceive) != 0);
    stillCheckTimer_.Start(1000);
    // Files named on the command line go to each phone shown.
    CallAfter([this] {
        if (view_ == View::Phone)
            SendCommand::SendCommandLineFiles(*this);
    });
}

// Each port has one line, found by its "name: " prefix, and the status code is kept as the line's
// client data. A removal deletes the line and a new port appends one. An existing line is replaced
// only when the code changes and is not 0: a report for "COM3" with the code it already has keeps
// the old text, even if the text differs.
void MainDlg::OnStatus(wxThreadEvent &event) {
    const auto report = event.GetPayload<StatusReport>();
    const int code = event.GetInt();
    const wxString prefix = report.portName + ": ";
    int found = wxNOT_FOUND;
    for (unsigned i = 0; i < portList_->GetCount(); ++i) {
        if (portList_->GetString(i).StartsWith(prefix)) {
            found = static_cast<int>(i);
            break;
        }
    }
    if (code == DE_PORT_REMOVED) {
        if (found != wxNOT_FOUND)
            portList_->Delete(static_cast<unsigned>(found));
        return;
    }
    const wxString line = prefix + report.line;
    // The int code travels in the client-data pointer and is cast back below.
    auto *data = reinterpret_cast<void *>(static_cast<intptr_t>(code));
    if (found == wxNOT_FOUND) {
        portList_->Append(line, data);  // the list is sorted: lines follow the port names
        return;
    }
    const int oldCode =
        static_cast<int>(reinterpret_cast<intptr_t>(portList_->GetClientData(static_cast<unsigned>(found))));
    if (oldCode != code && code != 0) {
        // Deleting and appending, rather than changing the text in place, lets the sorted list
        // place the new line.
        portList_->Delete(static_cast<unsigned>(found));
        portList_->Append(line, data);
    }
}

void MainDlg::OnPhoneView(wxThreadEvent &event) {
    const auto values = event.GetPayload<PhoneViewValues>();
    typeValue_->SetValue(wxString::FromUTF8(values.type));
    transfersValue_->SetValue(wxString::FromUTF8(values.transfers));
    portText_ = wxString::FromUTF8(values.port);
    portValue_->SetToolTip(portText_);
    // The field widens (and the dialog with it) to show the whole name, up to
    // a limit; a name longer than that loses its middle.
    const int wanted =
        std::min(portValue_->GetTextExtent(portText_).x + FromDIP(kEntryMargins), FromDIP(kPortFieldLimit));
    if (wanted > portValue_->GetClientSize().x && wanted > portValue_->GetMinSize().x) {
        portValue_->SetMinSize(wxSize(wanted, -1));
        // The cached best sizes of the field and of each parent up to the dialog are dropped, so
        // the sizers see the new minimum, and SetSizeHints lets the dialog grow to it.
        for (wxWindow *w = portValue_; w && w != this; w = w->GetParent())
            w->InvalidateBestSize();
        GetSizer()->SetSizeHints(this);
        Layout();
        // The book sizes its pages on its own size event.
        views_->SendSizeEvent();
        for (size_t page = 0; page < views_->GetPageCount(); ++page)
            views_->GetPage(page)->Layout();
    }
    FitPortValue();
    speedValue_->SetValue(wxString::FromUTF8(values.speed));
}

// The name is ellipsized in the middle to the client width less the margins, never below 1 pixel;
// ChangeValue sets the text without sending a text event.
void MainDlg::FitPortValue() {
    // The entry keeps a few pixels of its own around the text.
    const int padding = FromDIP(kEntryMargins);
    wxClientDC dc(portValue_);
    dc.SetFont(portValue_->GetFont());
    const int width = std::max(portValue_->GetClientSize().x - padding, 1);
    portValue_->ChangeValue(wxControl::Ellipsize(portText_, dc, wxELLIPSIZE_MIDDLE, width));
}

void MainDlg::OnPhoneLost(wxThreadEvent &) {
    // The browser ends once whatever it has open above it is closed.
    if (browser_)
        browser_->EndForPhoneLost();
    // The port list is emptied and the gauge starts again from 0. The capabilities are cleared
    // when detection restarts, not here.
    stillCheckTimer_.Stop();
    portList_->Clear();
    gauge_->SetValue(0);
    ShowDetectingView();
}

void MainDlg::OnRestartDetection(wxThreadEvent &event) {
    // kRetryDetection only delays the restart by kDetectionRetryMs through the retry timer and
    // keeps the capabilities. Any other value drops the last phone's capabilities and restarts
    // detection at once.
    if (event.GetInt() == kRetryDetection) {
        detectionRetryTimer_.StartOnce(kDetectionRetryMs);
        return;
    }
    ResetCapabilities();
    connection_->RestartDetection();
}

// The event's int is the period in milliseconds.
void MainDlg::OnRestartStillTimer(wxThreadEvent &event) { stillCheckTimer_.Start(event.GetInt()); }

void MainDlg::OnCapabilitiesReady(wxThreadEvent &event) {
    // A report from a worker of the last phone is dropped.
    const auto report = event.GetPayload<CapabilitiesReady>();
    // A report is also dropped when no phone is connected, so a late report never enables "?" for
    // another phone.
    if (!connection_->connected() || report.generation != connection_->generation())
        return;
    phoneFormatPatterns = wxString::FromUTF8(report.tables.patterns);
    pictureFormatRows = wxString::FromUTF8(FormatRowsHtml(report.tables.pictures));
    otherFormatRows = wxString::FromUTF8(FormatRowsHtml(report.tables.other));
    soundFormatRows = wxString::FromUTF8(FormatRowsHtml(report.tables.sounds));
    connection_->addPhoneFlags(phonora::kPhoneCapabilitiesKnown);
    capabilities_->Enable();
}

void MainDlg::OnStartCapabilities(wxThreadEvent &) {
    // No worker starts without a connected phone or with a category mask of 0, and Start itself
    // skips a generation whose worker is still running.
    if (!connection_->connected() || connection_->categoryMask() == 0)
        return;
    capabilitiesWorkers_->Start(connection_, connection_->generation());
}

// StopAll does not wait: a stopped worker posts nothing, and its thread is joined by a later Start
// or by Join.
void MainDlg::ResetCapabilities() {
    // The report belongs to the phone that is gone: the next phone's comes
    // with its own worker, or not at all.
    capabilitiesWorkers_->StopAll();
    phoneFormatPatterns.clear();
    pictureFormatRows.clear();
    otherFormatRows.clear();
    soundFormatRows.clear();
    capabilities_->Disable();
}

bool MainDlg::CapabilitiesWorkerBusy() const { return capabilitiesWorkers_ && capabilitiesWorkers_->Busy(); }

void MainDlg::ShowCapabilities() {
    ShowCapabilitiesWindow(this, pictureFormatRows, otherFormatRows, soundFormatRows);
}

void MainDlg::LoadConverterSettings() {
    for (ConverterChoice *choice : {&adpcm2pcm, &amr2pcm, &vdrx}) {
        // A stored mode outside Never to Always, or a missing one, reads as Ask; a stored 7, for
        // example, becomes Ask.
        const long mode = ReadConfigInt(choice->Key(), ConverterChoice::Ask);
        choice->mode = mode >= ConverterChoice::Never && mode <= ConverterChoice::Always
                           ? static_cast<int>(mode)
                           : ConverterChoice::Ask;
    }
    // The uploads' MP4 copies look the encoder up each time: one installed
    // later, and offered by the settings dialog, is used.
    phonora::SetVideoEncoderLookup(FindInstalledVideoEncoder);
    // Without an installed encoder the video record turns to Never in memory only; nothing is
    // saved here.
    if (!FindInstalledVideoEncoder())
        vdrx.mode = ConverterChoice::Never;
}

void MainDlg::ShowSettings() {
    // The settings dialog works on the three records themselves, not on copies.
    SettingsDlg settings(this, SettingsDlg::Records{&adpcm2pcm, &amr2pcm, &vdrx}, SettingsDlg::ID_DIALOG,
                         Tr("Settings"), wxDefaultPosition, wxSize(400, 300), wxDEFAULT_DIALOG_STYLE);
    settings.ShowModal();
}

void MainDlg::SaveConverterSettings() {
    for (const ConverterChoice *choice : {&adpcm2pcm, &amr2pcm, &vdrx})
        choice->Save();
    WriteConfigInt(Key::DisableSounds, disableSounds);
}

phonora::TransferServices MainDlg::JobServices() {
    // Transfer jobs read converter modes through converterSettings_, the same object the browser
    // gets.
    phonora::TransferServices services;
    services.texts = &CatalogTexts::Instance();
    services.settings = &converterSettings_;
    return services;
}

void MainDlg::OpenBrowser() {
    // A second open while the browser is up does nothing. browser_ points at the dialog on this
    // stack frame only while ShowModal runs, which is what OnPhoneLost, TryCloseNow and
    // ModalWindowOpen rely on. Afterwards the folder the user reached is kept for the next open.
    if (browser_)
        return;
    PhotosDlg::Setup setup;
    setup.allowVCardsVCals = allowVCardsVCals;
    setup.currentFolder = currentFolder;
    setup.settings = &converterSettings_;
    setup.background = tint_;
    setup.showPicture = [](wxWindow *parent, const wxString &path) {
        ShowPicture viewer(Tr("IDS_SHOW_PHOTO"), path, parent);
        viewer.ShowModal();
    };
    // The cache limit is set in megabytes and shifted into bytes, so 100 becomes 104857600.
    setup.cache = std::make_shared<const phonora::ObjectCache>(
        phonora::ObjectCache::DefaultFolder(), static_cast<uint64_t>(ObjectCacheMegabytesSetting()) << 20);
    setup.sendFiles = [this](wxWindow *parent, const wxArrayString &files) {
        return SendCommand::SendFiles(*this, files, parent);
    };
    PhotosDlg browser(this, *connection_, std::move(setup), PhotosDlg::ID_DIALOG,
                      Tr("List of available objects"), wxDefaultPosition, wxSize(450, 600),
                      wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxDIALOG_NO_PARENT);
    browser_ = &browser;
    browser.ShowModal();
    browser_ = nullptr;
    currentFolder = browser.currentFolder();
}

wxRect MainDlg::BottomBand() const {
    // The band starts 5 pixels above Settings, spans the client width and is 20 pixels taller than
    // the button: a button at y 300 and 40 high gives (0, 295, width, 60).
    const wxRect settings = settings_->GetRect();
    return wxRect(0, settings.y - 5, GetClientSize().x, settings.height + 20);
}

void MainDlg::OnPaint(wxPaintEvent &) {
    wxPaintDC dc(this);
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(BottomBand());
}

void MainDlg::OnCommand(wxCommandEvent &event) {
    // Ids without a case here are skipped, so other handlers still see them.
    switch (event.GetId()) {
    case ID_SEND:
        SendCommand::SendFromFileDialog(*this);
        break;
    case ID_RECEIVE:
        OpenBrowser();
        break;
    case ID_SETTINGS:
        ShowSettings();
        break;
    case ID_CAPABILITIES:
        ShowCapabilities();
        break;
    case ID_QUIT:
        // Close(false) can be vetoed; OnClose decides whether the close has to wait.
        Close(false);
        break;
    case ID_TERMS_LINK: {
        LicenseDlg terms(this, LicenseDlg::ID_DIALOG, Tr("Use of Phonora"), wxDefaultPosition,
                         wxSize(400, 300), wxCAPTION | wxDIALOG_NO_PARENT);
        terms.ShowModal();
        break;
    }
    case ID_HELP_LINK:
        ShowHelpTopic("html/hidd_main_dialog.htm");
        break;
    default:
        event.Skip();
    }
}

bool MainDlg::ModalWindowOpen() const {
    for (wxWindow *window : wxTopLevelWindows) {
        // The browser is left out because the close deals with it on its own. Native message boxes
        // are not top-level windows and are counted through MainThread instead.
        auto *dialog = dynamic_cast<wxDialog *>(window);
        if (dialog && dialog != this && dialog != browser_ && dialog->IsModal())
            return true;
    }
    return false;
}

void MainDlg::CloseWhenFree() {
    // The wish is recorded first, so the timer-driven retries keep trying until the close goes
    // through.
    closeWanted_ = true;
    TryCloseNow();
}

void MainDlg::TryCloseNow() {
    if (!closeWanted_)
        return;
    // The browser is asked to end while the poll goes on. Once nothing is left open, Close comes
    // back through OnClose, which then finds nothing in the way; otherwise the timer checks again
    // every kCloseCheckMs.
    if (browser_) {
        // It ends once whatever it has open is closed; then OpenBrowser returns.
        browser_->EndWhenFree();
    } else if (!ModalWindowOpen() && MainThread::OpenMessageBoxes() == 0) {
        closeTimer_.Stop();
        Close(false);
        return;
    }
    if (!closeTimer_.IsRunning())
        closeTimer_.Start(kCloseCheckMs);
}

void MainDlg::OnClose(wxCloseEvent &event) {
    // A modal window of ours is open: closing now would pull the window out
    // from under it. The close waits for it; a running transfer is stopped
    // first if the user agrees.
    if (event.CanVeto() && (browser_ || ModalWindowOpen())) {
        event.Veto();
        // A second close while the question below is up is ignored, so that it does not ask again
        // over the first box.
        if (askingToStop_)
            return;
        ProgressDlg *transfer = FindTransfer();
        // Without a transfer, or once a close is already wanted, the close just waits for the
        // windows.
        if (!transfer || closeWanted_) {
            CloseWhenFree();
            return;
        }
        askingToStop_ = true;
        const int answer =
            ShowMessageBox(Tr("A transfer with the mobile phone is under way. Stop it and quit?"), "Phonora",
                           wxYES_NO | wxICON_QUESTION, transfer);
        askingToStop_ = false;
        if (answer != wxYES)
            return;
        // The transfer may have ended while the question was up, so only the same dialog, still
        // modal, is cancelled.
        if (FindTransfer() == transfer)
            transfer->Cancel();
        CloseWhenFree();
        return;
    }
    // A message box is open (native boxes are not in the top-level list): the
    // close waits until the last one is dismissed.
    if (MainThread::OpenMessageBoxes() > 0) {
        if (event.CanVeto())
            event.Veto();
        // The close is tried again when the last box is dismissed, coming back through this
        // handler.
        MainThread::WhenNoMessageBoxes([this] { Close(false); });
        return;
    }
    closeTimer_.Stop();
    stillCheckTimer_.Stop();
    gaugeTimer_.Stop();
    detectionRetryTimer_.Stop();
    MainThread::ClearTarget(this);
    // Stops detection, lets late library callbacks find no dialog, stops the
    // engine and closes the port.
    connection_->Close();
    // Close gave the connection lock back: a worker waiting for it finds it
    // is no longer wanted.
    capabilitiesWorkers_->Join();
    if (HelpBook *help = HelpBook::Current())
        help->Close();
    // Destroy, rather than delete, lets the toolkit free the window once its pending events are
    // done.
    Destroy();
}
