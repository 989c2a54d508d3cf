// The motion dialog driving axis 0 of a live simulator on 127.0.0.1.
#include <QGroupBox>
#include <QPointer>
#include <QPushButton>

#include "dialog_motion.h"
#include "panel_test_support.h"

using namespace paneltest;
using tqtest::Simulator;

namespace
{

// The window's own refresh reads one X input: a clock on the wire.
const QString kClock = QStringLiteral("fc=1 addr=10000 qty=1");
// Both the enable bit and the busy bit are read with this one request, so the tests tell such
// reads apart by counting them, not by their text.
const QString kReadBits = QStringLiteral("fc=1 addr=6000 qty=16");
// Two registers make one signed 32-bit value, low word first.
const QString kReadPosition = QStringLiteral("fc=3 addr=10022 qty=2");
const QString kReadVelocity = QStringLiteral("fc=3 addr=10026 qty=2");

// Turns string literals into the QStringList that the data columns hold, so a row can list its
// expected requests or texts in order.
QStringList Lines(std::initializer_list<const char *> lines)
{
    QStringList list;
    for (const char *line : lines)
        list << QLatin1String(line);
    return list;
}

} // namespace

// Every test checks three sides: what the dialog shows, what the panel sends (`wire`), and what
// the controller holds, read or changed through a second client (`machine`). Qt Test runs each
// private slot as a test and feeds it the rows of the slot with the same name plus "_data".
class TestDialogMotion : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each row of each test, as cleanup() runs after it, so no row sees the window or
    // simulator of another.
    void init();
    void cleanup();

    void startState();
    void refreshShowsPositionAndVelocity();
    void refreshEveryTenthOfASecond();
    void enableFollowsControllerBit_data();
    void enableFollowsControllerBit();
    void jogWhileHeld_data();
    void jogWhileHeld();
    void movesWithBusyCheck_data();
    void movesWithBusyCheck();
    void refusedCommands_data();
    void refusedCommands();
    void refreshFailureEndsConnection_data();
    void refreshFailureEndsConnection();
    void closedDialogIsDeleted_data();
    void closedDialogIsDeleted();
    void returnInAFieldSendsNothing_data();
    void returnInAFieldSendsNothing();

private:
    // Starts a simulator with `args`, connects the window with `inputs` X
    // inputs and no outputs shown, and opens the dialog from its button.
    bool Open(const std::vector<std::string> &args = {},
              const QString &inputs = QStringLiteral("1"));

    // Looks a widget up in the dialog by object name. Needs a successful Open() first, and must
    // not be used once the dialog has been closed, as `dialog` is null then.
    template <class T>
    T *ui(const char *name)
    {
        return Child<T>(dialog.data(), name);
    }

    // `wire` is built on `*sim`, so the simulator has to outlive it; cleanup() releases them in
    // that order.
    std::unique_ptr<Simulator> sim;
    std::unique_ptr<RecordingMainWindow> window;
    std::unique_ptr<SideClient> machine;
    std::unique_ptr<Wire> wire;
    // Not an owner: the dialog belongs to the window. The QPointer turns null when the dialog is
    // deleted, which closedDialogIsDeleted() waits for.
    QPointer<Dialog_Motion> dialog;
};

