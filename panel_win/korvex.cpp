#include "korvex.h"

#include <windows.h>
#include <commctrl.h>

#include "app.h"
#include "korvexdlg.h"
#include "resource.h"

CKorvexApp theApp;

namespace
{
// Restart-manager support: restart only, no data recovery.
const DWORD kRestartManagerSupportRestart = 1;
} // namespace

CKorvexApp::CKorvexApp() : m_dwRestartManagerSupportFlags(kRestartManagerSupportRestart) {}

int CKorvexApp::InitInstance()
{
    // The Windows 95 classes hold the tab control; the IP address control
    // is one of the internet classes.
    dlg::InitCommonControls(ICC_WIN95_CLASSES | ICC_INTERNET_CLASSES);

    if (m_dwRestartManagerSupportFlags & kRestartManagerSupportRestart)
        RegisterApplicationRestart(nullptr, 0);

    dlg::SocketsSession sockets;
    if (!sockets.Startup()) {
        dlg::ShowMessage(nullptr, dlg::LoadResourceString(IDP_SOCKETS_INIT_FAILED),
                         dlg::ApplicationName(), MB_OK);
        return FALSE;
    }

    CKorvexDlg dialog;
    INT_PTR response = dialog.DoModal();
    if (response == -1) {
        dlg::DebugTrace(u8"警告: 对话框创建失败，应用程序将意外终止。\n");
        dlg::DebugTrace(u8"警告: 如果您在对话框上使用 MFC 控件，则无法 #define "
                        u8"_AFX_NO_MFC_CONTROLS_IN_DIALOGS。\n");
    }
    return FALSE;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    theApp.InitInstance();
    return 0;
}
