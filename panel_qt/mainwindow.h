#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QIcon>
#include <QMainWindow>

#include "TQ_PlcLink.h"
#include "lamp_tables.h"
#include "panel_link.h"

QT_BEGIN_NAMESPACE
namespace Ui
{
class MainWindow;
}
class QTableWidget;
class QTimer;
QT_END_NAMESPACE

// The panel's main window: opens and closes one connection, shows the first
// X inputs and Y outputs as lamps refreshed every 100 ms, toggles and
// switches the outputs, and opens the motion dialog.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The connection the motion dialog works on.
    const tqpanel::PanelLink &Link() const { return m_link; }
    int GetCommState() const { return m_link.connected() ? 1 : 0; }
    int GetCid() const { return m_link.cid(); }

    // Fills the record from the connection fields. Refuses (with a message,
    // returning false) a port outside 0..65535, a device name longer than 31
    // characters or an address longer than 15.
    bool GetCommConfigData(_comm_config *config);

    // Shows a failed call's result code.
    void ShowCommFailErrInfo(int nErrCode);

    // Ends the connection after a failed read: close it, back to not
    // connected, then show the code once.
    void CloseCommOnFail(int nErrCode);

protected:
    // Every message of the window passes here; the default is an
    // information box owned by the window, titled "TipsInfo", with one OK
    // button. Tests override it to record the texts instead.
    virtual void ShowTipsInfo(const QString &text);

private slots:
    void on_btnConnect_clicked();
    void on_btnDisconnect_clicked();
    void on_rbtnSerial_clicked();
    void on_rbtnEthernet_clicked();
    void on_btnSetAllOut_clicked();
    void on_btnResetAllOut_clicked();
    void on_tableOutput_cellClicked(int row, int column);
    void on_btnMotionDlg_clicked();
    void on_lEdtInputBitsCount_editingFinished();
    void on_lEdtInputBitsCount_returnPressed();
    void on_lEdtOutputBitsCount_editingFinished();
    void on_lEdtOutputBitsCount_returnPressed();

    void TimerRefreshIO();

private:
    void SetCommTypeCtrls(int type);
    // Shows the link's state: the buttons and count fields, and the refresh
    // timer, running while connected.
    void ShowCommState();
    QTableWidget *Table(tqpanel::LampTable table) const;
    void CreateTable(tqpanel::LampTable table, int count);
    void RefreshTable(tqpanel::LampTable table, const uint8_t *data, int count);
    // Takes a count field's number as its table's count and rebuilds the
    // table; a refused number is put back and said.
    void RefreshCtrlStateTable(tqpanel::LampTable table);
    // Shows a command's code unless it is RC_OK.
    void ShowCommFailIfAny(int nErrCode);

    Ui::MainWindow *ui;
    tqpanel::PanelLink m_link;
    tqpanel::LampTables m_lamps;
    QTimer *m_pRefreshTimer = nullptr;
    QIcon m_iconLampOff;
    QIcon m_iconLampOn;
};

#endif // MAINWINDOW_H
