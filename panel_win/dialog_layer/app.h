// Process-wide services of a dialog program: the module instance, the
// common controls, Windows Sockets, string resources, the application name
// and message boxes.
#ifndef DIALOG_LAYER_APP_H
#define DIALOG_LAYER_APP_H

#include <windows.h>

#include <string>

namespace dlg
{

HINSTANCE Instance();

// Registers the common-control classes (ICC_* flags); false on failure.
bool InitCommonControls(DWORD classes);

// Windows Sockets 2.2 for the life of the object.
class SocketsSession
{
public:
    SocketsSession() = default;
    ~SocketsSession();
    SocketsSession(const SocketsSession &) = delete;
    SocketsSession &operator=(const SocketsSession &) = delete;
    bool Startup();

private:
    bool started_ = false;
};

// A string resource of the module, as UTF-8; empty when it is missing.
std::string LoadResourceString(UINT id);

// The executable's base name without its extension ("Korvex").
std::string ApplicationName();

// MessageBoxW with UTF-8 texts; owner may be null.
int ShowMessage(HWND owner, const std::string &text, const std::string &caption, UINT type);

// A line for the debugger (OutputDebugString).
void DebugTrace(const std::string &text);

} // namespace dlg

#endif
