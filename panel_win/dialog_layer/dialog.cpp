/*
 * Runs dialogs from resources and routes their messages to the registered handlers. DoModal and
 * Create pass the object as the creation parameter; DialogProc stores it in the window at
 * WM_INITDIALOG and hands later messages to Dispatch. Both links are cleared at WM_NCDESTROY, so
 * window and object no longer refer to each other once the window is gone.
 */
#include "dialog.h"

#include <cwchar>

#include "app.h"
#include "text.h"

namespace dlg
{

Dialog::~Dialog()
{
    // A modal window is already destroyed when DoModal returns. A child's handle is null if its
    // parent destroyed it first, which prevents a second destroy.
    if (hwnd_ && !modal_)
        DestroyWindow(hwnd_);
}

INT_PTR Dialog::DoModal(HWND owner)
{
    // Set before the call because the dialog's messages, and so OnOK and OnCancel, run inside it.
    modal_ = true;
    return DialogBoxParamW(Instance(), MAKEINTRESOURCEW(resourceId_), owner, &Dialog::DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

bool Dialog::Create(HWND parent)
{
    modal_ = false;
    return CreateDialogParamW(Instance(), MAKEINTRESOURCEW(resourceId_), parent,
                              &Dialog::DialogProc, reinterpret_cast<LPARAM>(this)) != nullptr;
}

void Dialog::Move(const RECT &rect, bool repaint)
{
    MoveWindow(hwnd_, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
               repaint ? TRUE : FALSE);
}

void Dialog::EndDialog(INT_PTR result)
{
    ::EndDialog(hwnd_, result);
}

void Dialog::SetTimer(UINT_PTR id, UINT milliseconds)
{
    ::SetTimer(hwnd_, id, milliseconds, nullptr);
}

void Dialog::KillTimer(UINT_PTR id)
{
    ::KillTimer(hwnd_, id);
}

int Dialog::ShowMessage(const std::string &text, const std::string &caption, UINT type)
{
    return dlg::ShowMessage(hwnd_, text, caption, type);
}

// An override that uses the control wrappers must call this first, since they have no handles
// until the exchange has run.
bool Dialog::OnInitDialog()
{
    DataExchange dx(hwnd_);
    DoDataExchange(dx);
    return true;
}

void Dialog::OnOK()
{
    if (modal_)
        EndDialog(IDOK);
}

void Dialog::OnCancel()
{
    if (modal_)
        EndDialog(IDCANCEL);
}

INT_PTR CALLBACK Dialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Dialog *self;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<Dialog *>(lParam);
        // The handle must be stored before OnInitDialog, which looks up the controls through it.
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
        return self->OnInitDialog() ? TRUE : FALSE;
    }
    self = reinterpret_cast<Dialog *>(GetWindowLongPtrW(hwnd, DWLP_USER));
    // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no object is stored yet.
    if (!self)
        return FALSE;
    INT_PTR handled = self->Dispatch(message, wParam, lParam);
    // Done after Dispatch, so that a handler for this last message can still use hwnd_.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        self->hwnd_ = nullptr;
    }
    return handled;
}

// Messages whose result a dialog procedure returns itself instead of
// storing it in DWLP_MSGRESULT.
INT_PTR Dialog::Result(UINT message, LRESULT result)
{
    switch (message) {
    case WM_QUERYDRAGICON:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
        return static_cast<INT_PTR>(result);
    default:
        // Stored just before returning TRUE, because messages handled in between could overwrite
        // the slot.
        SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, result);
        return TRUE;
    }
}

namespace
{

bool IsDialogWindow(HWND hwnd)
{
    wchar_t name[16] = {};
    // A longer class name is truncated to 15 characters and still cannot match.
    GetClassNameW(hwnd, name, 16);
    return std::wcscmp(name, L"#32770") == 0;
}

} // namespace

// The keyboard's dialog handling sends its commands to the outermost
// dialog: a focused button's click, and Return and Escape as IDOK and
// IDCANCEL. A click belongs to the dialog whose control sent it, and IDOK
// and IDCANCEL to the one that holds the focus: a nested dialog's own.
HWND Dialog::CommandTarget(WPARAM wParam, LPARAM lParam) const
{
    int id = LOWORD(wParam);
    HWND from = id == IDOK || id == IDCANCEL ? GetFocus() : reinterpret_cast<HWND>(lParam);
    for (HWND w = from; w != nullptr; w = GetParent(w)) {
        if (w == hwnd_)
            return hwnd_;
        // The walk stops at the nearest dialog. With the focus in a child page's edit field,
        // Escape climbs from the edit to the page, and the page gets IDCANCEL; the default
        // OnCancel there does nothing, so the outer dialog stays open.
        if (IsDialogWindow(w))
            return IsChild(hwnd_, w) ? w : hwnd_;
    }
    return hwnd_;
}

INT_PTR Dialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CLOSE: // the close box
        // Handled ahead of the message map, so an OnMessage entry for WM_CLOSE is not reached.
        OnCancel();
        return TRUE;
    case WM_COMMAND: {
        HWND target = CommandTarget(wParam, lParam);
        if (target != hwnd_) {
            // The target finds itself in its own CommandTarget, so the command is not forwarded
            // again.
            SendMessageW(target, WM_COMMAND, wParam, lParam);
            return TRUE;
        }
        int id = LOWORD(wParam);
        WORD code = HIWORD(wParam);
        // The first entry matching both id and code wins, and an entry for IDOK or IDCANCEL takes
        // precedence over OnOK or OnCancel.
        for (const CommandEntry &entry : commands_) {
            if (entry.id == id && entry.code == code) {
                entry.handler();
                return TRUE;
            }
        }
        if (code == BN_CLICKED && id == IDOK) {
            OnOK();
            return TRUE;
        }
        if (code == BN_CLICKED && id == IDCANCEL) {
            OnCancel();
            return TRUE;
        }
        return FALSE;
    }
    case WM_NOTIFY: {
        NMHDR *header = reinterpret_cast<NMHDR *>(lParam);
        for (const NotifyEntry &entry : notifications_) {
            if (static_cast<UINT_PTR>(entry.id) == header->idFrom && entry.code == header->code)
                return Result(message, entry.handler(header));
        }
        return FALSE;
    }
    case WM_TIMER:
        OnTimer(static_cast<UINT_PTR>(wParam));
        break; // on to the default handling
    default:
        break;
    }
    // A handler that returns false passes the message to the next entry with the same number.
    for (const MessageEntry &entry : messages_) {
        if (entry.message == message) {
            LRESULT result = 0;
            if (entry.handler(wParam, lParam, result))
                return Result(message, result);
        }
    }
    return FALSE;
}

} // namespace dlg
