#ifndef DIALOG_MOTION_H
#define DIALOG_MOTION_H

#include <QDialog>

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
    int Cid() const;
    void ShowFail(int rc);
    // Starts a move unless the axis is busy; absolute or relative.
    void StartMove(bool absolute);

    Ui::Dialog_Motion *ui;
    MainWindow *m_pMainWindow;
    QTimer *m_pRefreshTimer;
};

#endif // DIALOG_MOTION_H