// Returns false if any part fails to come up, so callers wrap it in QVERIFY and stop there. Needs
// the window made by init().
bool TestDialogMotion::Open(const std::vector<std::string> &args, const QString &inputs)
{
    sim = std::make_unique<Simulator>(args);
    if (sim->port() == 0)
        return false;
    // Connects before the panel does, which fixes the connection numbers that
    // refreshFailureEndsConnection() relies on.
    machine = std::make_unique<SideClient>(sim->port());
    wire = std::make_unique<Wire>(*sim);

    // The fifth character tells the fields apart: 'I' in lEdtInputBitsCount, 'O' in
    // lEdtOutputBitsCount. Both counts are entered before connecting, so the connection starts
    // with them.
    for (const char *name : {"lEdtInputBitsCount", "lEdtOutputBitsCount"}) {
        auto *field = Child<QLineEdit>(window.get(), name);
        field->setText(name[4] == 'I' ? inputs : QStringLiteral("0"));
        QTest::keyClick(field, Qt::Key_Return);
    }
    ConnectTo(*window, sim->port());
    Child<QPushButton>(window.get(), "btnMotionDlg")->click();
    // The dialog is modal, yet click() has returned with it open, so it can be driven from here.
    // It is found as a child of the window.
    dialog = window->findChild<Dialog_Motion *>();
    // `dialog` is tested before it is used, so a button that opened nothing gives false and not a
    // null access.
    return machine->ok() && window->GetCommState() == 1 && dialog && dialog->isVisible() &&
           QTest::qWaitForWindowExposed(dialog.data());
}

