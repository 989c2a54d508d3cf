// The main window against a live simulator on 127.0.0.1.
#include <QComboBox>
#include <QIcon>
#include <QImageReader>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>

#include <cstring>

#include "panel_test_support.h"

using namespace paneltest;
using tqtest::Simulator;

namespace
{

// Per element of a table, '1' for a green lamp, '0' for a red one, '?' for
// a missing item or another image.
QString Lamps(const QTableWidget *table, int count)
{
    // Both reference images go through the same icon-to-16-pixel path as the table items below, so
    // a plain pixel comparison decides. They are built on the first call, when the application
    // object that QPixmap needs already exists.
    static const QImage on =
        QIcon(QStringLiteral(":/icon/green_light-001.ico")).pixmap(16).toImage();
    static const QImage off =
        QIcon(QStringLiteral(":/icon/red_light-001.ico")).pixmap(16).toImage();
    QString lamps;
    for (int i = 0; i < count; ++i) {
        // Eight elements to a row: element 19 is row 2, column 3. item() gives null for an empty
        // cell or one outside the table. The null image that follows from it matches neither lamp
        // as long as both icons load, which icons() checks.
        const QTableWidgetItem *item = table->item(i / 8, i % 8);
        const QImage image = item ? item->icon().pixmap(16).toImage() : QImage();
        lamps += image == on    ? QLatin1Char('1')
                 : image == off ? QLatin1Char('0')
                                : QLatin1Char('?');
    }
    return lamps;
}

// The texts of all items, row by row; empty cells are left out.
QStringList Labels(const QTableWidget *table)
{
    // Only existing items count, so comparing the result with a full expected list also catches
    // leftover items after the table has shrunk.
    QStringList labels;
    for (int r = 0; r < table->rowCount(); ++r)
        for (int c = 0; c < table->columnCount(); ++c)
            if (const QTableWidgetItem *item = table->item(r, c))
                labels << item->text();
    return labels;
}

QStringList Split(const char *words)
{
    return QString::fromLatin1(words).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The lamp labels of elements 0..count-1 written in octal.
QStringList OctalLabels(const char *prefix, int count)
{
    QStringList labels;
    // Base 8 skips the digits 8 and 9: element 7 is "7", element 8 is "10", element 19 is "23".
    for (int i = 0; i < count; ++i)
        labels << QLatin1String(prefix) + QString::number(i, 8);
    return labels;
}

void ClickCell(QTableWidget *table, int row, int column)
{
    // The rectangle comes from the model index, not from an item, so cells without an item can be
    // clicked too; toggleOneOutput() needs that. It is in viewport coordinates, which is why the
    // click goes to the viewport and not to the table itself.
    const QRect cell = table->visualRect(table->model()->index(row, column));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
}

// Types a count and presses Return, as a user does.
void EnterCount(QLineEdit *field, const QString &text)
{
    // Selecting everything first makes the typed text replace the old count; otherwise "20" would
    // be added to the "16" already there. Return matters as well: setting the text from code would
    // send neither returnPressed nor editingFinished.
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

} // namespace

// Each test row gets its own simulator and its own window, built in init() and torn down in
// cleanup(), so no connection, count or message carries over to the next row. The slots ending in
// _data supply the rows for the test of the same name. Most tests drive the widgets by object name
// and then check three sides: the window's state, the requests that reached the simulator, and the
// recorded messages.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startState();
    void icons_data();
    void icons();
    void commTypeSwitchesFields();
    void commConfigRecord_data();
    void commConfigRecord();
    void connectRefused_data();
    void connectRefused();
    void connectRefreshesLamps();
    void refreshEveryTenthOfASecond();
    void connectOverSerial();
    void toggleOneOutput();
    void setAndResetAll_data();
    void setAndResetAll();
    void refreshFailureDisconnects_data();
    void refreshFailureDisconnects();
    void failureMessageComesAfterTheClose();
    void countFieldsRebuildTables_data();
    void countFieldsRebuildTables();
    void messageBoxInProduction();

private:
    // Declared before the window, so it outlives the window even when the members are destroyed
    // without cleanup().
    std::unique_ptr<Simulator> sim;
    // Keeps its messages in a list instead of opening a box, so a test can compare them and is not
    // held up by a modal dialog.
    std::unique_ptr<RecordingMainWindow> window;

    // Searches only the recording window. Tests that build a plain MainWindow call Child() with
    // that window instead.
    template <class T>
    T *ui(const char *name)
    {
        return Child<T>(window.get(), name);
    }
    // Dereferences the window, so callers must know it exists; cleanup() tests the pointer first.
    bool Connected() { return window->GetCommState() != 0; }
    void ChooseLink(const QString &link);
};

// "serial", "ethernet" (the start state) or "none", which only a program
// can choose: the buttons keep one of them checked.
void TestMainWindow::ChooseLink(const QString &link)
{
    // "ethernet" matches neither branch and leaves the fresh window as it is.
    if (link == QLatin1String("serial")) {
        ui<QRadioButton>("rbtnSerial")->click();
    } else if (link == QLatin1String("none")) {
        // Qt ignores an attempt to uncheck the checked button of an exclusive group, so the
        // exclusiveness has to go before setChecked(false) has an effect.
        ui<QRadioButton>("rbtnEthernet")->setAutoExclusive(false);
        ui<QRadioButton>("rbtnEthernet")->setChecked(false);
    }
}

// Runs before every data row. The _data slots have run by then, so they cannot ask this simulator
// for its port.
void TestMainWindow::init()
{
    sim = std::make_unique<Simulator>();
    QVERIFY(sim->port() != 0);
    window = std::make_unique<RecordingMainWindow>();
    window->show();
    // Clicks and key presses are sent to real positions and to the focused field, so the window
    // must be on screen and laid out first.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestMainWindow::cleanup()
{
    // Also reached after a failed check, when a link may still be open. The null test covers an
    // init() that stopped before it built the window.
    if (window && Connected())
        ui<QPushButton>("btnDisconnect")->click();
    // The window goes first, so that no refresh of it can run against a simulator that is already
    // gone.
    window.reset();
    sim.reset();
}

// Other tests build on these defaults, such as Ethernet being chosen and both counts being 16.
void TestMainWindow::startState()
{
    QCOMPARE(window->windowTitle(), QStringLiteral("TQ_API_TEST"));
    QVERIFY(!window->windowIcon().isNull());

    QCOMPARE(window->GetCommState(), 0);
    // -1 means no connection. Zero is a valid id, so connected windows are checked with >= 0.
    QCOMPARE(window->GetCid(), -1);
    QVERIFY(ui<QRadioButton>("rbtnEthernet")->isChecked());
    QVERIFY(!ui<QRadioButton>("rbtnSerial")->isChecked());
    QCOMPARE(ui<QLineEdit>("lEdtEnetIP")->text(), QStringLiteral("192.168.0.8"));
    QCOMPARE(ui<QLineEdit>("lEdtEnetPort")->text(), QStringLiteral("502"));
    QVERIFY(!ui<QLineEdit>("lEdtSerialPort")->isEnabled());
    QVERIFY(!ui<QComboBox>("cbxSerialParity")->isEnabled());

    QCOMPARE(ui<QPushButton>("btnConnect")->text(), QStringLiteral("connect"));
    QVERIFY(ui<QPushButton>("btnConnect")->isEnabled());
    QVERIFY(!ui<QPushButton>("btnDisconnect")->isEnabled());
    QVERIFY(!ui<QPushButton>("btnSetAllOut")->isEnabled());
    QVERIFY(!ui<QPushButton>("btnResetAllOut")->isEnabled());
    QVERIFY(ui<QLineEdit>("lEdtInputBitsCount")->isEnabled());
    QVERIFY(ui<QLineEdit>("lEdtOutputBitsCount")->isEnabled());
    QVERIFY(ui<QPushButton>("btnMotionDlg")->isEnabled());

    // 16 red lamps each, two rows of 8, labelled in octal.
    for (const char *name : {"tableInput", "tableOutput"}) {
        // Sixteen zeros also prove that all sixteen items exist, since a missing one would read as
        // '?'.
        const auto *table = ui<QTableWidget>(name);
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->columnCount(), 8);
        QCOMPARE(Lamps(table, 16), QStringLiteral("0000000000000000"));
    }
    QCOMPARE(Labels(ui<QTableWidget>("tableInput")),
             Split("X0 X1 X2 X3 X4 X5 X6 X7 X10 X11 X12 X13 X14 X15 X16 X17"));
    QCOMPARE(Labels(ui<QTableWidget>("tableOutput")),
             Split("Y0 Y1 Y2 Y3 Y4 Y5 Y6 Y7 Y10 Y11 Y12 Y13 Y14 Y15 Y16 Y17"));
}

void TestMainWindow::icons_data()
{
    QTest::addColumn<QString>("resource");
    QTest::newRow("lamp off") << ":/icon/red_light-001.ico";
    QTest::newRow("lamp on") << ":/icon/green_light-001.ico";
    QTest::newRow("window") << ":/icon/master-001.ico";
}

void TestMainWindow::icons()
{
    QFETCH(QString, resource);
    QImageReader reader(resource);
    QCOMPARE(reader.format(), QByteArray("ico")); // read by Qt's ico plugin
    // A recognised format does not prove that the picture decodes, so it is loaded as well, both
    // directly and through QIcon at a given size.
    QVERIFY(!QPixmap(resource).isNull());
    QVERIFY(!QIcon(resource).pixmap(32).isNull());
}

void TestMainWindow::commTypeSwitchesFields()
{
    // The fields of the link not chosen are disabled. The test goes to serial and back again,
    // because the start state alone would not show that the Ethernet fields are enabled again.
    QTest::mouseClick(ui<QRadioButton>("rbtnSerial"), Qt::LeftButton);
    for (const char *name :
         {"cbxSerialBaudrate", "cbxSerialDatabit", "cbxSerialStopbit", "cbxSerialParity"})
        QVERIFY2(ui<QComboBox>(name)->isEnabled(), name);
    QVERIFY(ui<QLineEdit>("lEdtSerialPort")->isEnabled());
    QVERIFY(!ui<QLineEdit>("lEdtEnetIP")->isEnabled());
    QVERIFY(!ui<QLineEdit>("lEdtEnetPort")->isEnabled());

    QTest::mouseClick(ui<QRadioButton>("rbtnEthernet"), Qt::LeftButton);
    QVERIFY(!ui<QLineEdit>("lEdtSerialPort")->isEnabled());
    QVERIFY(!ui<QComboBox>("cbxSerialBaudrate")->isEnabled());
    QVERIFY(ui<QLineEdit>("lEdtEnetIP")->isEnabled());
    QVERIFY(ui<QLineEdit>("lEdtEnetPort")->isEnabled());
}

void TestMainWindow::commConfigRecord_data()
{
    // The combo boxes are given as item indexes.
    QTest::addColumn<QString>("link");
    // The columns up to "port" are what is put into the widgets; those from "type" on are the
    // record expected from them.
    QTest::addColumn<QString>("device");
    // The rows fix what the items mean: baud items 0, 2 and 4 are 115200, 38400 and 9600; data
    // items 0 and 1 are 8 and 7 bits; stop items 0 and 1 are 1 and 2 bits; parity items 0, 1 and 2
    // are none, odd and even. Reordering a combo box breaks these rows.
    QTest::addColumn<int>("baudItem");
    QTest::addColumn<int>("dataItem");
    QTest::addColumn<int>("stopItem");
    QTest::addColumn<int>("parityItem");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("tcpPort");

    QTest::newRow("serial defaults") << "serial"
                                     << "/dev/ttyUSB0" << 0 << 0 << 0 << 0 << ""
                                     << "" << COMM_TYPE_RTU << 115200 << 8 << 1 << PARITY_NONE << 0;
    QTest::newRow("serial 9600 7 bits 2 bits odd")
        << "serial"
        << "/dev/ttyS3" << 4 << 1 << 1 << 1 << ""
        << "" << COMM_TYPE_RTU << 9600 << 7 << 2 << PARITY_ODD << 0;
    QTest::newRow("serial even") << "serial"
                                 << "/dev/ttyUSB0" << 2 << 0 << 0 << 2 << ""
                                 << "" << COMM_TYPE_RTU << 38400 << 8 << 1 << PARITY_EVEN << 0;
    // The longest device name that is accepted. The row with 32 characters in
    // connectRefused_data() covers the first one refused.
    QTest::newRow("serial 31 characters")
        << "serial"
        << "/dev/serial/by-id/usb-tq-000001" << 0 << 0 << 0 << 0 << ""
        << "" << COMM_TYPE_RTU << 115200 << 8 << 1 << PARITY_NONE << 0;
    QTest::newRow("ethernet") << "ethernet"
                              << "" << 0 << 0 << 0 << 0 << "127.0.0.1"
                              << "1502" << COMM_TYPE_TCP << 0 << 0 << 0 << 0 << 1502;
    // Two limits at once: the longest address and the highest port. The port is read from its
    // leading digits, so "65535 tcp" gives 65535.
    QTest::newRow("ethernet 15 characters, port with trailing text")
        << "ethernet"
        << "" << 0 << 0 << 0 << 0 << "127.000.000.001"
        << "65535 tcp" << COMM_TYPE_TCP << 0 << 0 << 0 << 0 << 65535;
    // Without leading digits the port reads as 0. Filling the record still succeeds; port 0 is
    // turned down later, on connecting.
    QTest::newRow("ethernet port not a number") << "ethernet"
                                                << "" << 0 << 0 << 0 << 0 << "127.0.0.1"
                                                << "none" << COMM_TYPE_TCP << 0 << 0 << 0 << 0 << 0;
    // With no link chosen the record is all zeros, and filling it still counts as a success. The
    // refusal comes from the library when the window connects.
    QTest::newRow("neither link") << "none"
                                  << "" << 0 << 0 << 0 << 0 << ""
                                  << "" << 0 << 0 << 0 << 0 << 0 << 0;
}

void TestMainWindow::commConfigRecord()
{
    QFETCH(QString, link);
    QFETCH(QString, device);
    QFETCH(int, baudItem);
    QFETCH(int, dataItem);
    QFETCH(int, stopItem);
    QFETCH(int, parityItem);
    QFETCH(QString, ip);
    QFETCH(QString, port);

    ChooseLink(link);
    ui<QLineEdit>("lEdtSerialPort")->setText(device);
    ui<QComboBox>("cbxSerialBaudrate")->setCurrentIndex(baudItem);
    ui<QComboBox>("cbxSerialDatabit")->setCurrentIndex(dataItem);
    ui<QComboBox>("cbxSerialStopbit")->setCurrentIndex(stopItem);
    ui<QComboBox>("cbxSerialParity")->setCurrentIndex(parityItem);
    ui<QLineEdit>("lEdtEnetIP")->setText(ip);
    ui<QLineEdit>("lEdtEnetPort")->setText(port);

    _comm_config expected;
    // Clears padding and the unused tails of the character arrays too, since the records are
    // compared as raw bytes.
    std::memset(&expected, 0, sizeof expected);
    QFETCH(int, type);
    QFETCH(int, baud);
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);
    QFETCH(int, parity);
    QFETCH(int, tcpPort);
    expected.type = uint16_t(type);
    // Only the fields of the chosen link are filled in. In the Ethernet rows the baud box stands
    // at 115200, yet the record must hold 0 there, so a value copied from the other link's widgets
    // fails the comparison.
    if (type == COMM_TYPE_RTU) {
        // strcpy does not check the length, so a new row's text must fit its field together with
        // the final zero.
        std::strcpy(expected.device, device.toLatin1().constData());
        expected.baud = baud;
        expected.data_bits = uint16_t(dataBits);
        expected.stop_bits = uint16_t(stopBits);
        expected.parity = uint16_t(parity);
    } else if (type == COMM_TYPE_TCP) {
        std::strcpy(expected.ip, ip.toLatin1().constData());
        expected.port = uint16_t(tcpPort);
    }

