// The program's main dialog: the view of the phone search (a moving gauge,
// then after about ten seconds the list of ports being probed) or of the
// connected phone, and the program's commands.
//
// Threads: everything here runs on the main thread; workers reach it through
// the main-thread service (app/MainThread.h), whose target it is.
#pragma once

#include "app/ConverterChoice.h"
#include "connection/PhoneConnection.h"
#include "mainwindow/ConverterSettings.h"

#include <wx/dialog.h>
#include <wx/timer.h>

class CapabilitiesWorkers;
class ImageButton;
class PhotosDlg;
class wxButton;
class wxGauge;
class wxListBox;
class wxSimplebook;
class wxStaticBoxSizer;
class wxTextCtrl;
class wxThreadEvent;

class MainDlg : public wxDialog {
public:
    enum : int {
        ID_DIALOG = 10008,
        ID_TYPE_LABEL = 10009,
        ID_TRANSFERS_LABEL = 10010,
        ID_TYPE_VALUE = 10011,
        ID_TRANSFERS_VALUE = 10012,
        ID_PORT_LABEL = 10013,
        ID_SPEED_LABEL = 10014,
        ID_PORT_VALUE = 10015,
        ID_SPEED_VALUE = 10016,
        ID_SEND = 10017,
        ID_RECEIVE = 10018,
        ID_SETTINGS = 10019,
        ID_CAPABILITIES = 10020,
        ID_PORT_LIST = 10022,
        ID_HELP_LINK = 10023,
        ID_TERMS_LINK = 10024,
        ID_QUIT = 5101,
        ID_STILL_CHECK_TIMER = 12000,
        ID_GAUGE_TIMER = 12001,
    };

    MainDlg();
    MainDlg(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos = wxDefaultPosition,
            const wxSize &size = wxSize(400, 300),
            long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxDIALOG_NO_PARENT);
    ~MainDlg() override;

    bool Create(wxWindow *parent, wxWindowID id, const wxString &title,
                const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxSize(400, 300),
                long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxDIALOG_NO_PARENT);

    // The main dialog while it exists (cleared when it closes), or null.
    static MainDlg *Current();

    // Views.
    void ShowDetectingView();
    void ShowConnectionView(bool phoneView);
    enum class View { Detecting, PortList, Phone };
    View CurrentView() const { return view_; }

    // The link to the phone (detection, connection state, connectionLock).
    phonora::PhoneConnection &connection() { return *connection_; }

    // The texts and settings of the transfers started from this dialog.
    phonora::TransferServices JobServices();

    // Writes the three converter modes and "Settings/DisableSounds".
    void SaveConverterSettings();

    // Opens the object browser ("Receive...") and returns when it is closed.
    void OpenBrowser();
    // The object browser while it is open, or null.
    PhotosDlg *browser() const { return browser_; }

    // Closes the program once no window of its own is open above the main
    // dialog: a question, a chooser, the settings, a message box or a running
    // transfer is waited for; the object browser is ended as soon as nothing
    // of its own is open. At once when nothing is open. ("[Quit]" from
    // another process; a close asked while a modal window is open.)
    void CloseWhenFree();
    bool closeWanted() const { return closeWanted_; }

    // Settings read at creation.
    bool allowMultipleSend = true;
    bool allowVCardsVCals = false;
    wxString currentFolder;
    long disableSounds = 0;
    ConverterChoice adpcm2pcm;
    ConverterChoice amr2pcm;
    ConverterChoice vdrx;

    // The capabilities report of the connected phone ("?" button): set when the
    // report has come, emptied when a new detection starts. The patterns are
    // those of every format, each followed by ";" (the send command's filter).
    wxString phoneFormatPatterns;
    wxString pictureFormatRows;
    wxString otherFormatRows;
    wxString soundFormatRows;
    // The "?" button: the report's window, modal.
    void ShowCapabilities();
    // A capabilities worker has not finished yet.
    bool CapabilitiesWorkerBusy() const;