void TestDialogMotion::init()
{
    window = std::make_unique<RecordingMainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestDialogMotion::cleanup()
{
    // The test may have disconnected by itself, or a failed refresh may have ended the connection.
    // Cleanup also runs after a test that failed halfway.
    if (window->GetCommState() != 0)
        Child<QPushButton>(window.get(), "btnDisconnect")->click();
    // The panel goes first, while the simulator it talks to still exists.
    window.reset(); // takes an open dialog with it
    wire.reset();
    machine.reset();
    sim.reset();
}

void TestDialogMotion::startState()
{
    QVERIFY(Open());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Motion Test"));
    QVERIFY(dialog->isModal());
    QCOMPARE(dialog->parentWidget(), window.get());
    QCOMPARE(ui<QGroupBox>("groupBox")->title(), QStringLiteral("Axis_0"));
    QCOMPARE(ui<QLineEdit>("lEditAxisStatus")->text(), QStringLiteral("Disabled"));
    QCOMPARE(ui<QPushButton>("btnMotionEnable")->text(), QStringLiteral("Enable"));
    QCOMPARE(ui<QLineEdit>("lEditMoveDistance")->text(), QStringLiteral("1000"));
    QCOMPARE(ui<QLineEdit>("lEditMoveVel")->text(), QStringLiteral("100"));
    for (const char *name : {"lEditAxisStatus", "lEditAxisPos", "lEditAxisVel"})
        QVERIFY2(ui<QLineEdit>(name)->isReadOnly(), name);
    // Compared without a retry, so the fields must read "0" whether or not the first refresh has
    // already come in.
    QCOMPARE(ui<QLineEdit>("lEditAxisPos")->text(), QStringLiteral("0"));
    QCOMPARE(ui<QLineEdit>("lEditAxisVel")->text(), QStringLiteral("0"));
}

void TestDialogMotion::refreshShowsPositionAndVelocity()
{
    QVERIFY(Open());
    QVERIFY(wire->WaitFor(kReadPosition));
    QVERIFY(wire->WaitFor(kReadVelocity));

    // The controller's position becomes -5 (a preset: words 20-21).
    QVERIFY(machine->SetRegister(AxisRegister(0, kPresetWord), 0xFFFB));
    // 0xFFFB and 0xFFFF, low word first, make 0xFFFFFFFB, which is -5 as a signed 32-bit value. A
    // refresh may fall between the two writes, so the position is compared with a retry.
    QVERIFY(machine->SetRegister(AxisRegister(0, kPresetWord) + 1, 0xFFFF));
    QTRY_COMPARE(ui<QLineEdit>("lEditAxisPos")->text(), QStringLiteral("-5"));
    QCOMPARE(ui<QLineEdit>("lEditAxisVel")->text(), QStringLiteral("0"));

    // Not connected: no reads, the fields keep their last values.
    Child<QPushButton>(window.get(), "btnDisconnect")->click();
    // The side client has a connection of its own and can still write. With 7 as the new preset, a
    // refresh that went on would have a different value to show than -5.
    QVERIFY(machine->SetRegister(AxisRegister(0, kPresetWord), 7));
    QVERIFY(machine->SetRegister(AxisRegister(0, kPresetWord) + 1, 0));
    wire->Clear();
    // About four refresh periods, enough for a timer that still sends reads to be noticed.
    QTest::qWait(400);
    QCOMPARE(wire->Poll(), QStringList());
    QCOMPARE(ui<QLineEdit>("lEditAxisPos")->text(), QStringLiteral("-5"));
    QVERIFY(window->messages.isEmpty());
}

void TestDialogMotion::refreshEveryTenthOfASecond()
{
    QVERIFY(Open());
    // Ten reads a second; a wide band, since only the period is at stake.
    const double rate = wire->RatePerSecond(kReadPosition);
    // The band allows periods from about 71 ms (14 reads a second) to 167 ms (6 reads a second).
    QVERIFY2(rate > 6 && rate < 14, qPrintable(QStringLiteral("%1 reads/s").arg(rate)));
    QCOMPARE(wire->Poll().count(kReadPosition), wire->Poll().count(kReadVelocity));
}

// Each list has two entries: what the first click must lead to, then the second.
void TestDialogMotion::enableFollowsControllerBit_data()
{
    QTest::addColumn<bool>("enabledElsewhere");
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<QStringList>("status");
    QTest::addColumn<QStringList>("button");
    QTest::newRow("axis off") << false
                              << Lines({"fc=15 addr=6000 qty=1 values=1",
                                        "fc=15 addr=6000 qty=1 values=0"})
                              << Lines({"Enabled", "Disabled"}) << Lines({"Disable", "Enable"});
    // The text still says "Disabled": the bit read from the controller decides.
    QTest::newRow("axis switched on by another client")
        << true << Lines({"fc=15 addr=6000 qty=1 values=0", "fc=15 addr=6000 qty=1 values=1"})
        << Lines({"Disabled", "Enabled"}) << Lines({"Enable", "Disable"});
}

void TestDialogMotion::enableFollowsControllerBit()
{
    QFETCH(bool, enabledElsewhere);
    QFETCH(QStringList, writes);
    QFETCH(QStringList, status);
    QFETCH(QStringList, button);

    QVERIFY(Open());
    // Set behind the dialog's back, so in the second row its text and the controller's bit
    // disagree before the first click.
    QVERIFY(machine->SetCoil(AxisCoil(0, kEnable), enabledElsewhere));
    for (int click = 0; click < 2; ++click) {
        wire->Clear();
        QTest::mouseClick(ui<QPushButton>("btnMotionEnable"), Qt::LeftButton);
        QVERIFY(wire->WaitFor(writes[click]));
        // The whole list is compared, so a click that writes anything besides the one enable coil
        // fails.
        QCOMPARE(wire->Writes(), QStringList{writes[click]});
        // The periodic refresh does not send this request, so finding it after Clear() shows that
        // the click itself read the bit.
        QVERIFY(wire->Poll().contains(kReadBits));
        QCOMPARE(ui<QLineEdit>("lEditAxisStatus")->text(), status[click]);
        QCOMPARE(ui<QPushButton>("btnMotionEnable")->text(), button[click]);
        // The expected coil is the last character of the request: "values=1" must leave 1,
        // "values=0" must leave 0.
        QCOMPARE(machine->Coil(AxisCoil(0, kEnable)),
                 writes[click].endsWith(QLatin1Char('1')) ? 1 : 0);
    }
    QVERIFY(window->messages.isEmpty());
}

void TestDialogMotion::jogWhileHeld_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("velocity");
    QTest::newRow("Jog +") << "btnMotionJogPos"
                           << "fc=15 addr=6014 qty=1 values=1"
                           << "100";
    // Both directions write the same positive speed. Only the request bit differs, 6015 and not
    // 6014, and the sign of the shown velocity follows from it.
    QTest::newRow("Jog -") << "btnMotionJogNeg"
                           << "fc=15 addr=6015 qty=1 values=1"
                           << "-100";
}

