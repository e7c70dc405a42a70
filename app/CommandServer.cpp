#include "app/CommandServer.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

namespace {

class CommandConnection : public wxConnection {
public:
    explicit CommandConnection(std::function<void()> onQuit) : onQuit_(std::move(onQuit)) {}

    bool OnExecute(const wxString & /*topic*/, const void *data, size_t size, wxIPCFormat format) override {
        const wxString command = GetTextFromData(data, size, format);
        if (!IsQuitCommand(command)) {
            // The socket channel carries no answer to an execute request, so
            // the refusal is only logged.
            wxLogMessage("Command refused: %s", command);
            return false;
        }
        // Close after the answer has gone out: closing the main dialog ends
        // the program, and the client is still waiting for its reply.
        if (onQuit_ && wxTheApp)
            wxTheApp->CallAfter(onQuit_);
        return true;
    }

private:
    std::function<void()> onQuit_;
};

// A folder only this user can use: owned by us, a real folder, no access
// for anybody else.
bool IsPrivateFolder(const wxString &path) {
    struct stat st {};
    if (lstat(path.fn_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

bool IsCommandTopic(const wxString &topic) { return topic.IsSameAs(kCommandTopic, false); }

bool IsQuitCommand(const wxString &command) {
    wxString text = command;
    while (!text.empty() && text.Last() == '\0')
        text.RemoveLast();
    return text.IsSameAs(kQuitCommand, false);
}

wxString CommandSocketPath(const wxString &service) {
    wxString folder;
    if (wxGetEnv("XDG_RUNTIME_DIR", &folder) && wxFileName(folder).IsAbsolute() && IsPrivateFolder(folder))
        return folder + "/" + service;
    folder = wxString::Format("/tmp/phonora-%u", static_cast<unsigned>(getuid()));
    if (mkdir(folder.fn_str(), 0700) != 0 && errno != EEXIST)
        return {};
    if (!IsPrivateFolder(folder)) {
        wxLogWarning("%s is not a private folder of this user; no command server", folder);
        return {};
    }
    return folder + "/" + service;
}

CommandServer::CommandServer(std::function<void()> onQuit) : onQuit_(std::move(onQuit)) {}

// The toolkit's server removes its socket file as it goes.
CommandServer::~CommandServer() = default;

bool CommandServer::Register(const wxString &service) {
    socketPath_ = CommandSocketPath(service);
    if (socketPath_.empty())
        return false;
    if (wxFileName::Exists(socketPath_)) {
        wxClient probe;
        wxLogNull quiet;
        if (wxConnectionBase *other = probe.MakeConnection("localhost", socketPath_, kCommandTopic)) {
            other->Disconnect();
            delete other;
            wxLogMessage("Another instance holds the command service %s; not registering", socketPath_);
            return false;
        }
    }
    registered_ = Create(socketPath_);
    if (!registered_)
        wxLogWarning("The command service %s could not be registered", socketPath_);
    return registered_;
}

wxConnectionBase *CommandServer::OnAcceptConnection(const wxString &topic) {
    if (!IsCommandTopic(topic)) {
        wxLogMessage("Command topic refused: %s", topic);
        return nullptr;
    }
    return new CommandConnection(onQuit_);
}
