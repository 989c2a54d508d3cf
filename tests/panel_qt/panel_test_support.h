// What the panel tests share: a main window that records its messages, a
// view of the requests the panel put on the wire, and a second client of
// the simulator that plays the machine around the controller.
#pragma once

#include <QAbstractButton>
#include <QLineEdit>
#include <QStringList>
#include <QtTest>

#include <modbus.h>

#include <memory>

#include "axis_layout.h"
#include "mainwindow.h"
#include "sim_harness.h"

namespace paneltest
{

constexpr int kPanelUnit = 1; // the panel talks to unit 1
constexpr int kSideUnit = 2;  // the side client's requests carry unit 2

using namespace tqsim::layout; // the axis coils and registers the panel works on
namespace coil
{
constexpr int kX = 10000; // the coil of X0 on the controller
constexpr int kY = 12000; // the coil of Y0
} // namespace coil

// A main window whose messages are recorded instead of shown in a box.
class RecordingMainWindow : public MainWindow
{
public:
    QStringList messages;

protected:
    void ShowTipsInfo(const QString &text) override { messages << text; }
};

template <class T>
T *Child(const QObject *parent, const char *name)
{
    T *child = parent->findChild<T *>(QLatin1String(name));
    if (!child)
        qWarning("no child %s", name);
    return child;
}

inline QString CommFail(int code)
{
    return QStringLiteral("Comm FAIL! ErrorCode = %1").arg(code);
}

// Fills in the loopback address and the simulator's port, then connects.
inline void ConnectTo(MainWindow &window, int port)
{
    Child<QLineEdit>(&window, "lEdtEnetIP")->setText(QStringLiteral("127.0.0.1"));
    Child<QLineEdit>(&window, "lEdtEnetPort")->setText(QString::number(port));
    Child<QAbstractButton>(&window, "btnConnect")->click();
}

// The panel's requests as the simulator traced them, one line each in the
// trace's own form: "fc=15 addr=12010 qty=1 values=1".
class Wire
{
public:
    explicit Wire(tqtest::Simulator &sim) : m_sim(sim) {}

    // Collects what arrived since the last call; returns all collected.
    const QStringList &Poll()
    {
        for (const auto &request : m_sim.TakeRequests()) {
            if (request.unit != kPanelUnit)
                continue;
            QString line = QStringLiteral("fc=%1 addr=%2 qty=%3")
                               .arg(request.function)
                               .arg(request.address)
                               .arg(request.quantity);
            if (!request.values.empty()) {
                QStringList values;
                for (int v : request.values)
                    values << QString::number(v);
                line += QStringLiteral(" values=") + values.join(QLatin1Char(','));
            }
            m_lines << line;
        }
        return m_lines;
    }

    void Clear()
    {
        Poll();
        m_lines.clear();
    }

    bool Contains(const QString &line) { return Poll().contains(line); }

    // The collected writes (function 15 or 16), in order.
    QStringList Writes()
    {
        QStringList writes;
        for (const QString &line : Poll())
            if (line.startsWith(QLatin1String("fc=15 ")) ||
                line.startsWith(QLatin1String("fc=16 ")))
                writes << line;
        return writes;
    }

    // Waits until `line` is among the requests collected since Clear().
    bool WaitFor(const QString &line, int timeoutMs = 5000) { return WaitFrom(0, line, timeoutMs); }

    // Waits until `line` arrives anew; everything the panel sent before it
    // is then certainly collected too.
    bool WaitForNext(const QString &line, int timeoutMs = 5000)
    {
        return WaitFrom(Poll().size(), line, timeoutMs);
    }

    // How many times a second `line` arrives, over about `windowMs`: from
    // one arrival to the first one after the window, by the elapsed time
    // measured here. A rate, so that a late event loop gives a count of its
    // own, not a failure; 0 when `line` stops arriving.
    double RatePerSecond(const QString &line, int windowMs = 2000)
    {
        if (!WaitForNext(line))
            return 0;
        const int first = Poll().size();
        QElapsedTimer timer;
        timer.start();
        QTest::qWait(windowMs);
        if (!WaitForNext(line))
            return 0;
        const double seconds = timer.elapsed() / 1000.0;
        return Poll().mid(first).count(line) / seconds;
    }

private:
    bool WaitFrom(int first, const QString &line, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        do {
            const QStringList &lines = Poll();
            for (int i = first; i < lines.size(); ++i)
                if (lines[i] == line)
                    return true;
            QTest::qWait(20);
        } while (timer.elapsed() < timeoutMs);
        return false;
    }

    tqtest::Simulator &m_sim;
    QStringList m_lines;
};

// A second client of the simulator: sets inputs and reads back what the
// controller holds, with single-element functions (5, 6) and unit 2 so
// that its requests never mix with the panel's.
class SideClient
{
public:
    explicit SideClient(int port) : m_ctx(modbus_new_tcp("127.0.0.1", port), &modbus_free)
    {
        if (m_ctx && modbus_connect(m_ctx.get()) == 0)
            modbus_set_slave(m_ctx.get(), kSideUnit);
        else
            m_ctx.reset();
    }
    ~SideClient()
    {
        if (m_ctx)
            modbus_close(m_ctx.get());
    }

    bool ok() const { return bool(m_ctx); }

    bool SetCoil(int address, bool on)
    {
        return m_ctx && modbus_write_bit(m_ctx.get(), address, on ? 1 : 0) == 1;
    }
    bool SetRegister(int address, uint16_t value)
    {
        return m_ctx && modbus_write_register(m_ctx.get(), address, value) == 1;
    }
    // 0 or 1, or -1 when the read failed.
    int Coil(int address)
    {
        uint8_t bit = 0;
        return m_ctx && modbus_read_bits(m_ctx.get(), address, 1, &bit) == 1 ? bit : -1;
    }

private:
    std::unique_ptr<modbus_t, decltype(&modbus_free)> m_ctx;
};

} // namespace paneltest
