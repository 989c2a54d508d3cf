// The main dialog: connection settings, Connect and Disconnect, and the tab
// control hosting the element and motion pages.
#ifndef KORVEX_KORVEXDLG_H
#define KORVEX_KORVEXDLG_H

#include <memory>

#include "dialog.h"

// Forward declarations are enough for the unique_ptr members, provided the destructor is defined
// where both classes are complete.
class CDlgSubBaseTest;
class CDlgSubMotionTest;

class CKorvexDlg : public dlg::Dialog
{
public:
    CKorvexDlg();
    ~CKorvexDlg() override;

protected:
    void DoDataExchange(dlg::DataExchange &dx) override;
    bool OnInitDialog() override;

private:
    void InitCommControls();
    void InitTabPages();
    // Takes a LinkChoice value: the fields of that type are enabled and the others disabled.
    void EnableCommControls(int type);
    void UpdateConnectButtons();
    void FillCommConfig();

    // Message handlers return true once they have set result, and false when they leave the
    // message alone.
    bool OnPaint(WPARAM, LPARAM, LRESULT &result);
    bool OnQueryDragIcon(WPARAM, LPARAM, LRESULT &result);
    void OnBnClickedTest();
    void OnBnClickedRadioSerial();
    void OnBnClickedRadioEthernet();
    void OnBnClickedConnect();
    void OnBnClickedDisconnect();
    LRESULT OnTcnSelchangeTabMain(NMHDR *);

    HICON m_hIcon;
    dlg::TabCtrl m_tabMain;
    dlg::Button m_radioSerial, m_radioEthernet, m_btnConnect, m_btnDisconnect;
    dlg::ComboBox m_comboPort, m_comboBaud, m_comboDataBits, m_comboStopBits, m_comboParity;
    dlg::IpAddressCtrl m_ipAddress;
    dlg::Static m_staticPort;
    dlg::Edit m_editPort;
    // Both pages are created in InitTabPages; handlers that use them rely on it having run.
    std::unique_ptr<CDlgSubBaseTest> m_pPageBaseTest;
    std::unique_ptr<CDlgSubMotionTest> m_pPageMotionTest;
};

#endif
