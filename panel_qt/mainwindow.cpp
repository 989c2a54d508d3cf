/*
 * Runs the panel around one connection, described by m_nCommState, m_nCid and a refresh timer that
 * SetCommState keeps in step. Connecting reads the form, opens the link and starts the timer; a
 * tick reads the X bits, then the Y bits, into temporary buffers and recolours the two lamp
 * tables. Output clicks write to the controller without touching the lamps, which catch up at a
 * later tick. The bit counts size both the tables and the reads, and their fields are locked while
 * connected. A failed refresh closes the link, whereas a failed output write is only reported.
 */
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "dialog_motion.h"
#include "leading_number.h"

#include <QMessageBox>
#include <QTimer>

#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace
{

constexpr int kRefreshIntervalMs = 100;
// Table layout, refresh and click handling all map element i to row i / 8, column i % 8 through
// this value.
constexpr int kLampsPerRow = 8;
constexpr long long kMaxBitsCount = 65535; // what one element call can name

// A zeroed buffer of n bytes, or null when there is no memory for it.
std::unique_ptr<unsigned char[]> AllocBits(int n)
{
    return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[size_t(n)]());
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), ui(new Ui::MainWindow),
      m_iconLampOff(QStringLiteral(":/icon/red_light-001.ico")),
      m_iconLampOn(QStringLiteral(":/icon/green_light-001.ico"))
{
    setWindowIcon(QIcon(QStringLiteral(":/icon/master-001.ico")));
    ui->setupUi(this);

    m_pRefreshTimer = nullptr;
    // Needs the ui built first. m_nCommState is still 0, so no timer is touched and only the
    // controls are put in their disconnected state.
    SetCommState(0);

    // Set before the fields are read, because ReadCountField puts these values back when it
    // refuses a field's text.
    m_nInputBitsCount = m_nOutputBitsCount = 16;
    RefreshCtrlInputStateTable();
    RefreshCtrlOutputStateTable();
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
    // The zeroes also terminate the strings: the memcpy calls below copy only the text, and the
    // length checks leave at least one byte over.
    std::memset(config, 0, sizeof *config);

    if (ui->rbtnSerial->isChecked()) {
        const QByteArray device = ui->lEdtSerialPort->text().toLatin1();
        // The test is >= to keep room for the terminating zero: text exactly as long as the field
        // is already refused.
        if (device.size() >= int(sizeof config->device)) {
            ShowTipsInfo(tr("The serial device name is too long: at most %1 characters.")
                             .arg(sizeof config->device - 1));
            return false;
        }
        config->type = COMM_TYPE_RTU;
        std::memcpy(config->device, device.constData(), size_t(device.size()));
        config->baud = LeadingInt32(ui->cbxSerialBaudrate->currentText());
        config->data_bits = uint16_t(LeadingNumber(ui->cbxSerialDatabit->currentText()));
        config->stop_bits = uint16_t(LeadingNumber(ui->cbxSerialStopbit->currentText()));
        const QString parity = ui->cbxSerialParity->currentText();
        config->parity = parity == QLatin1String("even")  ? PARITY_EVEN
                         : parity == QLatin1String("odd") ? PARITY_ODD
                                                          : PARITY_NONE;
    } else if (ui->rbtnEthernet->isChecked()) {
        const QByteArray ip = ui->lEdtEnetIP->text().toLatin1();
        if (ip.size() >= int(sizeof config->ip)) {
            ShowTipsInfo(tr("The IP address is too long: at most %1 characters.")
                             .arg(sizeof config->ip - 1));
            return false;
        }
        const long long port = LeadingNumber(ui->lEdtEnetPort->text());
        // Checked while still a long long; narrowed first, 65537 would turn into port 1.
        if (port < 0 || port > 65535) {
            ShowTipsInfo(tr("The port must be a number from 0 to 65535."));
            return false;
        }
        config->type = COMM_TYPE_TCP;
        std::memcpy(config->ip, ip.constData(), size_t(ip.size()));
        config->port = uint16_t(port);
    }
    // With neither selected the record stays zero, which opening refuses.
    return true;
}

void MainWindow::on_btnConnect_clicked()
{
    if (m_nCommState == 0) {
        _comm_config config;
        if (!GetCommConfigData(&config))
            return;
        const int rc = TQ_OpenComm(config, &m_nCid);
        if (rc != RC_OK) {
            ShowCommFailErrInfo(rc);
            return;
        }
        TQ_CommSetSlave(m_nCid, 1);
    }
    // Also reached when already connected; SetCommState then sees no change and keeps the running
    // timer.
    SetCommState(1);
}

void MainWindow::on_btnDisconnect_clicked()
{
    // Closed before SetCommState, which resets m_nCid to -1 and so loses the id.
    if (m_nCommState != 0 && m_nCid >= 0)
        TQ_CloseComm(m_nCid);
    SetCommState(0);
}