    _comm_config record;
    // The filler is not zero, so a byte left untouched shows up as a5 where 00 is expected.
    std::memset(&record, 0xA5, sizeof record); // every byte must be written
    QVERIFY(window->GetCommConfigData(&record));
    // Compared as hex text, so that a failure prints the differing bytes.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&record), sizeof record).toHex(),
             QByteArray(reinterpret_cast<const char *>(&expected), sizeof expected).toHex());
    QVERIFY(window->messages.isEmpty());
}

void TestMainWindow::connectRefused_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("port"); // "{sim+N}": the simulator's port + N
    QTest::addColumn<QString>("message");

    // The limits themselves are allowed: 0 passes this check and is refused later by the library,
    // which the "port 0" row shows.
    const QString portRange = QStringLiteral("The port must be a number from 0 to 65535.");
    // Refused by the window before anything is opened.
    QTest::newRow("port whose low 16 bits are the simulator's") << "ethernet"
                                                                << ""
                                                                << "127.0.0.1"
                                                                << "{sim+65536}" << portRange;
    // Cut down to 16 bits, -1 would become the valid port 65535, so the sign has to be noticed
    // before the value is narrowed.
    QTest::newRow("negative port") << "ethernet"
                                   << ""
                                   << "127.0.0.1"
                                   << "-1" << portRange;
    // One character over the limit. The port is the live simulator's, so the address is the only
    // reason for a refusal.
    QTest::newRow("address of 16 characters")
        << "ethernet"
        << ""
        << "127.000.000.0001"
        << "{sim+0}"
        << "The IP address is too long: at most 15 characters.";
    QTest::newRow("device name of 32 characters")
        << "serial"
        << "/dev/serial/by-id/usb-tq-0000001"
        << ""
        << ""
        << "The serial device name is too long: at most 31 characters.";
    // Refused by the library.
    QTest::newRow("port 0") << "ethernet"
                            << ""
                            << "127.0.0.1"
                            << "0" << CommFail(RC_ERR_COMM_CONFIG);
    // The port is picked while the rows are being built, before the simulator of this row starts.
    QTest::newRow("no controller on the port")
        << "ethernet"
        << ""
        << "127.0.0.1" << QString::number(tqtest::ClosedLoopbackPort())
        << CommFail(RC_ERR_COMM_OPEN);
    QTest::newRow("no such serial device") << "serial"
                                           << "/dev/tq-no-such-tty"
                                           << ""
                                           << "" << CommFail(RC_ERR_COMM_OPEN);
    // The window does not stop this itself: it hands over the all-zero record, and the library
    // answers with a configuration error.
    QTest::newRow("neither link") << "none"
                                  << ""
                                  << ""
                                  << "" << CommFail(RC_ERR_COMM_CONFIG);
}

