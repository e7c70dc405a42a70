// The command server: another process asks a running program to quit with
// the command "[Quit]" on the topic "System" of the service
// "VOXA-{7C31E0B2-5D94-4f6a-A1C8-2E90B47D3F15}".
//
// The service is a Unix-domain socket named after the service in
// $XDG_RUNTIME_DIR (or in a user-only folder /tmp/phonora-<uid>), which only
// the user can reach; never a numeric service, which the toolkit would make a
// TCP port on every interface. The toolkit's server deletes whatever socket
// file is already there, which would take the channel of a running instance:
// the server first tries that socket as a client, and when another instance
// answers it does not register (logged; the program still starts).
#pragma once

#include <functional>
#include <memory>
#include <wx/ipc.h>
#include <wx/string.h>

inline constexpr const char *kCommandService = "VOXA-{7C31E0B2-5D94-4f6a-A1C8-2E90B47D3F15}";
inline constexpr const char *kCommandTopic = "System";
inline constexpr const char *kQuitCommand = "[Quit]";

// Topics and commands compare without regard to letter case; a command must
// be the whole text (a trailing NUL from the sender is ignored).
bool IsCommandTopic(const wxString &topic);
bool IsQuitCommand(const wxString &command);

// The socket path of a service, or empty when no safe folder exists.
wxString CommandSocketPath(const wxString &service);

class CommandServer : public wxServer {
public:
    // `onQuit` runs on the main thread, after the answer has been sent.
    explicit CommandServer(std::function<void()> onQuit);
    ~CommandServer() override;

    // Registers the service; false (logged) when it cannot, including when
    // another instance holds it.
    bool Register(const wxString &service);
    bool registered() const { return registered_; }

    wxConnectionBase *OnAcceptConnection(const wxString &topic) override;

private:
    std::function<void()> onQuit_;
    wxString socketPath_;
    bool registered_ = false;
};
