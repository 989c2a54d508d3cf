// A dialog from a dialog resource, run modally or created as a child, with
// a message map that routes commands by control id and notification code,
// notifications (WM_NOTIFY) by control id and code, and other messages by
// message number to member functions of the derived dialog. A child dialog
// that is a control parent (WS_EX_CONTROLPARENT, inside windows that are
// too) nests in its parent dialog: the keyboard moves through it, and its
// commands reach it, as through and to the parent's own controls.
#ifndef DIALOG_LAYER_DIALOG_H
#define DIALOG_LAYER_DIALOG_H

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "controls.h"

namespace dlg
{

// Binds control wrappers to the dialog's controls by id.
class DataExchange
{
public:
    explicit DataExchange(HWND dialog) : dialog_(dialog) {}
    void Control(int id, Window &control) { control.Attach(GetDlgItem(dialog_, id)); }

private:
    HWND dialog_;
};

class Dialog
{
public:
    explicit Dialog(UINT resourceId) : resourceId_(resourceId) {}
    virtual ~Dialog();
    Dialog(const Dialog &) = delete;
    Dialog &operator=(const Dialog &) = delete;

    // Runs the dialog modally; returns the value given to EndDialog, or -1
    // when the dialog could not be created.
    INT_PTR DoModal(HWND owner = nullptr);
    // Creates the dialog as a child window of parent; false on failure.
    bool Create(HWND parent);

    HWND hwnd() const { return hwnd_; }
    Window Item(int id) const { return Window(GetDlgItem(hwnd_, id)); }
    void Show(bool show) { ShowWindow(hwnd_, show ? SW_SHOW : SW_HIDE); }
    void Move(const RECT &rect, bool repaint);
    void EndDialog(INT_PTR result);

    void SetTimer(UINT_PTR id, UINT milliseconds);
    void KillTimer(UINT_PTR id);

    // A message box owned by this dialog.
    int ShowMessage(const std::string &text, const std::string &caption, UINT type = MB_OK);

protected:
    // Binds the controls (DoDataExchange); return true to let the system
    // set the focus.
    virtual bool OnInitDialog();
    virtual void DoDataExchange(DataExchange &) {}
    // IDOK and IDCANCEL (also Return and Escape while the focus is in this
    // dialog, the close box): a modal dialog ends, a child dialog stays.
    virtual void OnOK();
    virtual void OnCancel();
    virtual void OnTimer(UINT_PTR) {}

    // Message map entries, added by the derived dialog's constructor.
    template <class D>
    void OnCommand(int id, WORD code, void (D::*handler)())
    {
        D *self = static_cast<D *>(this);
        commands_.push_back({id, code, [self, handler]() { (self->*handler)(); }});
    }
    template <class D>
    void OnNotify(int id, UINT code, LRESULT (D::*handler)(NMHDR *))
    {
        D *self = static_cast<D *>(this);
        notifications_.push_back(
            {id, code, [self, handler](NMHDR *n) { return (self->*handler)(n); }});
    }
    // handler returns true when it handled the message, with its result.
    template <class D>
    void OnMessage(UINT message, bool (D::*handler)(WPARAM, LPARAM, LRESULT &))
    {
        D *self = static_cast<D *>(this);
        messages_.push_back({message, [self, handler](WPARAM w, LPARAM l, LRESULT &r) {
                                 return (self->*handler)(w, l, r);
                             }});
    }

private:
    struct CommandEntry {
        int id;
        WORD code;
        std::function<void()> handler;
    };
    struct NotifyEntry {
        int id;
        UINT code;
        std::function<LRESULT(NMHDR *)> handler;
    };
    struct MessageEntry {
        UINT message;
        std::function<bool(WPARAM, LPARAM, LRESULT &)> handler;
    };

    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    HWND CommandTarget(WPARAM wParam, LPARAM lParam) const;
    INT_PTR Result(UINT message, LRESULT result);

    UINT resourceId_;
    HWND hwnd_ = nullptr;
    bool modal_ = false;
    std::vector<CommandEntry> commands_;
    std::vector<NotifyEntry> notifications_;
    std::vector<MessageEntry> messages_;
};

} // namespace dlg

#endif