void TestMainWindow::connectRefused()
{
    QFETCH(QString, link);
    QFETCH(QString, device);
    QFETCH(QString, ip);
    QFETCH(QString, port);
    QFETCH(QString, message);

    // The rows are built before the simulator exists, so the port is filled in here. "{sim+65536}"
    // loses its first five characters and its last one, leaving 65536. With the simulator on port
    // 40000 the field gets 105536, whose low 16 bits are 40000 again: a window that merely
    // narrowed the number would reach the simulator.
    if (port.startsWith(QLatin1String("{sim+")))
        port = QString::number(sim->port() + port.mid(5).chopped(1).toInt());
    ChooseLink(link);
    ui<QLineEdit>("lEdtSerialPort")->setText(device);
    ui<QLineEdit>("lEdtEnetIP")->setText(ip);
    ui<QLineEdit>("lEdtEnetPort")->setText(port);
    ui<QPushButton>("btnConnect")->click();

    // Exactly one message: a refusal by the window must not be followed by a second one from the
    // library.
    QCOMPARE(window->messages, QStringList{message});
    QCOMPARE(window->GetCommState(), 0);
    QCOMPARE(window->GetCid(), -1);
    QVERIFY(ui<QPushButton>("btnConnect")->isEnabled());
    QCOMPARE(ui<QPushButton>("btnConnect")->text(), QStringLiteral("connect"));
    QVERIFY(!ui<QPushButton>("btnDisconnect")->isEnabled());
    // No request may have arrived, not even in the rows that carry the simulator's own port.
    QVERIFY(sim->TakeRequests().empty());
}

