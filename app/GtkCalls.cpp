/*
 * Resolves GTK functions by name among the symbols already loaded in the process and calls them
 * through function pointers, so each wrapper works on a GTK build and does nothing elsewhere. The
 * lookups happen once, in a static table that every wrapper reads. A null pointer in that table
 * marks a missing function. Each wrapper checks its handles and the pointers it needs before
 * calling.
 */
#include "app/GtkCalls.h"

#include <dlfcn.h>

namespace gtk {
namespace {

template <typename Function>
Function Find(const char *name) {
    // RTLD_DEFAULT searches the libraries already loaded in the process, so nothing is opened
    // here; a name that is not found gives null.
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

struct Calls {
    void *(*widgetForResponse)(void *,
                               int) = Find<void *(*)(void *, int)>("gtk_dialog_get_widget_for_response");
    void (*setLabel)(void *, const char *) = Find<void (*)(void *, const char *)>("gtk_button_set_label");
    void (*setUseUnderline)(void *, int) = Find<void (*)(void *, int)>("gtk_button_set_use_underline");
    const char *(*getLabel)(void *) = Find<const char *(*)(void *)>("gtk_button_get_label");
    void (*setTransientFor)(void *, void *) = Find<void (*)(void *, void *)>("gtk_window_set_transient_for");
    void *(*getTransientFor)(void *) = Find<void *(*)(void *)>("gtk_window_get_transient_for");
    void *(*groupNew)() = Find<void *(*)()>("gtk_window_group_new");
    void (*groupAdd)(void *, void *) = Find<void (*)(void *, void *)>("gtk_window_group_add_window");
    void (*unref)(void *) = Find<void (*)(void *)>("g_object_unref");
};

const Calls &Get() {
    // Filled on the first call; later calls reuse the same pointers.
    static const Calls calls;
    return calls;
}

constexpr int kResponseAccept = -3;  // GTK_RESPONSE_ACCEPT

}  // namespace

void *AcceptButtonOf(void *dialog) {
    const Calls &c = Get();
    return dialog && c.widgetForResponse ? c.widgetForResponse(dialog, kResponseAccept) : nullptr;
}

void SetButtonLabel(void *button, const std::string &label) {
    const Calls &c = Get();
    if (!button || !c.setLabel)
        return;
    c.setLabel(button, label.c_str());
    // Without use-underline GTK would draw the mnemonic's "_" as text instead of underlining the
    // next letter.
    if (c.setUseUnderline)
        c.setUseUnderline(button, 1);
}

std::string ButtonLabel(void *button) {
    const Calls &c = Get();
    const char *label = button && c.getLabel ? c.getLabel(button) : nullptr;
    return label ? label : "";
}

void SetTransientFor(void *window, void *parent) {
    const Calls &c = Get();
    if (window && c.setTransientFor)
        c.setTransientFor(window, parent);
}

void *TransientFor(void *window) {
    const Calls &c = Get();
    return window && c.getTransientFor ? c.getTransientFor(window) : nullptr;
}

void PutInOwnGroup(void *window) {
    const Calls &c = Get();
    if (!window || !c.groupNew || !c.groupAdd || !c.unref)
        return;
    void *group = c.groupNew();
    c.groupAdd(group, window);
    c.unref(group);  // the window keeps its group alive
}

}  // namespace gtk