    // The settings button: the settings dialog, modal.
    void ShowSettings();

    // Controls, for the phone connection and the tests.
    wxSimplebook *views() const { return views_; }
    wxListBox *portList() const { return portList_; }
    wxGauge *gauge() const { return gauge_; }
    ImageButton *sendButton() const { return send_; }
    ImageButton *receiveButton() const { return receive_; }
    ImageButton *settingsButton() const { return settings_; }
    ImageButton *quitButton() const { return quit_; }
    wxButton *capabilitiesButton() const { return capabilities_; }
    wxTextCtrl *typeValue() const { return typeValue_; }
    wxTextCtrl *transfersValue() const { return transfersValue_; }
    wxTextCtrl *portValue() const { return portValue_; }
    wxTextCtrl *speedValue() const { return speedValue_; }
    wxTimer &gaugeTimer() { return gaugeTimer_; }
    wxTimer &stillCheckTimer() { return stillCheckTimer_; }
    wxTimer &detectionRetryTimer() { return detectionRetryTimer_; }
    // The rectangle of the bottom band painted in the button-face colour.
    wxRect BottomBand() const;

private:
    void BuildLayout();
    void StartDetection();
    void OnGaugeTimer(wxTimerEvent &event);
    void OnStillCheckTimer(wxTimerEvent &event);
    void OnConnectionShown(wxThreadEvent &event);
    void OnStatus(wxThreadEvent &event);
    void OnPhoneView(wxThreadEvent &event);
    // The port value fitted to its field: a long name loses its middle, and
    // the whole name is the field's tooltip.
    void FitPortValue();
    void OnPhoneLost(wxThreadEvent &event);
    void OnRestartDetection(wxThreadEvent &event);
    void OnRestartStillTimer(wxThreadEvent &event);
    void OnCapabilitiesReady(wxThreadEvent &event);
    void OnStartCapabilities(wxThreadEvent &event);
    void ResetCapabilities();
    // The three conversion modes as stored, and the video rule.
    void LoadConverterSettings();
    void OnPaint(wxPaintEvent &event);
    void OnClose(wxCloseEvent &event);
    void OnCommand(wxCommandEvent &event);
    // A modal window of ours above the main dialog, other than the browser.
    bool ModalWindowOpen() const;
    void TryCloseNow();

    wxColour tint_;
    View view_ = View::Detecting;
    wxSimplebook *views_ = nullptr;
    wxStaticBoxSizer *phoneBox_ = nullptr;
    wxListBox *portList_ = nullptr;
    wxGauge *gauge_ = nullptr;
    ImageButton *send_ = nullptr;
    ImageButton *receive_ = nullptr;
    ImageButton *settings_ = nullptr;
    ImageButton *quit_ = nullptr;
    ImageButton *termsLink_ = nullptr;
    ImageButton *helpLink_ = nullptr;
    wxButton *capabilities_ = nullptr;
    wxTextCtrl *typeValue_ = nullptr;
    wxTextCtrl *transfersValue_ = nullptr;
    wxTextCtrl *portValue_ = nullptr;
    wxTextCtrl *speedValue_ = nullptr;
    wxString portText_;  // the whole port value
    wxTimer stillCheckTimer_;
    wxTimer gaugeTimer_;
    // Starts detection again a moment after connectionLock was found busy.
    wxTimer detectionRetryTimer_;
    std::shared_ptr<phonora::PhoneConnection> connection_;
    std::unique_ptr<CapabilitiesWorkers> capabilitiesWorkers_;
    ConverterSettings converterSettings_{adpcm2pcm, amr2pcm, vdrx};
    PhotosDlg *browser_ = nullptr;
    bool closeWanted_ = false;
    bool askingToStop_ = false;
    wxTimer closeTimer_;  // checks whether a wanted close can happen now

    wxDECLARE_DYNAMIC_CLASS(MainDlg);
};