void TestMainWindow::connectRefreshesLamps()
{
    // A second connection to the same simulator plays the machine, changing coils without the
    // window's knowledge.
    SideClient machine(sim->port());
    QVERIFY(machine.ok());
    // Offsets are decimal while labels are octal: offset 8 is X10 and offset 19 is X23. Offset 20
    // is the first one beyond a count of 20.
    QVERIFY(machine.SetCoil(coil::kX + 1, true));
    QVERIFY(machine.SetCoil(coil::kX + 8, true));  // X10
    QVERIFY(machine.SetCoil(coil::kX + 19, true)); // X23, the last one shown
    QVERIFY(machine.SetCoil(coil::kX + 20, true)); // beyond the count
    QVERIFY(machine.SetCoil(coil::kY + 11, true)); // Y13

    // The tables follow the counts, and so does the refresh.
    EnterCount(ui<QLineEdit>("lEdtInputBitsCount"), QStringLiteral("20"));
    EnterCount(ui<QLineEdit>("lEdtOutputBitsCount"), QStringLiteral("12"));
    // Attached before connecting, so that the very first refresh is in view.
    Wire wire(*sim);
    ConnectTo(*window, sim->port());

    QCOMPARE(window->GetCommState(), 1);
    QVERIFY(window->GetCid() >= 0);
    QCOMPARE(ui<QPushButton>("btnConnect")->text(), QStringLiteral("connected"));
    QVERIFY(!ui<QPushButton>("btnConnect")->isEnabled());
    QVERIFY(ui<QPushButton>("btnDisconnect")->isEnabled());
    QVERIFY(ui<QPushButton>("btnSetAllOut")->isEnabled());
    QVERIFY(ui<QPushButton>("btnResetAllOut")->isEnabled());
    QVERIFY(!ui<QLineEdit>("lEdtInputBitsCount")->isEnabled());
    QVERIFY(!ui<QLineEdit>("lEdtOutputBitsCount")->isEnabled());

    // The quantity is the count itself and is not rounded up to the 24 cells of the three rows.
    QVERIFY(wire.WaitFor(QStringLiteral("fc=1 addr=10000 qty=20")));
    QVERIFY(wire.WaitFor(QStringLiteral("fc=1 addr=12000 qty=12")));
    // Inputs 1, 8 and 19 are lit, and the coil at offset 20 leaves no trace. The comparison is
    // retried because the lamps change only after the event loop has handled a refresh.
    QTRY_COMPARE(Lamps(ui<QTableWidget>("tableInput"), 20), QStringLiteral("01000000100000000001"));
    QTRY_COMPARE(Lamps(ui<QTableWidget>("tableOutput"), 12), QStringLiteral("000000000001"));

    // The lamps follow the controller.
    QVERIFY(machine.SetCoil(coil::kX + 1, false));
    // X1 goes out and Y0 comes on, while X10, X23 and Y13 must keep their lamps.
    QVERIFY(machine.SetCoil(coil::kY + 0, true));
    QTRY_COMPARE(Lamps(ui<QTableWidget>("tableInput"), 20), QStringLiteral("00000000100000000001"));
    QTRY_COMPARE(Lamps(ui<QTableWidget>("tableOutput"), 12), QStringLiteral("100000000001"));

    ui<QPushButton>("btnDisconnect")->click();
    QCOMPARE(window->GetCommState(), 0);
    QCOMPARE(window->GetCid(), -1);
    QVERIFY(ui<QPushButton>("btnConnect")->isEnabled());
    QVERIFY(!ui<QPushButton>("btnDisconnect")->isEnabled());
    QVERIFY(!ui<QPushButton>("btnSetAllOut")->isEnabled());
    QVERIFY(ui<QLineEdit>("lEdtInputBitsCount")->isEnabled());
    // A disconnect asked for by the user is not reported as a failure.
    QVERIFY(window->messages.isEmpty());
}

