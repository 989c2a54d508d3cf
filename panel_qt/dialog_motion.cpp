/*
 * Turns button presses and a repeating timer into TQ_Motion calls for axis 0, over a connection
 * that the main window owns. The connection id is not kept here: Cid() asks the main window each
 * time, so the next call picks up a reconnect. Button failures are only reported through ShowFail,
 * while a failed timer read closes the connection for both windows.
 */
#include "dialog_motion.h"
#include "ui_dialog_motion.h"

#include "leading_number.h"
#include "mainwindow.h"

#include <QTimer>

namespace
{

constexpr int kAxis = 0;
constexpr int kRefreshIntervalMs = 100;
constexpr int32_t kJogSpeed = 100;
constexpr int32_t kAccTime = 100;
constexpr int32_t kDecTime = 100;

} // namespace

Dialog_Motion::Dialog_Motion(MainWindow *parent)
    : QDialog(parent), ui(new Ui::Dialog_Motion), m_pMainWindow(parent)
{
    ui->setupUi(this);
    // Closing frees the dialog, so it must be created with new and its opener must not hold on to
    // the pointer.
    setAttribute(Qt::WA_DeleteOnClose);

    m_pRefreshTimer = new QTimer(this);
    m_pRefreshTimer->setInterval(kRefreshIntervalMs);
    connect(m_pRefreshTimer, &QTimer::timeout, this, &Dialog_Motion::TimerRefreshAxis);
    m_pRefreshTimer->start();
}

Dialog_Motion::~Dialog_Motion()
{
    m_pRefreshTimer->stop();
    delete ui;
}

int Dialog_Motion::Cid() const
{
    // -1 is also what the main window holds while it is not connected.
    return m_pMainWindow ? m_pMainWindow->GetCid() : -1;
}

void Dialog_Motion::ShowFail(int rc)
{
    if (m_pMainWindow)
        m_pMainWindow->ShowCommFailErrInfo(rc);
}

void Dialog_Motion::TimerRefreshAxis()
{
    if (!m_pMainWindow || m_pMainWindow->GetCommState() == 0)
        return;

    int32_t position = 0;
    int32_t velocity = 0;
    int rc = TQ_MotionGetAxisPosition(Cid(), kAxis, &position);
    // Read only after the position succeeded, so rc keeps the first failure and the two fields
    // change only as a pair.
    if (rc == RC_OK)
        rc = TQ_MotionGetAxisVelocity(Cid(), kAxis, &velocity);
    if (rc != RC_OK) {
        // A lost controller ends the connection, just as the main window's
        // own refresh does.
        m_pMainWindow->CloseCommOnFail(rc);
        return;
    }
    ui->lEditAxisPos->setText(QString::number(position));
    ui->lEditAxisVel->setText(QString::number(velocity));
}

void Dialog_Motion::on_btnMotionEnable_clicked()
{
    // The choice follows the controller's enable bit, not the text shown.
    uint8_t enabled = 0;
    int rc = TQ_MotionGetAxisEnable(Cid(), kAxis, &enabled);
    if (rc != RC_OK) {
        ShowFail(rc);
        return;
    }
    rc = TQ_MotionSetAxisEnable(Cid(), kAxis, enabled ? 0 : 1);
    if (rc != RC_OK) {
        ShowFail(rc);
        return;
    }
    // enabled still holds the state from before the write, so the nonzero branch shows the axis as
    // now disabled.
    if (enabled) {
        ui->lEditAxisStatus->setText(tr("Disabled"));
        ui->btnMotionEnable->setText(tr("Enable"));
    } else {
        ui->lEditAxisStatus->setText(tr("Enabled"));
        ui->btnMotionEnable->setText(tr("Disable"));
    }
}

void Dialog_Motion::on_btnMotionJogPos_pressed()
{
    // Nothing in this handler ends the jog; that is left to the stop call in the released handler.
    const int rc = TQ_MotionSetAxisJogging(Cid(), kAxis, kJogSpeed, kAccTime, kDecTime);
    if (rc != RC_OK)
        ShowFail(rc);
}

void Dialog_Motion::on_btnMotionJogPos_released()
{
    const int rc = TQ_MotionSetAxisStop(Cid(), kAxis);
    if (rc != RC_OK)
        ShowFail(rc);
}

void Dialog_Motion::on_btnMotionJogNeg_pressed()
{
    // The sign of the speed carries the direction: -100 here against 100 for the other button.
    const int rc = TQ_MotionSetAxisJogging(Cid(), kAxis, -kJogSpeed, kAccTime, kDecTime);
    if (rc != RC_OK)
        ShowFail(rc);
}

void Dialog_Motion::on_btnMotionJogNeg_released()
{
    // Stopping needs no direction, so both buttons share one stop.
    on_btnMotionJogPos_released();
}

void Dialog_Motion::StartMove(bool absolute)
{
    // A failed busy query is not reported and does not stop the move.
    uint8_t busy = 0;
    TQ_MotionGetAxisBusy(Cid(), kAxis, &busy);
    if (busy)
        return;

    const int32_t distance = LeadingInt32(ui->lEditMoveDistance->text());
    const int32_t speed = LeadingInt32(ui->lEditMoveVel->text());
    const int rc = absolute
                       ? TQ_MotionSetAxisMoveAbs(Cid(), kAxis, distance, speed, kAccTime, kDecTime)
                       : TQ_MotionSetAxisMoveInc(Cid(), kAxis, distance, speed, kAccTime, kDecTime);
    if (rc != RC_OK)
        ShowFail(rc);
}

void Dialog_Motion::on_btnMoveRel_clicked()
{
    StartMove(false);
}

void Dialog_Motion::on_btnMoveAbs_clicked()
{
    StartMove(true);
}