void TestDialogMotion::jogWhileHeld()
{
    QFETCH(QString, button);
    QFETCH(QString, request);
    QFETCH(QString, velocity);

    QVERIFY(Open());
    // Without this the jog would be refused, as the rows of refusedCommands() show.
    QVERIFY(machine->SetCoil(AxisCoil(0, kEnable), true));
    auto *jog = ui<QPushButton>(button.toLatin1().constData());
    // Coils 6010 to 6015, which include the requests for MoveAbs (6010), MoveRel (6011), Jog +
    // (6014) and Jog - (6015).
    const QString stop = QStringLiteral("fc=15 addr=6010 qty=6 values=0,0,0,0,0,0");

    // Pressed: jog speed 100 (its magnitude), acceleration and
    // deceleration time 100, then the request bit of the direction.
    wire->Clear();
    // Press and release are sent separately, so the button stays down while refreshes bring in the
    // velocity.
    QTest::mousePress(jog, Qt::LeftButton);
    QVERIFY(wire->WaitFor(request));
    QCOMPARE(wire->Writes(),
             (QStringList{QStringLiteral("fc=16 addr=10176 qty=2 values=100,0"),
                          QStringLiteral("fc=16 addr=10112 qty=2 values=100,0"),
                          QStringLiteral("fc=16 addr=10128 qty=2 values=100,0"), request}));
    QTRY_COMPARE(ui<QLineEdit>("lEditAxisVel")->text(), velocity);

    // Released: one stop that clears all six request bits.
    wire->Clear();
    QTest::mouseRelease(jog, Qt::LeftButton);
    QVERIFY(wire->WaitFor(stop));
    QCOMPARE(wire->Writes(), QStringList{stop});
    QTRY_COMPARE(ui<QLineEdit>("lEditAxisVel")->text(), QStringLiteral("0"));
    QCOMPARE(machine->Coil(AxisCoil(0, kReqJogPos)), 0);
    QCOMPARE(machine->Coil(AxisCoil(0, kReqJogNeg)), 0);
    QVERIFY(window->messages.isEmpty());
}

void TestDialogMotion::movesWithBusyCheck_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("distance");
    QTest::addColumn<QString>("speed");
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<int>("direction");
    // The order of the writes is part of the expectation: distance, speed, acceleration and
    // deceleration time, and the request bit last, so the move starts with all its parameters in
    // place.
    QTest::newRow("MoveRel with the defaults")
        << "btnMoveRel"
        << "1000"
        << "100"
        << Lines({"fc=16 addr=10406 qty=2 values=1000,0", "fc=16 addr=10404 qty=2 values=100,0",
                  "fc=16 addr=10112 qty=2 values=100,0", "fc=16 addr=10128 qty=2 values=100,0",
                  "fc=15 addr=6011 qty=1 values=1"})
        << 1;
    // Differs from MoveRel only in the request bit: 6010 in place of 6011.
    QTest::newRow("MoveAbs with the defaults")
        << "btnMoveAbs"
        << "1000"
        << "100"
        << Lines({"fc=16 addr=10406 qty=2 values=1000,0", "fc=16 addr=10404 qty=2 values=100,0",
                  "fc=16 addr=10112 qty=2 values=100,0", "fc=16 addr=10128 qty=2 values=100,0",
                  "fc=15 addr=6010 qty=1 values=1"})
        << 1;
    // -250 is 0xFFFFFF06, so the low word is 0xFF06 = 65286 and the high word 65535. The speed
    // text shows that a number followed by other text counts as that number.
    QTest::newRow("MoveAbs to -250 at 40")
        << "btnMoveAbs"
        << "-250"
        << "40 units/s"
        << Lines({"fc=16 addr=10406 qty=2 values=65286,65535", "fc=16 addr=10404 qty=2 values=40,0",
                  "fc=16 addr=10112 qty=2 values=100,0", "fc=16 addr=10128 qty=2 values=100,0",
                  "fc=15 addr=6010 qty=1 values=1"})
        << -1;
}