void TestMainWindow::connectOverSerial()
{
    // Declared before the simulator that uses it, so the terminal pair is destroyed last. The
    // simulator from init() stays idle in this test.
    tqtest::PtyPair pty;
    QVERIFY(pty.ok());
    auto rtu = Simulator::Rtu(pty.simulator_end());
    // The pointer is tested before started() is called on it.
    QVERIFY(rtu && rtu->started());
    Wire wire(*rtu);

    ui<QRadioButton>("rbtnSerial")->click();
    // The window opens the other end of the pair by its path; the combo boxes keep their defaults.
    ui<QLineEdit>("lEdtSerialPort")->setText(QString::fromStdString(pty.library_end()));
    ui<QPushButton>("btnConnect")->click();
    QCOMPARE(window->GetCommState(), 1);
    QVERIFY(wire.WaitFor(QStringLiteral("fc=1 addr=10000 qty=16")));
    QVERIFY(wire.WaitFor(QStringLiteral("fc=1 addr=12000 qty=16")));

    // Must happen here and not in cleanup(): the simulator and the terminal pair are locals and
    // are gone by then.
    ui<QPushButton>("btnDisconnect")->click();
    QCOMPARE(window->GetCommState(), 0);
    QVERIFY(window->messages.isEmpty());
}

void TestMainWindow::refreshEveryTenthOfASecond()
{
    EnterCount(ui<QLineEdit>("lEdtInputBitsCount"), QStringLiteral("3"));
    EnterCount(ui<QLineEdit>("lEdtOutputBitsCount"), QStringLiteral("2"));
    Wire wire(*sim);
    ConnectTo(*window, sim->port());
    QVERIFY(Connected());
    // Ten refreshes a second; a wide band, since only the period is at stake.
    const double rate = wire.RatePerSecond(QStringLiteral("fc=1 addr=10000 qty=3"));
    // These bounds allow an average period between about 71 and 167 ms around the nominal 100 ms,
    // so a loaded machine does not fail the test.
    QVERIFY2(rate > 6 && rate < 14, qPrintable(QStringLiteral("%1 refreshes/s").arg(rate)));
    // The outputs are read as well, with their own count; the unlike counts 3 and 2 keep the two
    // requests apart.
    QVERIFY(wire.Poll().contains(QStringLiteral("fc=1 addr=12000 qty=2")));
}

