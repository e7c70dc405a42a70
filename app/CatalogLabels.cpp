#include "app/CatalogLabels.h"

#include "app/Text.h"

#include <dlfcn.h>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>

namespace {

// The few GTK calls needed, found in the process at run time: the toolkit
// is built on GTK, whose headers the program does not build against.
struct Gtk {
    using Lookup = void *(*)(void *dialog, int response);
    using SetText = void (*)(void *button, const char *text);
    using SetFlag = void (*)(void *button, int flag);
    using GetText = const char *(*)(void *button);

    Lookup widgetForResponse = nullptr;
    SetText setLabel = nullptr;
    SetFlag setUseUnderline = nullptr;
    GetText getLabel = nullptr;

    static const Gtk &Get() {
        static const Gtk gtk = [] {
            Gtk g;
            g.widgetForResponse = reinterpret_cast<Lookup>(dlsym(RTLD_DEFAULT, "gtk_dialog_get_widget_for_response"));
            g.setLabel = reinterpret_cast<SetText>(dlsym(RTLD_DEFAULT, "gtk_button_set_label"));
            g.setUseUnderline = reinterpret_cast<SetFlag>(dlsym(RTLD_DEFAULT, "gtk_button_set_use_underline"));
            g.getLabel = reinterpret_cast<GetText>(dlsym(RTLD_DEFAULT, "gtk_button_get_label"));
            return g;
        }();
        return gtk;
    }
};

constexpr int kGtkResponseAccept = -3;  // GTK_RESPONSE_ACCEPT

// "&Save" as GTK writes mnemonics: "_Save"; a literal "_" doubles.
wxString GtkMnemonics(const wxString &label) {
    wxString out;
    for (size_t i = 0; i < label.length(); ++i) {
        const wxUniChar c = label[i];
        if (c == '&') {
            if (i + 1 < label.length() && label[i + 1] == '&') {
                out += '&';
                ++i;
            } else {
                out += '_';
            }
        } else if (c == '_') {
            out += "__";
        } else {
            out += c;
        }
    }
    return out;
}

void *AcceptButton(wxDialog &chooser) {
    const Gtk &gtk = Gtk::Get();
    void *dialog = reinterpret_cast<void *>(chooser.GetHandle());
    if (!dialog || !gtk.widgetForResponse)
        return nullptr;
    return gtk.widgetForResponse(dialog, kGtkResponseAccept);
}

}  // namespace

wxButton *MakeCatalogButton(wxWindow *parent, wxWindowID id, const wxString &label) {
    auto *button = new wxButton(parent, wxID_ANY, label);
    button->SetId(id);
    return button;
}

void UseCatalogLabels(wxMessageDialog &box, long style) {
    if (style & wxYES_NO) {
        if (style & wxCANCEL)
            box.SetYesNoCancelLabels(Tr("&Yes"), Tr("&No"), Tr("&Cancel"));
        else
            box.SetYesNoLabels(Tr("&Yes"), Tr("&No"));
    } else if (style & wxCANCEL) {
        box.SetOKCancelLabels(Tr("&OK"), Tr("&Cancel"));
    } else {
        box.SetOKLabel(Tr("&OK"));
    }
}

int ShowMessageBox(const wxString &text, const wxString &caption, long style, wxWindow *parent) {
    // The return values of wxMessageBox.
    wxMessageDialog box(parent, text, caption, style);
    UseCatalogLabels(box, style);
    switch (box.ShowModal()) {
    case wxID_YES:
        return wxYES;
    case wxID_NO:
        return wxNO;
    case wxID_CANCEL:
        return wxCANCEL;
    default:
        return wxOK;
    }
}

void SetChooserAcceptLabel(wxDialog &chooser, const wxString &label) {
    const Gtk &gtk = Gtk::Get();
    void *button = AcceptButton(chooser);
    if (!button || !gtk.setLabel)
        return;
    gtk.setLabel(button, GtkMnemonics(label).utf8_str());
    if (gtk.setUseUnderline)
        gtk.setUseUnderline(button, 1);
}

wxString ChooserAcceptLabel(wxDialog &chooser) {
    const Gtk &gtk = Gtk::Get();
    void *button = AcceptButton(chooser);
    if (!button || !gtk.getLabel)
        return {};
    const char *label = gtk.getLabel(button);
    return label ? wxString::FromUTF8(label) : wxString();
}

wxString NativeButtonLabel(wxWindow *button) {
    const Gtk &gtk = Gtk::Get();
    if (!button || !button->GetHandle() || !gtk.getLabel)
        return {};
    const char *label = gtk.getLabel(reinterpret_cast<void *>(button->GetHandle()));
    return label ? wxString::FromUTF8(label) : wxString();
}
