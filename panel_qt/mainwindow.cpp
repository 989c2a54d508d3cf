#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "comm_fields.h"
#include "dialog_motion.h"
#include "field_text.h"

#include <QMessageBox>
#include <QTimer>

using tqpanel::LampTable;
using tqpanel::LampTables;

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), ui(new Ui::MainWindow),
      m_iconLampOff(QStringLiteral(":/icon/red_light-001.ico")),
      m_iconLampOn(QStringLiteral(":/icon/green_light-001.ico"))
{
    setWindowIcon(QIcon(QStringLiteral(":/icon/master-001.ico")));
    ui->setupUi(this);

    ShowCommState();
    RefreshCtrlStateTable(LampTable::Inputs);
    RefreshCtrlStateTable(LampTable::Outputs);
}

MainWindow::~MainWindow()
{
    delete ui;
}

// ---- connection -------------------------------------------------------------

void MainWindow::SetCommTypeCtrls(int type)
{
    const bool serial = (type == 0);
    ui->lEdtSerialPort->setEnabled(serial);
    ui->cbxSerialBaudrate->setEnabled(serial);
    ui->cbxSerialDatabit->setEnabled(serial);
    ui->cbxSerialStopbit->setEnabled(serial);
    ui->cbxSerialParity->setEnabled(serial);
    ui->lEdtEnetIP->setEnabled(!serial);
    ui->lEdtEnetPort->setEnabled(!serial);
}

void MainWindow::on_rbtnSerial_clicked()
{
    SetCommTypeCtrls(0);
}

void MainWindow::on_rbtnEthernet_clicked()
{
    SetCommTypeCtrls(1);
}

bool MainWindow::GetCommConfigData(_comm_config *config)
{
    if (!config)
        return false;

    tqpanel::CommFields fields;
    fields.link = ui->rbtnSerial->isChecked()     ? tqpanel::LinkChoice::Serial
                  : ui->rbtnEthernet->isChecked() ? tqpanel::LinkChoice::Ethernet
                                                  : tqpanel::LinkChoice::None;
    fields.device = Latin1(ui->lEdtSerialPort->text());
    fields.baud = Latin1(ui->cbxSerialBaudrate->currentText());
    fields.dataBits = Latin1(ui->cbxSerialDatabit->currentText());
    fields.stopBits = Latin1(ui->cbxSerialStopbit->currentText());
    fields.parity = Latin1(ui->cbxSerialParity->currentText());
    fields.ip = Latin1(ui->lEdtEnetIP->text());
    fields.port = Latin1(ui->lEdtEnetPort->text());

    switch (tqpanel::FillCommConfig(fields, config)) {
    case tqpanel::CommFieldsFault::None:
        return true;
    case tqpanel::CommFieldsFault::DeviceTooLong:
        ShowTipsInfo(tr("The serial device name is too long: at most %1 characters.")
                         .arg(tqpanel::kMaxDeviceChars));
        return false;
    case tqpanel::CommFieldsFault::IpTooLong:
        ShowTipsInfo(
            tr("The IP address is too long: at most %1 characters.").arg(tqpanel::kMaxIpChars));
        return false;
    case tqpanel::CommFieldsFault::PortOutOfRange:
        ShowTipsInfo(tr("The port must be a number from 0 to 65535."));
        return false;
    }
    return false;
}

void MainWindow::on_btnConnect_clicked()
{
    if (!m_link.connected()) {
        _comm_config config;
        if (!GetCommConfigData(&config))
            return;
        const int rc = m_link.Open(config);
        if (rc != RC_OK) {
            ShowCommFailErrInfo(rc);
            return;
        }
    }
    ShowCommState();
}

void MainWindow::on_btnDisconnect_clicked()
{
    m_link.Close();
    ShowCommState();
}

void MainWindow::ShowCommState()
{
    const bool connected = m_link.connected();
    if (connected && !m_pRefreshTimer) {
        m_pRefreshTimer = new QTimer(this);
        m_pRefreshTimer->setInterval(tqpanel::kRefreshIntervalMs);
        connect(m_pRefreshTimer, &QTimer::timeout, this, &MainWindow::TimerRefreshIO);
        m_pRefreshTimer->start();
    } else if (!connected && m_pRefreshTimer) {
        m_pRefreshTimer->stop();
        m_pRefreshTimer->disconnect();
        // This may run inside the timer's own timeout(): let the event loop
        // delete it.
        m_pRefreshTimer->deleteLater();
        m_pRefreshTimer = nullptr;
    }

    ui->btnConnect->setEnabled(!connected);
    ui->btnConnect->setText(connected ? QStringLiteral("connected") : QStringLiteral("connect"));
    ui->btnDisconnect->setEnabled(connected);
    ui->btnSetAllOut->setEnabled(connected);
    ui->btnResetAllOut->setEnabled(connected);
    ui->lEdtInputBitsCount->setEnabled(!connected);
    ui->lEdtOutputBitsCount->setEnabled(!connected);
}

void MainWindow::CloseCommOnFail(int nErrCode)
{
    if (!m_link.Close())
        return;
    ShowCommState();
    // Dropped before the message is shown, so a controller that stops
    // answering gives exactly one message.
    ShowCommFailErrInfo(nErrCode);
}

// ---- messages ---------------------------------------------------------------