void TestMainWindow::toggleOneOutput()
{
    SideClient machine(sim->port());
    QVERIFY(machine.ok());
    EnterCount(ui<QLineEdit>("lEdtOutputBitsCount"), QStringLiteral("12"));
    Wire wire(*sim);
    ConnectTo(*window, sim->port());
    auto *table = ui<QTableWidget>("tableOutput");
    // Row 1, column 2 is element 1 * 8 + 2 = 10, which is 12 in octal and coil address 12010.
    QCOMPARE(table->item(1, 2)->text(), QStringLiteral("Y12"));

    // Row 1, column 2 is element 10: read it, write its negation.
    wire.Clear();
    ClickCell(table, 1, 2);
    QVERIFY(wire.WaitFor(QStringLiteral("fc=15 addr=12010 qty=1 values=1")));
    // The quantity of 1 tells this read apart from the periodic refresh, which asks for 12 outputs
    // from 12000.
    QVERIFY(wire.Poll().contains(QStringLiteral("fc=1 addr=12010 qty=1")));
    QCOMPARE(machine.Coil(coil::kY + 10), 1);
    // Only the character at index 10 is lit. The lamp is checked apart from the coil, because it
    // shows what the window has learned.
    QTRY_COMPARE(Lamps(table, 12), QStringLiteral("000000000010"));

    // Drops the earlier requests, so that the checks on the second click cannot be met by those of
    // the first.
    wire.Clear();
    ClickCell(table, 1, 2);
    QVERIFY(wire.WaitFor(QStringLiteral("fc=15 addr=12010 qty=1 values=0")));
    QCOMPARE(machine.Coil(coil::kY + 10), 0);
    QTRY_COMPARE(Lamps(table, 12), QStringLiteral("000000000000"));

    // An empty cell beyond the count does nothing: the one just after the
    // last output (element 12) and one further on.
    wire.Clear();
    ClickCell(table, 1, 4);
    // Columns 4 and 5 of row 1 would be elements 12 and 13, addresses 12012 and 12013.
    ClickCell(table, 1, 5);
    // That nothing was sent can only be judged after some time, so a further refresh is awaited
    // before the checks for missing requests.
    QVERIFY(wire.WaitForNext(QStringLiteral("fc=1 addr=12000 qty=12")));
    QCOMPARE(wire.Poll().filter(QStringLiteral("addr=12012")), QStringList());
    QCOMPARE(wire.Poll().filter(QStringLiteral("addr=12013")), QStringList());
    QCOMPARE(wire.Writes(), QStringList());
    QVERIFY(window->messages.isEmpty());
}

void TestMainWindow::setAndResetAll_data()
{
    QTest::addColumn<QString>("button");
    // The outputs start in the opposite state, so that the button has something to change.
    QTest::addColumn<bool>("initially");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("lamps");
    QTest::newRow("Set All") << "btnSetAllOut" << false
                             << "fc=15 addr=12000 qty=12 values=1,1,1,1,1,1,1,1,1,1,1,1"
                             << "111111111111";
    QTest::newRow("Reset All") << "btnResetAllOut" << true
                               << "fc=15 addr=12000 qty=12 values=0,0,0,0,0,0,0,0,0,0,0,0"
                               << "000000000000";
}

void TestMainWindow::setAndResetAll()
{
    QFETCH(QString, button);
    QFETCH(bool, initially);
    QFETCH(QString, request);
    QFETCH(QString, lamps);

    SideClient machine(sim->port());
    QVERIFY(machine.ok());
    // Thirteen coils for a count of twelve: the last one, offset 12, is there to show where the
    // write ends.
    for (int i = 0; i <= 12; ++i) // Y14 lies beyond the count
        QVERIFY(machine.SetCoil(coil::kY + i, initially));
    EnterCount(ui<QLineEdit>("lEdtOutputBitsCount"), QStringLiteral("12"));
    Wire wire(*sim);
    ConnectTo(*window, sim->port());

    // Only after connecting, since click() on a disabled button does nothing.
    ui<QPushButton>(button.toLatin1().constData())->click();
    QVERIFY(wire.WaitFor(request));
    // One request covers all outputs; a separate write for each output would fail here.
    QCOMPARE(wire.Writes(), QStringList{request});
    QTRY_COMPARE(Lamps(ui<QTableWidget>("tableOutput"), 12), lamps);
    // The coil beyond the count keeps its first state, so the button acts on the shown outputs
    // only.
    QCOMPARE(machine.Coil(coil::kY + 12), initially ? 1 : 0);
    QVERIFY(window->messages.isEmpty());
}