void TestDialogMotion::movesWithBusyCheck()
{
    QFETCH(QString, button);
    QFETCH(QString, distance);
    QFETCH(QString, speed);
    QFETCH(QStringList, writes);
    QFETCH(int, direction);

    QVERIFY(Open());
    QVERIFY(machine->SetCoil(AxisCoil(0, kEnable), true));
    ui<QLineEdit>("lEditMoveDistance")->setText(distance);
    ui<QLineEdit>("lEditMoveVel")->setText(speed);
    auto *move = ui<QPushButton>(button.toLatin1().constData());

    // Busy read, the library's enable read, the parameters, the request bit.
    wire->Clear();
    QTest::mouseClick(move, Qt::LeftButton);
    QVERIFY(wire->WaitFor(writes.last()));
    QCOMPARE(wire->Writes(), writes);
    // An exact count: a third read would mean that the click, or the refresh, asks for the bits
    // more often than needed.
    QCOMPARE(wire->Poll().count(kReadBits), 2);

    // The axis moves; the dialog shows it.
    QTRY_VERIFY(ui<QLineEdit>("lEditAxisPos")->text().toInt() * direction > 0);
    // Multiplying by `direction` lets one check serve both signs: -40 * -1 is positive, while a
    // velocity of 0 keeps the retry going.
    QTRY_VERIFY(ui<QLineEdit>("lEditAxisVel")->text().toInt() * direction > 0);

    // While it is busy the button only reads the busy bit.
    QTRY_COMPARE(machine->Coil(AxisCoil(0, kBusy)), 1);
    wire->Clear();
    // This click has to fall within the first move, so the distances in the rows must be long
    // enough for the axis to be still under way.
    QTest::mouseClick(move, Qt::LeftButton);
    // A refused click has no write to wait for. The window's next read marks a point after the
    // click up to which the wire can be judged.
    QVERIFY(wire->WaitForNext(kClock));
    // One read and not two: the busy bit ends the command before the library's enable read.
    QCOMPARE(wire->Poll().count(kReadBits), 1);
    QCOMPARE(wire->Writes(), QStringList());
    QVERIFY(window->messages.isEmpty());
}

void TestDialogMotion::refusedCommands_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("axisEnabled");
    QTest::addColumn<QString>("speed");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("code");
    QTest::newRow("Jog + on a disabled axis")
        << "btnMotionJogPos" << false << "100" << true << RC_ERR_AXIS_DISABLED;
    QTest::newRow("Jog - on a disabled axis")
        << "btnMotionJogNeg" << false << "100" << true << RC_ERR_AXIS_DISABLED;
    QTest::newRow("MoveRel on a disabled axis")
        << "btnMoveRel" << false << "100" << true << RC_ERR_AXIS_DISABLED;
    QTest::newRow("MoveRel at a negative speed")
        << "btnMoveRel" << true << "-5" << true << RC_ERR_AXIS_SPEED;
    // Text with no number in it gets the same error code as a negative speed.
    QTest::newRow("MoveAbs at a speed that is no number")
        << "btnMoveAbs" << true << "fast" << true << RC_ERR_AXIS_SPEED;
    // The axis is off here, so the coil must still be 0 at the end.
    QTest::newRow("Enable without a connection")
        << "btnMotionEnable" << false << "100" << false << RC_ERR_NO_COMM;
}

