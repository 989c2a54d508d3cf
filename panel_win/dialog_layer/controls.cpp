/*
 * Forwards each wrapper call to the attached window as a Win32 function or control message. Text
 * is widened on the way in and read back as UTF-16, which Text then converts to UTF-8. Values are
 * not cached, so a read reflects the control's present state, and a handle must be attached first.
 */
#include "controls.h"

#include <commctrl.h>

#include "text.h"

namespace dlg
{

void Window::SetText(const std::string &text)
{
    SetWindowTextW(hwnd_, Widen(text).c_str());
}

std::wstring Window::TextW() const
{
    // The length excludes the terminator but the copy's size includes it, hence the extra element:
    // "abc" needs 4 and is cut back to the 3 copied.
    int length = GetWindowTextLengthW(hwnd_);
    std::wstring text(length + 1, L'\0');
    int copied = GetWindowTextW(hwnd_, &text[0], length + 1);
    text.resize(copied > 0 ? copied : 0);
    return text;
}

std::string Window::Text() const
{
    return Utf8(TextW());
}

void Window::Enable(bool enable)
{
    EnableWindow(hwnd_, enable ? TRUE : FALSE);
}

void Window::Show(bool show)
{
    ShowWindow(hwnd_, show ? SW_SHOW : SW_HIDE);
}

RECT Window::ClientRect() const
{
    RECT rect = {0, 0, 0, 0};
    GetClientRect(hwnd_, &rect);
    return rect;
}

void Window::Move(const RECT &rect, bool repaint)
{
    MoveWindow(hwnd_, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
               repaint ? TRUE : FALSE);
}

void Button::SetCheck(bool checked)
{
    Send(BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED);
}

bool Button::Checked() const
{
    // An indeterminate three-state box counts as not checked.
    return Send(BM_GETCHECK) == BST_CHECKED;
}

void ComboBox::ResetContent()
{
    Send(CB_RESETCONTENT);
}

int ComboBox::AddString(const std::string &text)
{
    std::wstring wide = Widen(text);
    return static_cast<int>(Send(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str())));
}

void ComboBox::SetCurSel(int index)
{
    // An index of -1 clears the selection. The message raises no CBN_SELCHANGE, so callers must
    // refresh dependent fields themselves.
    Send(CB_SETCURSEL, static_cast<WPARAM>(index));
}

int ComboBox::CurSel() const
{
    LRESULT index = Send(CB_GETCURSEL);
    return index == CB_ERR ? -1 : static_cast<int>(index);
}

std::wstring ComboBox::ItemTextW(int index) const
{
    // CB_GETLBTEXT takes no buffer size, so the buffer must be measured beforehand.
    LRESULT length = Send(CB_GETLBTEXTLEN, static_cast<WPARAM>(index));
    if (length == CB_ERR)
        return std::wstring();
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    LRESULT copied =
        Send(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&text[0]));
    text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
    return text;
}

void IpAddressCtrl::SetAddress(BYTE a, BYTE b, BYTE c, BYTE d)
{
    Send(IPM_SETADDRESS, 0, MAKEIPADDRESS(a, b, c, d));
}

std::wstring IpAddressCtrl::AddressText() const
{
    DWORD address = 0;
    Send(IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
    return std::to_wstring(FIRST_IPADDRESS(address)) + L"." +
           std::to_wstring(SECOND_IPADDRESS(address)) + L"." +
           std::to_wstring(THIRD_IPADDRESS(address)) + L"." +
           std::to_wstring(FOURTH_IPADDRESS(address));
}

void TabCtrl::InsertItem(int index, const std::string &text)
{
    std::wstring wide = Widen(text);
    // pszText is not const, so the item points into a writable copy that lives until the
    // synchronous send returns.
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = &wide[0];
    Send(TCM_INSERTITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
}

int TabCtrl::CurSel() const
{
    return static_cast<int>(Send(TCM_GETCURSEL));
}

} // namespace dlg