void TestMainWindow::refreshFailureDisconnects_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("stopSimulator");
    QTest::addColumn<QString>("inputCount");
    QTest::addColumn<QString>("outputCount");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("closeSeen"); // the controller sees the panel close the link
    QTest::newRow("simulator stopped") << QStringList() << true << "16"
                                       << "16" << RC_ERR_COMM_IO << false;
    // The far end drops the link, so there is no close by the panel to wait for.
    QTest::newRow("connection closed by the controller")
        << QStringList{"--close-after", "7"} << false << "16"
        << "16" << RC_ERR_COMM_IO << false;
    // Only the outputs' address fails, so the read of the inputs before it succeeds. An exception
    // gives the same code as a lost link, but here the link is still up and the panel has to close
    // it.
    QTest::newRow("controller answers the outputs' read with an exception")
        << QStringList{"--exception", "12000-12000"} << false << "16"
        << "16" << RC_ERR_COMM_IO << true;
    // The count field accepts 1025, as its own limit is 65535, and connecting works too. The error
    // appears only when a refresh asks for that many elements.
    QTest::newRow("more inputs than X holds") << QStringList() << false << "1025"
                                              << "16" << RC_ERR_PARAM << true;
    QTest::newRow("more outputs than Y holds") << QStringList() << false << "16"
                                               << "1025" << RC_ERR_PARAM << true;
}

void TestMainWindow::refreshFailureDisconnects()
{
    QFETCH(QStringList, simArgs);
    QFETCH(bool, stopSimulator);
    QFETCH(QString, inputCount);
    QFETCH(QString, outputCount);
    QFETCH(int, code);
    QFETCH(bool, closeSeen);

    if (!simArgs.isEmpty()) {
        std::vector<std::string> args;
        for (const QString &arg : simArgs)
            args.push_back(arg.toStdString());
        // Replaces the simulator from init(); the window is not connected yet, so nothing is lost.
        // Its address has to be asked for again, which ConnectTo() below does.
        sim = std::make_unique<Simulator>(args);
        QVERIFY(sim->port() != 0);
    }
    EnterCount(ui<QLineEdit>("lEdtInputBitsCount"), inputCount);
    EnterCount(ui<QLineEdit>("lEdtOutputBitsCount"), outputCount);
    ConnectTo(*window, sim->port());
    // Connecting must succeed in every row; otherwise the test would be watching a refused
    // connection and not a failed refresh.
    QCOMPARE(window->GetCommState(), 1);
    if (stopSimulator) {
        Wire wire(*sim);
        // Stopping waits until a refresh has reached the outputs, so the link is known to have
        // worked before it breaks.
        QVERIFY(wire.WaitFor(QStringLiteral("fc=1 addr=12000 qty=16")));
        sim->Stop();
    }

    // The failing refresh runs from the event loop, so the state is polled until it changes.
    QTRY_COMPARE(window->GetCommState(), 0);
    QCOMPARE(window->GetCid(), -1);
    QVERIFY(ui<QPushButton>("btnConnect")->isEnabled());
    QCOMPARE(ui<QPushButton>("btnConnect")->text(), QStringLiteral("connect"));
    QVERIFY(!ui<QPushButton>("btnDisconnect")->isEnabled());
    QVERIFY(!ui<QPushButton>("btnSetAllOut")->isEnabled());
    QVERIFY(ui<QLineEdit>("lEdtInputBitsCount")->isEnabled());
    if (closeSeen)
        QVERIFY(sim->WaitForEvent("close conn=1"));
    // One message, and no more while the window stays not connected.
    QCOMPARE(window->messages, QStringList{CommFail(code)});
    // About five refresh periods. A timer still running after the disconnect would add messages in
    // this time.
    QTest::qWait(500);
    QCOMPARE(window->messages, QStringList{CommFail(code)});
}

void TestMainWindow::failureMessageComesAfterTheClose()
{
    // The plain window, whose message box runs its own event loop while the
    // user reads it.
    sim = std::make_unique<Simulator>(std::vector<std::string>{"--exception", "10000-10000"});
    QVERIFY(sim->port() != 0);
    MainWindow plain;
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));

    QStringList texts;
    bool closedBeforeTheBox = false;
    bool answered = false;
    QElapsedTimer shown;
    QTimer answer;
    // The box runs its own event loop, and this timer keeps firing inside it, so it can inspect
    // and answer the box while the code that opened it is still waiting. The variables it refers
    // to are declared before the timer and so outlive it.
    connect(&answer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // The mark makes the first tick for each box different from later ones: the text is noted
        // once per box, and a second box would add a second text.
        if (!box->property("seen").toBool()) {
            box->setProperty("seen", true);
            texts << box->text();
            // Waits inside the timer call while the box is still open. Nobody can answer the box
            // in the meantime, so a window that closed the link only after the box returned would
            // run into the two-second limit.
            if (texts.size() == 1)
                closedBeforeTheBox = sim->WaitForEvent("close conn=1", std::chrono::seconds(2));
            // Started after the wait above, so the reading time does not include it.
            shown.start();
            return;
        }
        // Read for a while, as a user does: several refresh periods pass.
        if (shown.elapsed() < 500)
            return;
        box->button(QMessageBox::Ok)->click();
        answered = true;
    });
    answer.start(20);
    Wire wire(*sim);
    ConnectTo(plain, sim->port());
    // The box has to be answered and gone. Ten seconds leave room for the wait of up to two
    // seconds and the half second of reading.
    QTRY_VERIFY_WITH_TIMEOUT(answered && !QApplication::activeModalWidget(), 10000);
    // Gives a wrongly repeated refresh or a second box time to appear before the results are
    // checked.
    QTest::qWait(300);
    answer.stop();

    QCOMPARE(texts, QStringList{CommFail(RC_ERR_COMM_IO)});
    QVERIFY(closedBeforeTheBox);
    QCOMPARE(plain.GetCommState(), 0);
    // One request in all: the outputs were not read after the inputs failed, and no refresh ran
    // while the box was open.
    QCOMPARE(wire.Poll(), QStringList{QStringLiteral("fc=1 addr=10000 qty=16")});
}