void MainWindow::ShowCommFailErrInfo(int nErrCode)
{
    ShowTipsInfo(QStringLiteral("Comm FAIL! ErrorCode = ") + QString::number(nErrCode));
}

void MainWindow::ShowCommFailIfAny(int nErrCode)
{
    if (nErrCode != RC_OK)
        ShowCommFailErrInfo(nErrCode);
}

void MainWindow::ShowTipsInfo(const QString &text)
{
    QMessageBox box(QMessageBox::Information, tr("TipsInfo"), text, QMessageBox::Ok, this);
    // exec() runs its own event loop, so timers keep firing while the box is open, and the caller
    // resumes only after it is closed.
    box.exec();
}

// ---- periodic refresh -------------------------------------------------------

void MainWindow::TimerRefreshIO()
{
    const int rc = m_lamps.Refresh(m_link, [this](LampTable table, const uint8_t *bits, int count) {
        RefreshTable(table, bits, count);
    });
    if (rc != RC_OK)
        CloseCommOnFail(rc);
}

// ---- lamp tables ------------------------------------------------------------

QTableWidget *MainWindow::Table(LampTable table) const
{
    return table == LampTable::Inputs ? ui->tableInput : ui->tableOutput;
}

void MainWindow::CreateTable(LampTable which, int count)
{
    QTableWidget *table = Table(which);
    const QString prefix = which == LampTable::Inputs ? tr("X") : tr("Y");

    table->clearContents();
    if (count <= 0)
        return;

    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A click toggles a lamp rather than selecting it, and a selection's
    // highlight would hide the lamp's colour.
    table->setSelectionMode(QAbstractItemView::NoSelection);
    // A lamp and a three-digit label share a 50-pixel column: a smaller
    // lamp, and labels shown whole rather than elided.
    table->setIconSize(QSize(12, 12));
    table->setTextElideMode(Qt::ElideNone);
    table->verticalHeader()->setDefaultSectionSize(32);
    table->horizontalHeader()->setDefaultSectionSize(50);
    table->horizontalHeader()->setVisible(false);
    table->verticalHeader()->setVisible(false);
    table->setColumnCount(LampTables::kLampsPerRow);
    table->setRowCount((count + LampTables::kLampsPerRow - 1) / LampTables::kLampsPerRow);

    for (int i = 0; i < count; ++i) {
        // Element numbers are shown in octal: X0..X7, X10..X17, ...
        auto *item = new QTableWidgetItem(m_iconLampOff, prefix + QString::number(i, 8));
        item->setTextAlignment(Qt::AlignCenter);
        table->setItem(i / LampTables::kLampsPerRow, i % LampTables::kLampsPerRow, item);
    }
}

void MainWindow::RefreshTable(LampTable which, const uint8_t *data, int count)
{
    QTableWidget *table = Table(which);
    for (int i = 0; i < count; ++i) {
        QTableWidgetItem *item =
            table->item(i / LampTables::kLampsPerRow, i % LampTables::kLampsPerRow);
        if (!item)
            continue;
        const QIcon &lamp = data[i] ? m_iconLampOn : m_iconLampOff;
        if (item->icon().cacheKey() != lamp.cacheKey())
            item->setIcon(lamp);
    }
}

// ---- count fields -----------------------------------------------------------

void MainWindow::RefreshCtrlStateTable(LampTable table)
{
    QLineEdit *field =
        table == LampTable::Inputs ? ui->lEdtInputBitsCount : ui->lEdtOutputBitsCount;
    const int previous = m_lamps.count(table);
    if (!m_lamps.SetCount(table, Latin1(field->text()))) {
        // Restored before the message, so the editingFinished that follows
        // a refused Return reads the previous count again.
        field->setText(QString::number(previous));
        ShowTipsInfo(tr("The count must not be above %1; it stays %2.")
                         .arg(LampTables::kMaxCount)
                         .arg(previous));
        return;
    }
    CreateTable(table, m_lamps.count(table));
}

void MainWindow::on_lEdtInputBitsCount_editingFinished()
{
    RefreshCtrlStateTable(LampTable::Inputs);
}

void MainWindow::on_lEdtInputBitsCount_returnPressed()
{
    RefreshCtrlStateTable(LampTable::Inputs);
}

void MainWindow::on_lEdtOutputBitsCount_editingFinished()
{
    RefreshCtrlStateTable(LampTable::Outputs);
}

void MainWindow::on_lEdtOutputBitsCount_returnPressed()
{
    RefreshCtrlStateTable(LampTable::Outputs);
}

// ---- outputs ----------------------------------------------------------------

void MainWindow::on_tableOutput_cellClicked(int row, int column)
{
    // The lamp follows at the next refresh.
    ShowCommFailIfAny(m_lamps.ToggleOutput(m_link, row, column));
}

void MainWindow::on_btnSetAllOut_clicked()
{
    ShowCommFailIfAny(m_lamps.SetAllOutputs(m_link, true));
}

void MainWindow::on_btnResetAllOut_clicked()
{
    ShowCommFailIfAny(m_lamps.SetAllOutputs(m_link, false));
}

// ---- motion -----------------------------------------------------------------

void MainWindow::on_btnMotionDlg_clicked()
{
    // No pointer is kept, since the dialog deletes itself on close. Each click opens another one,
    // and those still open are children of this window and go with it.
    auto *dialog = new Dialog_Motion(this);
    dialog->show();
}
