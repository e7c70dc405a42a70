// The main-thread service: how worker threads reach windows. GTK widgets are
// touched on the main thread only, so a worker posts events to the program's
// main window, or hands it a piece of work and waits until it has run (a
// message box, a question dialog).
//
// The target is the main window; it registers itself when it is created and
// withdraws when it closes. Without a target, posts are dropped and waiting
// callers return at once, so a worker never waits on a window that is gone.
#pragma once

#include <cstddef>
#include <functional>
#include <wx/defs.h>
#include <wx/string.h>

class wxEvent;
class wxWindow;

namespace MainThread {

void SetTarget(wxWindow *window);
// Withdraws `window` (nothing when another window is the target) and releases
// every caller still waiting.
void ClearTarget(wxWindow *window);
wxWindow *Target();

// Queues an event for the target from any thread; deleted when there is none.
void Post(wxEvent *event);

// Runs `work` on the main thread and returns once it has run; on the main
// thread it runs at once. Returns false, without running it, when there is no
// target or the target goes away before the work ran. Work runs on the main
// thread with no lock of this service held.
bool RunAndWait(std::function<void()> work);

// Calls of RunAndWait waiting for the main thread.
size_t Pending();

// Message boxes of this program open now. Native boxes are not top-level
// windows of the toolkit: whoever closes the main window asks this first.
int OpenMessageBoxes();
// Runs `then` on the main thread once no message box is open (at once when
// none is). One waiting call at a time; dropped when the target withdraws.
void WhenNoMessageBoxes(std::function<void()> then);

}  // namespace MainThread

// Shows a message box (caption "Phonora") parented to the main window and
// returns when the user has dismissed it. From a worker thread it waits on the
// main thread; it returns at once, showing nothing, when there is no main
// window or it closes while the caller waits.
void ShowMessageOnMainThread(const wxString &text, long style);
// The two styles of the program's messages: an OK button with a warning or
// an error icon.
inline constexpr long kMessageStyleWarning = wxOK | wxICON_EXCLAMATION;  // 260
inline constexpr long kMessageStyleError = wxOK | wxICON_ERROR;          // 516
