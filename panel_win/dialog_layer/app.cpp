/*
 * Wraps Win32 process services for callers that hold UTF-8 text, converting at the boundary with
 * Widen and Utf8. Only SocketsSession keeps state: its destructor undoes a Startup that succeeded.
 * winsock2.h has to come before windows.h, which can otherwise pull in the older, conflicting
 * winsock.h.
 */
#include <winsock2.h>

#include "app.h"

#include <commctrl.h>

#include "text.h"

namespace dlg
{

HINSTANCE Instance()
{
    return GetModuleHandleW(nullptr);
}

bool InitCommonControls(DWORD classes)
{
    INITCOMMONCONTROLSEX init = {sizeof(init), classes};
    return InitCommonControlsEx(&init) != FALSE;
}

SocketsSession::~SocketsSession()
{
    if (started_)
        WSACleanup();
}

bool SocketsSession::Startup()
{
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    return started_;
}

std::string LoadResourceString(UINT id)
{
    const wchar_t *text = nullptr;
    // With a size of 0, LoadStringW hands back a pointer into the resource itself; that text need
    // not be zero-terminated, so the returned length bounds it.
    int length = LoadStringW(Instance(), id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || !text)
        return std::string();
    return Utf8(std::wstring(text, static_cast<size_t>(length)));
}

std::string ApplicationName()
{
    wchar_t path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path, length);
    size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        name.erase(0, slash + 1);
    // Only the last dot counts: panel.v2.exe becomes panel.v2.
    size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos)
        name.erase(dot);
    return Utf8(name);
}

int ShowMessage(HWND owner, const std::string &text, const std::string &caption, UINT type)
{
    return MessageBoxW(owner, Widen(text).c_str(), Widen(caption).c_str(), type);
}

void DebugTrace(const std::string &text)
{
    OutputDebugStringW(Widen(text).c_str());
}

} // namespace dlg