// Moves the state, the timer and the controls together. It neither opens nor closes the link:
// callers open it before passing 1 and close it before passing 0.
void MainWindow::SetCommState(int state)
{
    auto dropTimer = [this] {
        if (!m_pRefreshTimer)
            return;
        m_pRefreshTimer->stop();
        // deleteLater() leaves the timer alive for a while, so its link to TimerRefreshIO is cut
        // as well.
        m_pRefreshTimer->disconnect();
        // This may run inside the timer's own timeout(): let the event loop
        // delete it.
        m_pRefreshTimer->deleteLater();
        m_pRefreshTimer = nullptr;
    };

    if (state != 0) {
        if (state != m_nCommState) {
            dropTimer();
            m_pRefreshTimer = new QTimer(this);
            m_pRefreshTimer->setInterval(kRefreshIntervalMs);
            connect(m_pRefreshTimer, &QTimer::timeout, this, &MainWindow::TimerRefreshIO);
            m_pRefreshTimer->start();
        }
    } else {
        m_nCid = -1;
        if (m_nCommState != 0)
            dropTimer();
    }

    const bool connected = (state != 0);
    ui->btnConnect->setEnabled(!connected);
    ui->btnConnect->setText(connected ? QStringLiteral("connected") : QStringLiteral("connect"));
    ui->btnDisconnect->setEnabled(connected);
    ui->btnSetAllOut->setEnabled(connected);
    ui->btnResetAllOut->setEnabled(connected);
    ui->lEdtInputBitsCount->setEnabled(!connected);
    ui->lEdtOutputBitsCount->setEnabled(!connected);

    // Stored last, because the tests above compare the new state with the old one.
    m_nCommState = state;
}

void MainWindow::CloseCommOnFail(int nErrCode)
{
    // The I/O refresh and the motion dialog both end up here; once one has dropped the connection,
    // a failure from the other is ignored.
    if (m_nCommState == 0)
        return;
    TQ_CloseComm(m_nCid);
    SetCommState(0);
    // Dropped before the message is shown, so a controller that stops
    // answering gives exactly one message.
    ShowCommFailErrInfo(nErrCode);
}

// ---- messages ---------------------------------------------------------------

void MainWindow::ShowCommFailErrInfo(int nErrCode)
{
    ShowTipsInfo(QStringLiteral("Comm FAIL! ErrorCode = ") + QString::number(nErrCode));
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
    if (m_nCommState == 0)
        return;

    if (m_nInputBitsCount > 0) {
        if (auto bits = AllocBits(m_nInputBitsCount)) {
            const int rc = TQ_ReadBits_X(m_nCid, 0, uint16_t(m_nInputBitsCount), bits.get());
            if (rc != RC_OK) {
                CloseCommOnFail(rc);
                // Must leave here: m_nCid is now -1, and the output read below would use it.
                return;
            }
            RefreshInputState(bits.get(), unsigned(m_nInputBitsCount));
        }
    }

    if (m_nOutputBitsCount > 0) {
        if (auto bits = AllocBits(m_nOutputBitsCount)) {
            const int rc = TQ_ReadBits_Y(m_nCid, 0, uint16_t(m_nOutputBitsCount), bits.get());
            if (rc != RC_OK) {
                CloseCommOnFail(rc);
                return;
            }
            RefreshOutputState(bits.get(), unsigned(m_nOutputBitsCount));
        }
    }
}

// ---- lamp tables ------------------------------------------------------------

QTableWidget *MainWindow::Table(int which) const
{
    return which == 0 ? ui->tableInput : ui->tableOutput;
}

void MainWindow::CreateTable(int which, int count)
{
    QTableWidget *table = Table(which);
    const QString prefix = which == 0 ? tr("X") : tr("Y");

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
    table->setColumnCount(kLampsPerRow);
    // Rounds up: 16 lamps take 2 rows, 17 take (17 + 7) / 8 = 3.
    table->setRowCount((count + kLampsPerRow - 1) / kLampsPerRow);

    for (int i = 0; i < count; ++i) {
        // Element numbers are shown in octal: X0..X7, X10..X17, ...
        auto *item = new QTableWidgetItem(m_iconLampOff, prefix + QString::number(i, 8));
        item->setTextAlignment(Qt::AlignCenter);
        table->setItem(i / kLampsPerRow, i % kLampsPerRow, item);
    }
}

void MainWindow::RefreshTable(int which, const unsigned char *data, int count)
{
    QTableWidget *table = Table(which);
    for (int i = 0; i < count; ++i) {
        QTableWidgetItem *item = table->item(i / kLampsPerRow, i % kLampsPerRow);
        if (!item)
            continue;
        const QIcon &lamp = data[i] ? m_iconLampOn : m_iconLampOff;
        // Items hold shared copies of the two lamp icons, so equal cache keys mean the lamp
        // already shows this state and needs no repaint.
        if (item->icon().cacheKey() != lamp.cacheKey())
            item->setIcon(lamp);
    }
}

