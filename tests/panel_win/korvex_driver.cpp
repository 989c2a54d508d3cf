// Drives the running Korvex panel from outside, as a person would, through
// window messages: finds its dialog, types into fields, clicks buttons,
// switches tabs and list selections, reads texts back and answers message
// boxes. Runs in the panel's wine prefix:
//
//   korvex_driver SCRIPT
//
// SCRIPT is UTF-8, one step per line ("#" starts a comment):
//   window CAPTION          wait for the panel's top-level dialog
//   set ID TEXT             WM_SETTEXT on the control with that id
//   ip ID A.B.C.D           IPM_SETADDRESS on an IP address control
//   click ID                post BM_CLICK, then wait until it was handled
//   select ID INDEX         CB_SETCURSEL and the CBN_SELCHANGE it implies
//   tab ID INDEX            TCM_SETCURFOCUS on a tab control
//   expect ID PATTERN       wait until the control's text matches
//   item ID INDEX PATTERN   a list item's text matches
//   count ID N              a list holds N items
//   enabled|visible|checked ID 0|1
//   box CAPTION PATTERN     a message box with that caption shows a text
//                           matching PATTERN; it is answered with OK
//   nobox                   no message box is open
//   owner none|main         the last box answered had no owner window, or
//                           the panel's dialog
//   focus ID                a click into the control, which takes the focus
//                           (a button is pressed too)
//   key return|escape|tab   the key pressed where the panel's focus is
//   focused ID              the panel's focus is on that control
//   wait MS                 let the panel run MS milliseconds on its own
//   close                   the close box of the panel's dialog; wait until
//                           the dialog is gone
// PATTERN: "*" any text, "?" one character; TEXT and PATTERN: "\r", "\n",
// "\t", "\\" escapes. Every wait gives up after 30 s. Each step prints
// "ok" or "FAIL" with what was seen; the first failure ends the run (exit 1).
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

const DWORD kTimeoutMs = 30000; // generous for a slow machine; never a measure
const int kSyncButton = 1000;   // the main dialog's hidden button

HWND g_root = nullptr;
DWORD g_process = 0;
HWND g_lastBoxOwner = nullptr;

std::wstring Widen(const std::string &s)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

std::string Utf8(const std::wstring &w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr,
                        nullptr);
    return s;
}

void Print(const std::string &line)
{
    std::string out = line + "\n";
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written,
              nullptr);
}

std::string Visible(const std::wstring &text)
{
    std::string s = Utf8(text), out;
    for (char c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::wstring Unescape(const std::wstring &text)
{
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\\' && i + 1 < text.size()) {
            wchar_t c = text[++i];
            out += c == L'r' ? L'\r' : c == L'n' ? L'\n' : c == L't' ? L'\t' : c;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool Match(const wchar_t *pattern, const wchar_t *text)
{
    if (*pattern == L'\0')
        return *text == L'\0';
    if (*pattern == L'*')
        return Match(pattern + 1, text) || (*text && Match(pattern, text + 1));
    if (*text && (*pattern == L'?' || *pattern == *text))
        return Match(pattern + 1, text + 1);
    return false;
}

std::wstring WindowText(HWND hwnd)
{
    DWORD_PTR length = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, kTimeoutMs, &length);
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(&text[0]),
                        SMTO_NORMAL, kTimeoutMs, &copied);
    text.resize(copied);
    return text;
}

struct FindChild {
    int id;
    HWND found;
};

BOOL CALLBACK FindChildProc(HWND hwnd, LPARAM lParam)
{
    FindChild *find = reinterpret_cast<FindChild *>(lParam);
    if (GetDlgCtrlID(hwnd) == find->id) {
        find->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

// The control with this id anywhere below the panel's dialog.
HWND Control(int id)
{
    FindChild find = {id, nullptr};
    EnumChildWindows(g_root, FindChildProc, reinterpret_cast<LPARAM>(&find));
    return find.found;
}

struct FindBox {
    std::wstring caption;
    HWND found;
};

BOOL CALLBACK FindBoxProc(HWND hwnd, LPARAM lParam)
{
    FindBox *find = reinterpret_cast<FindBox *>(lParam);
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    wchar_t cls[32] = {};
    GetClassNameW(hwnd, cls, 32);
    if (hwnd != g_root && process == g_process && IsWindowVisible(hwnd) &&
        std::wstring(cls) == L"#32770" &&
        (find->caption.empty() || WindowText(hwnd) == find->caption)) {
        find->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK ListWindowProc(HWND hwnd, LPARAM lParam)
{
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    if (process == g_process && hwnd != g_root) {
        wchar_t cls[32] = {};
        GetClassNameW(hwnd, cls, 32);
        std::string &list = *reinterpret_cast<std::string *>(lParam);
        list += std::string(list.empty() ? "" : ", ") + Visible(cls) + " \"" +
                Visible(WindowText(hwnd)) + "\"" + (IsWindowVisible(hwnd) ? "" : " (hidden)");
    }
    return TRUE;
}

// The panel's other top-level windows, for a failed step's report.
std::string OtherWindows()
{
    std::string list;
    EnumWindows(ListWindowProc, reinterpret_cast<LPARAM>(&list));
    return list.empty() ? "none" : list;
}

HWND MessageBoxWindow(const std::wstring &caption)
{
    FindBox find = {caption, nullptr};
    EnumWindows(FindBoxProc, reinterpret_cast<LPARAM>(&find));
    return find.found;
}

BOOL CALLBACK BoxTextProc(HWND hwnd, LPARAM lParam)
{
    wchar_t cls[32] = {};
    GetClassNameW(hwnd, cls, 32);
    if (std::wstring(cls) == L"Static" && !(GetWindowLongW(hwnd, GWL_STYLE) & SS_ICON)) {
        std::wstring text = WindowText(hwnd);
        if (!text.empty()) {
            *reinterpret_cast<std::wstring *>(lParam) = text;
            return FALSE;
        }
    }
    return TRUE;
}

std::wstring MessageBoxText(HWND box)
{
    std::wstring text;
    EnumChildWindows(box, BoxTextProc, reinterpret_cast<LPARAM>(&text));
    return text;
}

// The window that has the keyboard focus in the panel's thread.
HWND FocusedWindow()
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(g_root, nullptr), &info))
        return nullptr;
    return info.hwndFocus;
}

template <class Check>
bool WaitFor(Check check)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (check())
            return true;
        if (GetTickCount() - start > kTimeoutMs)
            return false;
        Sleep(20);
    }
}

