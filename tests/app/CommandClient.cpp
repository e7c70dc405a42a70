// Sends one command to a running program's command server, as another
// process would:  voxa_command SOCKET TOPIC COMMAND
// Exit status: 0 the command was delivered, 1 it could not be sent, 2 the
// topic (or the connection) was refused. A delivered command gets no answer:
// the program acts on it or logs that it refused it.
#include <cstdio>
#include <wx/init.h>
#include <wx/ipc.h>
#include <wx/log.h>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: voxa_command SOCKET TOPIC COMMAND\n");
        return 64;
    }
    wxInitializer toolkit;
    wxLogNull quiet;
    wxClient client;
    wxConnectionBase *connection =
        client.MakeConnection("localhost", wxString::FromUTF8(argv[1]), wxString::FromUTF8(argv[2]));
    if (!connection)
        return 2;
    const bool accepted = connection->Execute(wxString::FromUTF8(argv[3]));
    connection->Disconnect();
    delete connection;
    return accepted ? 0 : 1;
}
