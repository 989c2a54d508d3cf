// Thin wrappers over the window handles of dialog controls. A wrapper does
// not own its window; it is attached when the dialog binds its controls.
// Texts are UTF-8.
#ifndef DIALOG_LAYER_CONTROLS_H
#define DIALOG_LAYER_CONTROLS_H

#include <windows.h>

#include <string>

namespace dlg
{

class Window
{
public:
    Window() = default;
    explicit Window(HWND hwnd) : hwnd_(hwnd) {}

    void Attach(HWND hwnd) { hwnd_ = hwnd; }
    HWND hwnd() const { return hwnd_; }

    void SetText(const std::string &text);
    std::string Text() const;
    std::wstring TextW() const;
    void Enable(bool enable);
    void Show(bool show);
    RECT ClientRect() const;
    void Move(const RECT &rect, bool repaint);

protected:
    LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return SendMessageW(hwnd_, message, wParam, lParam);
    }

    HWND hwnd_ = nullptr;
};

// Push button, radio button, check box or group box.
class Button : public Window
{
public:
    void SetCheck(bool checked);
    bool Checked() const;
};

class ComboBox : public Window
{
public:
    void ResetContent();
    int AddString(const std::string &text);
    void SetCurSel(int index);
    int CurSel() const; // -1 with no selection
    std::wstring ItemTextW(int index) const;
};

class Edit : public Window
{
};

class Static : public Window
{
};

class IpAddressCtrl : public Window
{
public:
    void SetAddress(BYTE a, BYTE b, BYTE c, BYTE d);
    // The address as four dotted decimal numbers ("0.0.0.0" when blank).
    std::wstring AddressText() const;
};

class TabCtrl : public Window
{
public:
    void InsertItem(int index, const std::string &text);
    int CurSel() const;
};

} // namespace dlg

#endif
