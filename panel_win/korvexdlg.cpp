/*
 * Gathers the link settings from the controls, opens and closes the link held in g_linkState, and
 * switches between two tab pages. The constructor registers the handlers, DoDataExchange ties the
 * control members to their ids, and OnInitDialog fills the lists before it builds the pages.
 * Connect copies the controls into a CommSettings, FillCommConfig turns that into
 * g_linkState.commConfig, and OpenLink works on the same state. Which controls are enabled then
 * follows from g_linkState.bConnected and the link type. The test button ignores that state and
 * uses a fixed serial configuration of its own.
 */
#include "korvexdlg.h"

#include <commctrl.h>

#include <cstring>

#include "app.h"
#include "comm_settings.h"
#include "dlgsubbasetest.h"
#include "dlgsubmotiontest.h"
#include "errordisplay.h"
#include "link_state.h"
#include "resource.h"
#include "text.h"

using korvex::g_linkState;

CKorvexDlg::CKorvexDlg() : dlg::Dialog(IDD_KORVEX_DIALOG)
{
    // LoadIconW returns a shared icon, so the handle needs no DestroyIcon.
    m_hIcon = LoadIconW(dlg::Instance(), MAKEINTRESOURCEW(IDR_MAINFRAME));
    OnMessage(WM_PAINT, &CKorvexDlg::OnPaint);
    OnMessage(WM_QUERYDRAGICON, &CKorvexDlg::OnQueryDragIcon);
    OnCommand(IDC_BTN_TEST, BN_CLICKED, &CKorvexDlg::OnBnClickedTest);
    OnCommand(IDC_RADIO_SERIAL, BN_CLICKED, &CKorvexDlg::OnBnClickedRadioSerial);
    OnCommand(IDC_RADIO_ETHERNET, BN_CLICKED, &CKorvexDlg::OnBnClickedRadioEthernet);
    OnCommand(IDC_BTN_CONNECT, BN_CLICKED, &CKorvexDlg::OnBnClickedConnect);
    OnCommand(IDC_BTN_DISCONNECT, BN_CLICKED, &CKorvexDlg::OnBnClickedDisconnect);
    OnNotify(IDC_TAB_MAIN, TCN_SELCHANGE, &CKorvexDlg::OnTcnSelchangeTabMain);
}

// Defaulted here, where the page headers are included, because destroying the unique_ptr members
// needs the complete page types.
CKorvexDlg::~CKorvexDlg() = default;

void CKorvexDlg::DoDataExchange(dlg::DataExchange &dx)
{
    dx.Control(IDC_TAB_MAIN, m_tabMain);
    dx.Control(IDC_RADIO_SERIAL, m_radioSerial);
    dx.Control(IDC_RADIO_ETHERNET, m_radioEthernet);
    dx.Control(IDC_BTN_CONNECT, m_btnConnect);
    dx.Control(IDC_BTN_DISCONNECT, m_btnDisconnect);
    dx.Control(IDC_COMBO_PORT, m_comboPort);
    dx.Control(IDC_COMBO_BAUD, m_comboBaud);
    dx.Control(IDC_COMBO_DATA_BITS, m_comboDataBits);
    dx.Control(IDC_COMBO_STOP_BITS, m_comboStopBits);
    dx.Control(IDC_IPADDRESS, m_ipAddress);
    dx.Control(IDC_EDIT_PORT, m_editPort);
    dx.Control(IDC_COMBO_PARITY, m_comboParity);
    dx.Control(IDC_STATIC_PORT, m_staticPort);
}