void TestDialogMotion::refusedCommands()
{
    QFETCH(QString, button);
    QFETCH(bool, axisEnabled);
    QFETCH(QString, speed);
    QFETCH(bool, connected);
    QFETCH(int, code);

    QVERIFY(Open());
    QVERIFY(machine->SetCoil(AxisCoil(0, kEnable), axisEnabled));
    ui<QLineEdit>("lEditMoveVel")->setText(speed);
    if (!connected)
        Child<QPushButton>(window.get(), "btnDisconnect")->click();

    wire->Clear();
    // A click is a press and a release. For a jog button the press is refused and the release
    // still sends the stop, which must not add a second message.
    QTest::mouseClick(ui<QPushButton>(button.toLatin1().constData()), Qt::LeftButton);
    QCOMPARE(window->messages, QStringList{CommFail(code)});
    // Without a connection the window sends no reads, so there would be no clock to wait for.
    if (connected)
        QVERIFY(wire->WaitForNext(kClock));
    // No parameter written, no request bit set (a released jog button
    // still sends its stop).
    for (const QString &write : wire->Writes())
        QVERIFY2(write == QLatin1String("fc=15 addr=6010 qty=6 values=0,0,0,0,0,0"),
                 qPrintable(write));
    // Read through the side client, so the check also works in the row where the panel is
    // disconnected.
    QCOMPARE(machine->Coil(AxisCoil(0, kEnable)), axisEnabled ? 1 : 0);
}

void TestDialogMotion::refreshFailureEndsConnection_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("stopSimulator");
    QTest::addColumn<bool>("closeSeen"); // the controller sees the panel close the link
    QTest::newRow("simulator stopped") << QStringList() << true << false;
    QTest::newRow("connection closed by the controller")
        << QStringList{"--close-after", "9"} << false << false;
    // arg() puts the same address in both places of "%1-%1", so the option names the velocity
    // register alone.
    QTest::newRow("controller answers the velocity read with an exception")
        << QStringList{"--exception", QStringLiteral("%1-%1").arg(AxisRegister(0, kVelocityWord))}
        << false << true;
}

void TestDialogMotion::refreshFailureEndsConnection()
{
    QFETCH(QStringList, simArgs);
    QFETCH(bool, stopSimulator);
    QFETCH(bool, closeSeen);

    std::vector<std::string> args;
    for (const QString &arg : simArgs)
        args.push_back(arg.toStdString());
    // The window itself reads nothing: the dialog's refresh meets the failure.
    QVERIFY(Open(args, QStringLiteral("0")));
    // Makes sure the dialog's refresh is running before the simulator is stopped. In the exception
    // row this read is the one that fails.
    QVERIFY(wire->WaitFor(kReadVelocity));
    if (stopSimulator)
        sim->Stop();

    // The connection ends as after the window's own failed refresh.
    QTRY_COMPARE(window->GetCommState(), 0);
    QCOMPARE(window->GetCid(), -1);
    QVERIFY(Child<QPushButton>(window.get(), "btnConnect")->isEnabled());
    QCOMPARE(Child<QPushButton>(window.get(), "btnConnect")->text(), QStringLiteral("connect"));
    QVERIFY(!Child<QPushButton>(window.get(), "btnDisconnect")->isEnabled());
    QVERIFY(!Child<QPushButton>(window.get(), "btnSetAllOut")->isEnabled());
    // The side client is the controller's first connection, the panel its
    // second.
    if (closeSeen)
        QVERIFY(sim->WaitForEvent("close conn=2"));
    QCOMPARE(window->messages, QStringList{CommFail(RC_ERR_COMM_IO)});
    // About five refresh periods: a refresh that kept failing would add more messages in this
    // time.
    QTest::qWait(500);
    QCOMPARE(window->messages, QStringList{CommFail(RC_ERR_COMM_IO)});
    // The failure ends the connection but leaves the dialog open.
    QVERIFY(dialog);

    // Connecting again works, and the open dialog reads the new controller.
    Simulator next;
    // A second simulator is needed because the first may be stopped or set up to fail again.
    QVERIFY(next.port() != 0);
    Wire nextWire(next);
    ConnectTo(*window, next.port());
    QCOMPARE(window->GetCommState(), 1);
    // The dialog is not touched after the reconnect, so its refresh has to pick up the new
    // connection by itself.
    QVERIFY(nextWire.WaitFor(kReadPosition));
    Child<QPushButton>(window.get(), "btnDisconnect")->click();
    QCOMPARE(window->messages.size(), 1);
}

