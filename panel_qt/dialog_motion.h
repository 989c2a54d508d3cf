#ifndef DIALOG_MOTION_H
#define DIALOG_MOTION_H

#include <QDialog>

#include "motion_axis.h"

QT_BEGIN_NAMESPACE
namespace Ui
{
class Dialog_Motion;
}
class QTimer;
QT_END_NAMESPACE

class MainWindow;

// Drives axis 0 on the main window's connection: shows its position and
// velocity every 100 ms, toggles its enable, jogs it while a button is held
// and starts relative and absolute moves. Deleted when closed.
class Dialog_Motion : public QDialog
{
    Q_OBJECT

public:
    explicit Dialog_Motion(MainWindow *parent);
    ~Dialog_Motion() override;

private slots:
    void on_btnMotionEnable_clicked();
    void on_btnMotionJogPos_pressed();
    void on_btnMotionJogPos_released();
    void on_btnMotionJogNeg_pressed();
    void on_btnMotionJogNeg_released();
    void on_btnMoveRel_clicked();
    void on_btnMoveAbs_clicked();

    void TimerRefreshAxis();

private:
    // The main window's connection; not connected without a main window.
    const tqpanel::PanelLink &Link() const;
    // Shows a command's code, unless it is RC_OK, in the main window.
    void ShowFail(int rc);
    void StartMove(tqpanel::MoveKind kind);

    Ui::Dialog_Motion *ui;
    MainWindow *m_pMainWindow;
    QTimer *m_pRefreshTimer;
    tqpanel::MotionAxis m_axis;
};

#endif // DIALOG_MOTION_H