void MainWindow::RefreshInputState(const unsigned char *data, unsigned int count)
{
    RefreshTable(0, data, int(count));
}

void MainWindow::RefreshOutputState(const unsigned char *data, unsigned int count)
{
    RefreshTable(1, data, int(count));
}

// ---- count fields -----------------------------------------------------------

// Reads a count field. A count above what one element call can name is
// refused: the field gets its previous count back and false is returned.
bool MainWindow::ReadCountField(int which, int *count)
{
    QLineEdit *field = which == 0 ? ui->lEdtInputBitsCount : ui->lEdtOutputBitsCount;
    const int previous = which == 0 ? m_nInputBitsCount : m_nOutputBitsCount;

    const long long value = LeadingNumber(field->text());
    // Only the upper end is refused: 70000 is rejected, while "abc" gives 0 and "-5" stays -5.
    // Counts of 0 or less clear the table and make the refresh skip that side.
    if (value > kMaxBitsCount) {
        // Restored before the message, so the editingFinished that follows
        // a refused Return reads the previous count again.
        field->setText(QString::number(previous));
        ShowTipsInfo(
            tr("The count must not be above %1; it stays %2.").arg(kMaxBitsCount).arg(previous));
        return false;
    }
    *count = value < INT_MIN ? INT_MIN : int(value);
    return true;
}

void MainWindow::RefreshCtrlInputStateTable()
{
    int count = 0;
    if (!ReadCountField(0, &count))
        return;
    m_nInputBitsCount = count;
    CreateTable(0, m_nInputBitsCount);
}

void MainWindow::RefreshCtrlOutputStateTable()
{
    int count = 0;
    if (!ReadCountField(1, &count))
        return;
    m_nOutputBitsCount = count;
    CreateTable(1, m_nOutputBitsCount);
}

void MainWindow::on_lEdtInputBitsCount_editingFinished()
{
    RefreshCtrlInputStateTable();
}

void MainWindow::on_lEdtInputBitsCount_returnPressed()
{
    // Return emits returnPressed and then editingFinished, so the table is built twice; the second
    // pass reads the same text and gives the same result.
    RefreshCtrlInputStateTable();
}

void MainWindow::on_lEdtOutputBitsCount_editingFinished()
{
    RefreshCtrlOutputStateTable();
}

void MainWindow::on_lEdtOutputBitsCount_returnPressed()
{
    RefreshCtrlOutputStateTable();
}

// ---- outputs ----------------------------------------------------------------

void MainWindow::on_tableOutput_cellClicked(int row, int column)
{
    // Row 2, column 3 gives 2 * 8 + 3 = 19, the lamp labelled Y23 in octal.
    const int index = row * kLampsPerRow + column;
    // The last row can have cells without a lamp: with 10 outputs, row 1, column 5 is index 13 and
    // is ignored.
    if (m_nCommState == 0 || index >= m_nOutputBitsCount)
        return;

    uint8_t bit = 0;
    // The value to invert comes from the controller, not from the lamp, which can lag behind it.
    int rc = TQ_ReadBits_Y(m_nCid, uint16_t(index), 1, &bit);
    if (rc == RC_OK) {
        bit = bit ? 0 : 1;
        rc = TQ_WriteBits_Y(m_nCid, uint16_t(index), 1, &bit);
    }
    // The lamp follows at the next refresh.
    if (rc != RC_OK)
        ShowCommFailErrInfo(rc);
}

void MainWindow::SetAllOutputState(int count, bool on)
{
    if (m_nCommState == 0 || count <= 0)
        return;
    auto bits = AllocBits(count);
    if (!bits)
        return;
    std::memset(bits.get(), on ? 1 : 0, size_t(count));
    // One call writes the whole range from Y0. The count fits in 16 bits because ReadCountField
    // refuses anything above 65535.
    const int rc = TQ_WriteBits_Y(m_nCid, 0, uint16_t(count), bits.get());
    if (rc != RC_OK)
        ShowCommFailErrInfo(rc);
}

void MainWindow::on_btnSetAllOut_clicked()
{
    SetAllOutputState(m_nOutputBitsCount, true);
}

void MainWindow::on_btnResetAllOut_clicked()
{
    SetAllOutputState(m_nOutputBitsCount, false);
}

// ---- motion -----------------------------------------------------------------

void MainWindow::on_btnMotionDlg_clicked()
{
    // No pointer is kept, since the dialog deletes itself on close. Each click opens another one,
    // and those still open are children of this window and go with it.
    auto *dialog = new Dialog_Motion(this);
    dialog->show();
}