bool WaitForFocus(HWND control, std::string *seen)
{
    HWND focus = nullptr;
    bool ok = WaitFor([&] { return (focus = FocusedWindow()) == control; });
    *seen = "the focus on " + std::to_string(focus ? GetDlgCtrlID(focus) : 0);
    return ok;
}

// Waits until the panel's thread has handled everything posted before:
// a state change posted to the hidden button comes out of its queue after
// them (also inside the message loop of a message box they opened).
bool Sync()
{
    HWND button = GetDlgItem(g_root, kSyncButton);
    PostMessageW(button, BM_SETSTATE, TRUE, 0);
    bool done = WaitFor([&] {
        DWORD_PTR state = 0;
        SendMessageTimeoutW(button, BM_GETSTATE, 0, 0, SMTO_NORMAL, kTimeoutMs, &state);
        return (state & BST_PUSHED) != 0;
    });
    SendMessageTimeoutW(button, BM_SETSTATE, FALSE, 0, SMTO_NORMAL, kTimeoutMs, nullptr);
    return done;
}

// One step; false with what was seen in *seen when it fails.
bool Run(const std::wstring &command, std::wistringstream &args, std::string *seen)
{
    auto rest = [&] {
        std::wstring text;
        std::getline(args, text);
        if (!text.empty() && text[0] == L' ')
            text.erase(0, 1);
        return Unescape(text);
    };
    if (command == L"window") {
        std::wstring caption = rest();
        bool found = WaitFor([&] {
            g_root = FindWindowW(L"#32770", caption.c_str());
            return g_root && IsWindowVisible(g_root);
        });
        if (found)
            GetWindowThreadProcessId(g_root, &g_process);
        return found;
    }
    if (command == L"nobox") {
        if (!Sync())
            return false;
        HWND box = MessageBoxWindow(L"");
        if (box)
            *seen = "a message box \"" + Visible(WindowText(box)) +
                    "\": " + Visible(MessageBoxText(box));
        return box == nullptr;
    }
    if (command == L"box") {
        std::wstring caption;
        args >> caption;
        std::wstring pattern = rest();
        HWND box = nullptr;
        if (!WaitFor([&] { return (box = MessageBoxWindow(caption)) != nullptr; })) {
            *seen = "no message box; the panel's other windows: " + OtherWindows();
            return false;
        }
        std::wstring text;
        WaitFor([&] { return !(text = MessageBoxText(box)).empty(); });
        g_lastBoxOwner = GetWindow(box, GW_OWNER);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        WaitFor([&] { return !IsWindow(box) || !IsWindowVisible(box); });
        *seen = Visible(text);
        return Match(pattern.c_str(), text.c_str()) && Sync();
    }
    if (command == L"owner") {
        std::wstring expected = rest();
        HWND owner = expected == L"main" ? g_root : nullptr;
        *seen = g_lastBoxOwner == nullptr ? "no owner"
                : g_lastBoxOwner == g_root
                    ? "the panel's dialog"
                    : "another window \"" + Visible(WindowText(g_lastBoxOwner)) + "\"";
        return (expected == L"main" || expected == L"none") && g_lastBoxOwner == owner;
    }
    if (command == L"key") {
        std::wstring name = rest();
        UINT key = name == L"return"   ? VK_RETURN
                   : name == L"escape" ? VK_ESCAPE
                   : name == L"tab"    ? VK_TAB
                                       : 0;
        HWND focus = FocusedWindow();
        if (key == 0 || focus == nullptr) {
            *seen = key == 0 ? "unknown key" : "no focus";
            return false;
        }
        // As the keyboard delivers it: to the focus, through the panel's
        // message loop and so its dialog keyboard handling.
        LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
        PostMessageW(focus, WM_KEYDOWN, key, scan | 1);
        PostMessageW(focus, WM_KEYUP, key, scan | 1 | (1u << 30) | (1u << 31));
        if (Sync())
            return true;
        *seen = IsWindow(g_root) ? "the panel does not answer" : "the panel's dialog is gone";
        return false;
    }
    if (command == L"close") {
        PostMessageW(g_root, WM_SYSCOMMAND, SC_CLOSE, 0);
        bool gone = WaitFor([] { return !IsWindow(g_root); });
        *seen = "the dialog is still there";
        return gone;
    }
    if (command == L"wait") {
        int milliseconds = 0;
        args >> milliseconds;
        Sleep(static_cast<DWORD>(milliseconds));
        return Sync();
    }
    int id = 0;
    args >> id;
    HWND control = Control(id);
    if (!control) {
        *seen = "no control " + std::to_string(id);
        return false;
    }
    if (command == L"set") {
        std::wstring text = rest();
        SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                            SMTO_NORMAL, kTimeoutMs, nullptr);
        return true;
    }
    if (command == L"focus") {
        RECT rect;
        GetClientRect(control, &rect);
        LPARAM at = MAKELPARAM(rect.right / 2, rect.bottom / 2);
        PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(control, WM_LBUTTONUP, 0, at);
        return Sync() && WaitForFocus(control, seen);
    }
    if (command == L"focused")
        return WaitForFocus(control, seen);
    if (command == L"ip") {
        unsigned a = 0, b = 0, c = 0, d = 0;
        wchar_t dot;
        args >> a >> dot >> b >> dot >> c >> dot >> d;
        SendMessageTimeoutW(control, IPM_SETADDRESS, 0, MAKEIPADDRESS(a, b, c, d), SMTO_NORMAL,
                            kTimeoutMs, nullptr);
        return true;
    }
    if (command == L"click") {
        PostMessageW(control, BM_CLICK, 0, 0);
        return Sync();
    }
    if (command == L"select") {
        int index = 0;
        args >> index;
        SendMessageTimeoutW(control, CB_SETCURSEL, index, 0, SMTO_NORMAL, kTimeoutMs, nullptr);
        PostMessageW(GetParent(control), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(control));
        return Sync();
    }
    if (command == L"tab") {
        int index = 0;
        args >> index;
        SendMessageTimeoutW(control, TCM_SETCURFOCUS, index, 0, SMTO_NORMAL, kTimeoutMs, nullptr);
        return Sync();
    }
    if (command == L"expect") {
        std::wstring pattern = rest();
        std::wstring text;
        bool ok =
            WaitFor([&] { return Match(pattern.c_str(), (text = WindowText(control)).c_str()); });
        *seen = Visible(text);
        return ok;
    }
    if (command == L"item") {
        int index = 0;
        args >> index;
        std::wstring pattern = rest();
        wchar_t buffer[256] = {};
        DWORD_PTR length = 0;
        SendMessageTimeoutW(control, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(buffer),
                            SMTO_NORMAL, kTimeoutMs, &length);
        *seen = Visible(buffer);
        return Match(pattern.c_str(), buffer);
    }
    if (command == L"count") {
        int expected = 0;
        args >> expected;
        DWORD_PTR count = 0;
        bool ok = WaitFor([&] {
            SendMessageTimeoutW(control, CB_GETCOUNT, 0, 0, SMTO_NORMAL, kTimeoutMs, &count);
            return static_cast<int>(count) == expected;
        });
        *seen = std::to_string(static_cast<int>(count));
        return ok;
    }
    if (command == L"enabled" || command == L"visible" || command == L"checked") {
        int expected = 0;
        args >> expected;
        int state = 0;
        bool ok = WaitFor([&] {
            if (command == L"enabled")
                state = IsWindowEnabled(control) ? 1 : 0;
            else if (command == L"visible")
                state = IsWindowVisible(control) ? 1 : 0;
            else {
                DWORD_PTR check = 0;
                SendMessageTimeoutW(control, BM_GETCHECK, 0, 0, SMTO_NORMAL, kTimeoutMs, &check);
                state = check == BST_CHECKED ? 1 : 0;
            }
            return state == expected;
        });
        *seen = std::to_string(state);
        return ok;
    }
    *seen = "unknown step";
    return false;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        Print("usage: korvex_driver SCRIPT");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        Print("cannot read the script");
        return 2;
    }
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::wistringstream args(Widen(line));
        std::wstring command;
        args >> command;
        std::string seen;
        bool ok = (command == L"window" || g_root) && Run(command, args, &seen);
        Print((ok ? "ok    " : "FAIL  ") + std::to_string(number) + ": " + line +
              (seen.empty() || ok ? "" : "\n      seen: " + seen));
        if (!ok)
            return 1;
    }
    return 0;
}