void TestDialogMotion::closedDialogIsDeleted_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("closed") << false;
    QTest::newRow("Escape pressed") << true;
}

void TestDialogMotion::closedDialogIsDeleted()
{
    QFETCH(bool, escape);

    QVERIFY(Open());
    QVERIFY(wire->WaitFor(kReadPosition));
    // Escape ends a QDialog through reject(), not through a call of close(), so deletion is
    // checked both ways.
    if (escape)
        QTest::keyClick(dialog.data(), Qt::Key_Escape);
    else
        dialog->close();
    // Retried because the deletion may wait for the event loop.
    QTRY_VERIFY(dialog.isNull());

    // Its refresh went with it: the window's refresh goes on alone.
    wire->Clear();
    // Three reads by the window give a leftover dialog timer time to show up on the wire.
    for (int i = 0; i < 3; ++i)
        QVERIFY(wire->WaitForNext(kClock));
    QCOMPARE(wire->Poll().filter(QStringLiteral("addr=10022")), QStringList());
    QCOMPARE(wire->Poll().filter(QStringLiteral("addr=6000")), QStringList());

    // The button makes a new one.
    Child<QPushButton>(window.get(), "btnMotionDlg")->click();
    // `dialog` stays null after the reopening, so the new one is looked up through the window. A
    // count of 1 also shows that no old dialog is left beside it.
    QCOMPARE(window->findChildren<Dialog_Motion *>().size(), 1);
    QVERIFY(wire->WaitFor(kReadPosition));
    QVERIFY(window->messages.isEmpty());
}

// Return in a field must not click a default button: "Enable" would switch
// the axis on (or off, which stops it at once).
void TestDialogMotion::returnInAFieldSendsNothing_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::newRow("Distance") << "lEditMoveDistance"
                              << "200";
    QTest::newRow("Velocity") << "lEditMoveVel"
                              << "50";
}

void TestDialogMotion::returnInAFieldSendsNothing()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QVERIFY(Open());
    // Qt makes push buttons in a dialog auto-default unless told otherwise, and Return in a line
    // edit would then click one of them.
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        QVERIFY2(!button->isDefault(), qPrintable(button->objectName()));
        QVERIFY2(!button->autoDefault(), qPrintable(button->objectName()));
    }
    // The search is recursive, so it covers the window's own buttons and, once more, those of its
    // child dialog.
    for (QPushButton *button : window->findChildren<QPushButton *>()) {
        QVERIFY2(!button->isDefault(), qPrintable(button->objectName()));
        QVERIFY2(!button->autoDefault(), qPrintable(button->objectName()));
    }

    auto *edit = ui<QLineEdit>(field.toLatin1().constData());
    edit->setFocus();
    // The typed text replaces the selected default; without the selection it would be added to it.
    edit->selectAll();
    QTest::keyClicks(edit, text);
    wire->Clear();
    QTest::keyClick(edit, Qt::Key_Return);
    // Key_Enter is the keypad's key, which Qt reports separately from Key_Return.
    QTest::keyClick(edit, Qt::Key_Enter);
    QTest::qWait(300);
    // Reads are expected, since the refresh goes on. Only the write functions, fc=15 for coils and
    // fc=16 for registers, count as a failure.
    for (const QString &request : wire->Poll())
        QVERIFY2(!request.startsWith(QStringLiteral("fc=15")) &&
                     !request.startsWith(QStringLiteral("fc=16")),
                 qPrintable(request));
    QVERIFY(dialog->isVisible());
    QCOMPARE(ui<QLineEdit>("lEditAxisStatus")->text(), QStringLiteral("Disabled"));
    QCOMPARE(edit->text(), text);
}

// The class with Q_OBJECT is defined in a .cpp, so the moc output has to be included after it.
QTEST_MAIN(TestDialogMotion)
#include "tst_dialog_motion.moc"
