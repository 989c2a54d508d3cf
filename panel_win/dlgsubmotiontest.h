// The motion test page ("MotionTest"): position and speed of up to 12 axes,
// the status of the selected axis, single and periodic refresh, and the
// axis commands.
#ifndef KORVEX_DLGSUBMOTIONTEST_H
#define KORVEX_DLGSUBMOTIONTEST_H

#include <cstdint>

#include "dialog.h"
#include "motion_page.h"

// The control members are wrappers that stay without handles until DoDataExchange binds them
// during window creation.
class CDlgSubMotionTest : public dlg::Dialog
{
public:
    CDlgSubMotionTest();
    void InitMotionPage();
    void LoadAxisCount();
    void OnDisconnected();

protected:
    void DoDataExchange(dlg::DataExchange &dx) override;
    void OnTimer(UINT_PTR id) override;

private:
    void UpdateModeInputs();
    void ShowAxisCount(uint16_t count);
    // Returns the result code and leaves reporting to the caller, because the timer path has to
    // stop the timer before it shows an error.
    int RefreshAxisInfo();
    // bStatus also fills the status fields, for the selected axis.
    void ShowAxisInfo(int axis, const _axis_info &info, bool bStatus);
    void SetPeriodicRefresh(bool bOn);

    void OnBnClickedRefreshOnce();
    void OnBnClickedPeriodic();
    void OnBnClickedExecute();
    void OnBnClickedStop();
    void OnCbnSelchangeAxis();

    struct AxisRow {
        dlg::Static positionLabel, speedLabel;
        dlg::Edit position, speed;
    };
    // Indexed by axis number.
    AxisRow m_rows[korvex::kPageAxes];
    dlg::Button m_btnRefreshOnce, m_checkPeriodic;
    dlg::ComboBox m_comboMode, m_comboAxis;
    dlg::Static m_staticPosition;
    dlg::Edit m_editPosition, m_editSpeed, m_editAcc, m_editDec, m_editOffset, m_editAxisCount;
    dlg::Static m_staticState, m_staticEnable, m_staticBusy, m_staticDone, m_staticHome,
        m_staticLimitPos, m_staticLimitNeg;

    // 1 while the refresh timer is meant to run, otherwise 0; SetPeriodicRefresh changes it
    // together with the timer.
    int m_bPeriodic = 0;
    // The PageAxisCount value, not the raw count.
    int m_nAxisCount = 0;
};

#endif