bool CKorvexDlg::OnInitDialog()
{
    // The base class goes first; the steps below use the dialog window and the control members
    // bound in DoDataExchange.
    dlg::Dialog::OnInitDialog();
    SendMessageW(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    InitCommControls();
    InitTabPages();
    return true;
}

void CKorvexDlg::InitCommControls()
{
    for (const std::string &name : korvex::SerialPortItems())
        m_comboPort.AddString(name);
    m_comboPort.SetCurSel(0);
    for (const char *item : korvex::kBaudItems)
        m_comboBaud.AddString(item);
    m_comboBaud.SetCurSel(korvex::kInitialBaudIndex);
    for (const char *item : korvex::kDataBitsItems)
        m_comboDataBits.AddString(item);
    m_comboDataBits.SetCurSel(korvex::kInitialDataBitsIndex);
    for (const char *item : korvex::kStopBitsItems)
        m_comboStopBits.AddString(item);
    m_comboStopBits.SetCurSel(korvex::kInitialStopBitsIndex);
    for (const char *item : korvex::kParityItems)
        m_comboParity.AddString(item);
    m_comboParity.SetCurSel(korvex::kInitialParityIndex);
    m_ipAddress.SetAddress(192, 168, 0, 8);
    m_editPort.SetText(korvex::kInitialPort);
    // Ethernet is the starting choice, so the five serial lists begin disabled while the address
    // and port can be edited.
    EnableCommControls(korvex::kEthernetLink);
    UpdateConnectButtons();
}

void CKorvexDlg::InitTabPages()
{
    m_tabMain.InsertItem(0, "BaseTest");
    m_tabMain.InsertItem(1, "MotionTest");

    m_pPageBaseTest = std::make_unique<CDlgSubBaseTest>();
    m_pPageBaseTest->Create(m_tabMain.hwnd());
    m_pPageBaseTest->InitPage();
    m_pPageMotionTest = std::make_unique<CDlgSubMotionTest>();
    m_pPageMotionTest->Create(m_tabMain.hwnd());
    m_pPageMotionTest->InitMotionPage();

    RECT rect = m_tabMain.ClientRect();
    // Leaves the top 20 pixels of the client area to the tab labels; both pages share the rest and
    // only one is shown at a time.
    rect.top += 20;
    m_pPageBaseTest->Move(rect, true);
    m_pPageMotionTest->Move(rect, true);
    m_pPageBaseTest->Show(true);
    m_pPageMotionTest->Show(false);
}

// Passing kNoLink matches neither type, which clears both radios and disables all the settings
// fields; Connect uses this once the link is open.
void CKorvexDlg::EnableCommControls(int type)
{
    bool serial = type == korvex::kSerialLink;
    bool ethernet = type == korvex::kEthernetLink;
    m_radioSerial.SetCheck(serial);
    for (dlg::ComboBox *list :
         {&m_comboPort, &m_comboBaud, &m_comboDataBits, &m_comboStopBits, &m_comboParity})
        list->Enable(serial);
    m_radioEthernet.SetCheck(ethernet);
    m_ipAddress.Enable(ethernet);
    m_editPort.Enable(ethernet);
}

// Reads its state from g_linkState, so it has to run after OpenLink or CloseLink. The radios are
// locked while connected, which keeps the link type from being switched under an open link.
void CKorvexDlg::UpdateConnectButtons()
{
    bool connected = g_linkState.bConnected != 0;
    m_btnConnect.SetText(connected ? u8"已连接" : u8"连接");
    m_btnConnect.Enable(!connected);
    m_btnDisconnect.Enable(connected);
    m_radioSerial.Enable(!connected);
    m_radioEthernet.Enable(!connected);
}

void CKorvexDlg::OnBnClickedRadioSerial()
{
    EnableCommControls(korvex::kSerialLink);
}

void CKorvexDlg::OnBnClickedRadioEthernet()
{
    EnableCommControls(korvex::kEthernetLink);
}

void CKorvexDlg::OnBnClickedConnect()
{
    korvex::CommSettings settings;
    if (m_radioSerial.Checked())
        settings.checkedLink = korvex::kSerialLink;
    else if (m_radioEthernet.Checked())
        settings.checkedLink = korvex::kEthernetLink;
    settings.portName = dlg::Ansi(m_comboPort.TextW());
    settings.baudIndex = m_comboBaud.CurSel();
    settings.dataBitsIndex = m_comboDataBits.CurSel();
    settings.stopBitsIndex = m_comboStopBits.CurSel();
    settings.parityIndex = m_comboParity.CurSel();
    settings.address = dlg::Ansi(m_ipAddress.AddressText());
    settings.portText = dlg::Ansi(m_editPort.TextW());
    // Writes straight into the shared state that OpenLink receives. A refused port leaves the
    // stored configuration as it was, and the link is not opened.
    std::string refused = korvex::FillCommConfig(settings, g_linkState.commConfig);
    if (!refused.empty()) {
        ShowMessage(refused, dlg::ApplicationName(), MB_OK);
        return;
    }

    int result = korvex::OpenLink(g_linkState);
    // On failure the buttons and fields stay as they were, so the user can correct the settings
    // and press Connect again.
    if (result != RC_OK) {
        ShowErrorCode(result);
        return;
    }
    UpdateConnectButtons();
    EnableCommControls(korvex::kNoLink);
    m_pPageMotionTest->LoadAxisCount();
}

void CKorvexDlg::OnBnClickedDisconnect()
{
    korvex::CloseLink(g_linkState);
    UpdateConnectButtons();
    // Connecting cleared both radios, so the choice is restored from the stored type. Type 0
    // equals kNoLink and would disable all the fields, hence the test.
    if (g_linkState.commConfig.type != 0)
        EnableCommControls(g_linkState.commConfig.type);
    m_pPageMotionTest->OnDisconnected();
}

LRESULT CKorvexDlg::OnTcnSelchangeTabMain(NMHDR *)
{
    // Tab 0 is the element page. Both pages exist from InitTabPages on, so a switch changes only
    // their visibility.
    bool motion = m_tabMain.CurSel() != 0;
    m_pPageBaseTest->Show(!motion);
    m_pPageMotionTest->Show(motion);
    return 0;
}

void CKorvexDlg::OnBnClickedTest()
{
    _comm_config config;
    // Zeroes the fields that are not set below, such as the network ones.
    std::memset(&config, 0, sizeof(config));
    config.type = COMM_TYPE_RTU;
    std::strcpy(config.device, "COM4");
    config.baud = 115200;
    config.data_bits = 8;
    config.stop_bits = 1;
    config.parity = PARITY_NONE;
    int id = 0;
    int result = TQ_OpenComm(config, &id);
    std::string text = "ret:" + std::to_string(result);
    if (result == RC_OK) {
        TQ_CommSetSlave(id, 1);
        // Room for 20 words, of which the read asks for 10, starting at D0.
        uint16_t buffer[20] = {};
        result = TQ_ReadWord_D(id, 0, 10, buffer);
        // Replaces the open result, so the box shows the read's code if the port opened and the
        // open's code otherwise.
        text = "ret:" + std::to_string(result);
        TQ_CloseComm(id);
    }
    ShowMessage(text, dlg::ApplicationName(), MB_OK);
}

// Draws the icon by hand only while the window is minimised. Otherwise it returns false before
// BeginPaint, leaving the update region untouched and result unset.
bool CKorvexDlg::OnPaint(WPARAM, LPARAM, LRESULT &result)
{
    if (!IsIconic(hwnd()))
        return false;
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd(), &paint);
    SendMessageW(hwnd(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    int cxIcon = GetSystemMetrics(SM_CXICON);
    int cyIcon = GetSystemMetrics(SM_CYICON);
    RECT rect;
    GetClientRect(hwnd(), &rect);
    // Centres the icon, rounding an odd remainder up: a 48 pixel client width and a 32 pixel icon
    // give (48 - 32 + 1) / 2 = 8.
    DrawIcon(dc, (rect.right - rect.left - cxIcon + 1) / 2,
             (rect.bottom - rect.top - cyIcon + 1) / 2, m_hIcon);
    EndPaint(hwnd(), &paint);
    result = 0;
    return true;
}

bool CKorvexDlg::OnQueryDragIcon(WPARAM, LPARAM, LRESULT &result)
{
    result = reinterpret_cast<LRESULT>(m_hIcon);
    return true;
}
