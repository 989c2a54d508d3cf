/*
 * Connects the dialog's buttons and a repeating timer to one MotionAxis, which gets the main
 * window's link afresh on every call. Codes other than RC_OK go back to the main window: those of
 * button commands are shown there, while one from the periodic refresh closes the connection. The
 * dialog keeps no link of its own.
 */
#include "dialog_motion.h"
#include "ui_dialog_motion.h"

#include "field_text.h"
#include "mainwindow.h"

#include <QTimer>

using tqpanel::JogDirection;
using tqpanel::MoveKind;

Dialog_Motion::Dialog_Motion(MainWindow *parent)
    : QDialog(parent), ui(new Ui::Dialog_Motion), m_pMainWindow(parent)
{
    ui->setupUi(this);
    // Closing the dialog deletes it, so it has to be created with new and not used after it
    // closes.
    setAttribute(Qt::WA_DeleteOnClose);

    m_pRefreshTimer = new QTimer(this);
    m_pRefreshTimer->setInterval(tqpanel::kRefreshIntervalMs);
    connect(m_pRefreshTimer, &QTimer::timeout, this, &Dialog_Motion::TimerRefreshAxis);
    m_pRefreshTimer->start();
}

Dialog_Motion::~Dialog_Motion()
{
    m_pRefreshTimer->stop();
    delete ui;
}

const tqpanel::PanelLink &Dialog_Motion::Link() const
{
    // Link returns a reference, so the stand-by for a missing main window must outlive the call;
    // being static, it does.
    static const tqpanel::PanelLink none;
    return m_pMainWindow ? m_pMainWindow->Link() : none;
}

void Dialog_Motion::ShowFail(int rc)
{
    if (rc != RC_OK && m_pMainWindow)
        m_pMainWindow->ShowCommFailErrInfo(rc);
}

void Dialog_Motion::TimerRefreshAxis()
{
    const int rc = m_axis.Refresh(Link(), [this](const tqpanel::AxisReading &reading) {
        ui->lEditAxisPos->setText(QString::number(reading.position));
        ui->lEditAxisVel->setText(QString::number(reading.velocity));
    });
    // A lost controller ends the connection, just as the main window's own
    // refresh does. (A failed read means a main window whose link was
    // connected.)
    if (rc != RC_OK)
        m_pMainWindow->CloseCommOnFail(rc);
}

void Dialog_Motion::on_btnMotionEnable_clicked()
{
    const int rc = m_axis.ToggleEnable(Link());
    // On a failure the status text and the button's caption stay as they were. Otherwise both
    // follow the state m_axis holds after the toggle, the caption naming the next action.
    if (rc != RC_OK) {
        ShowFail(rc);
        return;
    }
    if (m_axis.enabled()) {
        ui->lEditAxisStatus->setText(tr("Enabled"));
        ui->btnMotionEnable->setText(tr("Disable"));
    } else {
        ui->lEditAxisStatus->setText(tr("Disabled"));
        ui->btnMotionEnable->setText(tr("Enable"));
    }
}

void Dialog_Motion::on_btnMotionJogPos_pressed()
{
    ShowFail(m_axis.StartJog(Link(), JogDirection::Positive));
}

void Dialog_Motion::on_btnMotionJogPos_released()
{
    // The jog ends by this call on release, which is made even when the StartJog of the press
    // failed.
    ShowFail(m_axis.Stop(Link()));
}

void Dialog_Motion::on_btnMotionJogNeg_pressed()
{
    ShowFail(m_axis.StartJog(Link(), JogDirection::Negative));
}

void Dialog_Motion::on_btnMotionJogNeg_released()
{
    ShowFail(m_axis.Stop(Link()));
}

void Dialog_Motion::StartMove(MoveKind kind)
{
    ShowFail(m_axis.StartMove(Link(), kind, Latin1(ui->lEditMoveDistance->text()),
                              Latin1(ui->lEditMoveVel->text())));
}

void Dialog_Motion::on_btnMoveRel_clicked()
{
    StartMove(MoveKind::Relative);
}

void Dialog_Motion::on_btnMoveAbs_clicked()
{
    StartMove(MoveKind::Absolute);
}