void TestMainWindow::countFieldsRebuildTables_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("labels");
    // What the field shows afterwards, which differs from the typed text when the count is
    // refused.
    QTest::addColumn<QString>("shownText");
    QTest::addColumn<QString>("message");

    // The message names the count that stays in force, here the 16 of a fresh window.
    const QString tooBig = QStringLiteral("The count must not be above 65535; it stays 16.");
    QTest::newRow("20 inputs: three rows") << "lEdtInputBitsCount"
                                           << "tableInput"
                                           << "20" << 3 << OctalLabels("X", 20) << "20"
                                           << "";
    // An exact multiple of eight must not add an empty second row.
    QTest::newRow("8 outputs: one row") << "lEdtOutputBitsCount"
                                        << "tableOutput"
                                        << "8" << 1 << OctalLabels("Y", 8) << "8"
                                        << "";
    // 70 elements need nine rows: eight full ones and six cells of the ninth.
    QTest::newRow("70 inputs") << "lEdtInputBitsCount"
                               << "tableInput"
                               << "70" << 9 << OctalLabels("X", 70) << "70"
                               << "";
    // The items vanish but the two rows stay, so the row count alone does not tell whether the
    // table is empty.
    QTest::newRow("0 clears the table") << "lEdtInputBitsCount"
                                        << "tableInput"
                                        << "0" << 2 << QStringList() << "0"
                                        << "";
    // Treated like 0, not refused: the field keeps "-3" and no message appears.
    QTest::newRow("negative clears the table") << "lEdtOutputBitsCount"
                                               << "tableOutput"
                                               << "-3" << 2 << QStringList() << "-3"
                                               << "";
    // The first value above the limit: the table, the labels and the field all stay at 16.
    QTest::newRow("above 65535 is refused")
        << "lEdtInputBitsCount"
        << "tableInput"
        << "65536" << 2 << OctalLabels("X", 16) << "16" << tooBig;
    // Too large for 32 bits. It must get the same refusal as 65536, and not be wrapped round or
    // read as 0.
    QTest::newRow("far above is refused")
        << "lEdtOutputBitsCount"
        << "tableOutput"
        << "99999999999" << 2 << OctalLabels("Y", 16) << "16" << tooBig;
}

void TestMainWindow::countFieldsRebuildTables()
{
    QFETCH(QString, field);
    QFETCH(QString, table);
    QFETCH(QString, text);
    QFETCH(int, rows);
    QFETCH(QStringList, labels);
    QFETCH(QString, shownText);
    QFETCH(QString, message);

    auto *lineEdit = ui<QLineEdit>(field.toLatin1().constData());
    auto *tableWidget = ui<QTableWidget>(table.toLatin1().constData());
    EnterCount(lineEdit, text);

    QCOMPARE(tableWidget->rowCount(), rows);
    QCOMPARE(Labels(tableWidget), labels);
    // The expected length follows the labels, so for a cleared table two empty strings are
    // compared and the label check above does the work.
    QCOMPARE(Lamps(tableWidget, labels.size()), QString(labels.size(), QLatin1Char('0')));
    QCOMPARE(lineEdit->text(), shownText);
    QCOMPARE(window->messages, message.isEmpty() ? QStringList() : QStringList{message});
}

void TestMainWindow::messageBoxInProduction()
{
    // The plain window shows its messages in a box: answer it when it comes.
    MainWindow plain;
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    Child<QLineEdit>(&plain, "lEdtEnetIP")->setText(QStringLiteral("127.0.0.1"));
    // Port 0 passes the window's range check and is refused by the library, which brings up a box
    // without a simulator taking part.
    Child<QLineEdit>(&plain, "lEdtEnetPort")->setText(QStringLiteral("0"));

    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QWidget *owner = nullptr;
    QTimer answer;
    connect(&answer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Copied while the box is open, because the checks run after it has closed.
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        owner = box->parentWidget();
        box->button(QMessageBox::Ok)->click();
    });
    // Must be running before the click below: that call does not return until the box is answered,
    // and only this timer answers it.
    answer.start(20);
    Child<QPushButton>(&plain, "btnConnect")->click(); // returns once answered
    answer.stop();

    QCOMPARE(title, QStringLiteral("TipsInfo"));
    QCOMPARE(text, CommFail(RC_ERR_COMM_CONFIG));
    QCOMPARE(icon, QMessageBox::Information);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // The box belongs to the window that reported the error.
    QCOMPARE(owner, &plain);
    QCOMPARE(plain.GetCommState(), 0);
}

// Creates the application object before the tests run, which the widgets and pixmaps need. The moc
// file is included after it because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
