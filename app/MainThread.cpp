/*
 * Lets worker threads reach the main thread through one target window, guarded by g_lock. Post
 * queues events to the target. RunAndWait registers a request by id, schedules RunRequest with
 * CallAfter, and waits on g_finished. RunRequest marks the request finished, or ClearTarget
 * abandons it. It also counts the message boxes open on the main thread and runs one deferred
 * callback once the count is back to zero.
 */
#include "app/MainThread.h"
#include "app/CatalogLabels.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <wx/event.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>
#include <wx/window.h>

namespace {

struct WorkRequest {
    std::function<void()> work;
    // Set without ran when ClearTarget abandons the request; RunAndWait then returns false.
    bool finished = false;  // ran, or abandoned
    bool ran = false;
};

// Guards the target and the requests, so that nothing is ever queued to a
// window that is being destroyed.
std::mutex g_lock;
std::condition_variable g_finished;
wxWindow *g_target = nullptr;
std::map<long, std::shared_ptr<WorkRequest>> g_requests;
long g_nextRequest = 1;
int g_openBoxes = 0;                 // main thread only
std::function<void()> g_afterBoxes;  // main thread only

// A request missing from the map was cleared, so a late CallAfter does nothing. The work itself
// runs with g_lock released, so it may call Target or Post.
void RunRequest(long id) {
    std::shared_ptr<WorkRequest> request;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        const auto found = g_requests.find(id);
        if (found == g_requests.end())
            return;
        request = found->second;
    }
    request->work();
    {
        std::lock_guard<std::mutex> guard(g_lock);
        request->ran = true;
        request->finished = true;
        g_requests.erase(id);
    }
    g_finished.notify_all();
}

}  // namespace

namespace MainThread {

void SetTarget(wxWindow *window) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_target = window;
}

void ClearTarget(wxWindow *window) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // Only the current target can withdraw, so a stale window's close does nothing.
        if (g_target != window)
            return;
        g_target = nullptr;
        g_afterBoxes = nullptr;
        for (auto &[id, request] : g_requests)
            request->finished = true;
        g_requests.clear();
    }
    g_finished.notify_all();
}

wxWindow *Target() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_target;
}

void Post(wxEvent *event) {
    std::lock_guard<std::mutex> guard(g_lock);
    // The target is checked and the event queued under the lock, so the target cannot be cleared
    // in between; wxQueueEvent takes ownership of the event.
    if (g_target)
        wxQueueEvent(g_target, event);
    else
        delete event;
}

bool RunAndWait(std::function<void()> work) {
    // On the main thread, waiting would never end, so the work runs directly; it still refuses
    // when there is no target.
    if (wxIsMainThread()) {
        if (!Target())
            return false;
        work();
        return true;
    }
    auto request = std::make_shared<WorkRequest>();
    request->work = std::move(work);
    // The lock is held from the target check through CallAfter; wait releases it while blocked.
    std::unique_lock<std::mutex> lock(g_lock);
    if (!g_target)
        return false;
    const long id = g_nextRequest++;
    g_requests[id] = request;
    g_target->CallAfter([id] { RunRequest(id); });
    // RunRequest or ClearTarget wakes this wait.
    g_finished.wait(lock, [&] { return request->finished; });
    return request->ran;
}

size_t Pending() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_requests.size();
}

// Read without the lock: the count is kept on the main thread only.
int OpenMessageBoxes() { return g_openBoxes; }

void WhenNoMessageBoxes(std::function<void()> then) {
    if (g_openBoxes == 0) {
        then();
        return;
    }
    // Replaces any callback already waiting.
    g_afterBoxes = std::move(then);
}

}  // namespace MainThread

void ShowMessageOnMainThread(const wxString &text, long style) {
    MainThread::RunAndWait([text, style] {
        wxWindow *parent = MainThread::Target();
        if (!parent)
            return;
        ++g_openBoxes;
        ShowMessageBox(text, "Phonora", style, parent);
        // The last box has closed and a callback is waiting.
        if (--g_openBoxes == 0 && g_afterBoxes) {
            // Later, so that the box's caller returns before a close runs.
            if (wxWindow *target = MainThread::Target())
                target->CallAfter([] {
                    // Checked again, since another box may have opened in the meantime. The
                    // exchange clears the slot before the call, so the callback runs once and may
                    // register a new one.
                    if (g_openBoxes == 0 && g_afterBoxes)
                        std::exchange(g_afterBoxes, nullptr)();
                });
        }
    });
}
