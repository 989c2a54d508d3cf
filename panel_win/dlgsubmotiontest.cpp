/*
 * Shows positions, speeds and status of the axes and issues commands to the selected one.
 * LoadAxisCount sets m_nAxisCount, which refreshes and commands then pass on as their limit. A
 * refresh, started by button or timer, delivers its results axis by axis to ShowAxisInfo.
 * InitMotionPage resets the count to zero, so it has to run before LoadAxisCount, and both need
 * the created window.
 */
#include "dlgsubmotiontest.h"

#include "app.h"
#include "errordisplay.h"
#include "link_state.h"
#include "resource.h"

namespace
{

// Setting a timer again with the same id replaces the running one instead of adding a second.
const UINT_PTR kRefreshTimer = 1;

// The four control ids of axis row k.
struct RowIds {
    int positionLabel, position, speedLabel, speed;
};

// Row 0 has ids of its own; the others take four consecutive ids each from IDC_AXIS_ROWS_FIRST.
// Row 3 starts at an offset of 4 * 2 = 8 and uses offsets 8 to 11, so the resource ids must stay
// contiguous and in this order.
RowIds AxisRowIds(int k)
{
    if (k == 0)
        return {IDC_STATIC_AXIS0_POS, IDC_EDIT_AXIS0_POS, IDC_STATIC_AXIS0_SPEED,
                IDC_EDIT_AXIS0_SPEED};
    int first = IDC_AXIS_ROWS_FIRST + 4 * (k - 1);
    return {first, first + 1, first + 2, first + 3};
}

} // namespace

CDlgSubMotionTest::CDlgSubMotionTest() : dlg::Dialog(IDD_DLG_SUB_MOTION_TEST)
{
    OnCommand(IDC_BTN_REFRESH_ONCE, BN_CLICKED, &CDlgSubMotionTest::OnBnClickedRefreshOnce);
    OnCommand(IDC_CHECK_PERIODIC, BN_CLICKED, &CDlgSubMotionTest::OnBnClickedPeriodic);
    OnCommand(IDC_BTN_EXECUTE, BN_CLICKED, &CDlgSubMotionTest::OnBnClickedExecute);
    OnCommand(IDC_BTN_STOP, BN_CLICKED, &CDlgSubMotionTest::OnBnClickedStop);
    OnCommand(IDC_COMBO_AXIS, CBN_SELCHANGE, &CDlgSubMotionTest::OnCbnSelchangeAxis);
    OnCommand(IDC_COMBO_MODE, CBN_SELCHANGE, &CDlgSubMotionTest::UpdateModeInputs);
}

void CDlgSubMotionTest::DoDataExchange(dlg::DataExchange &dx)
{
    for (int k = 0; k < korvex::kPageAxes; ++k) {
        RowIds ids = AxisRowIds(k);
        dx.Control(ids.positionLabel, m_rows[k].positionLabel);
        dx.Control(ids.position, m_rows[k].position);
        dx.Control(ids.speedLabel, m_rows[k].speedLabel);
        dx.Control(ids.speed, m_rows[k].speed);
    }
    dx.Control(IDC_BTN_REFRESH_ONCE, m_btnRefreshOnce);
    dx.Control(IDC_CHECK_PERIODIC, m_checkPeriodic);
    dx.Control(IDC_COMBO_MODE, m_comboMode);
    dx.Control(IDC_COMBO_AXIS, m_comboAxis);
    dx.Control(IDC_STATIC_POSITION, m_staticPosition);
    dx.Control(IDC_EDIT_POSITION, m_editPosition);
    dx.Control(IDC_EDIT_SPEED, m_editSpeed);
    dx.Control(IDC_EDIT_ACC, m_editAcc);
    dx.Control(IDC_EDIT_DEC, m_editDec);
    dx.Control(IDC_EDIT_OFFSET, m_editOffset);
    dx.Control(IDC_EDIT_AXIS_COUNT, m_editAxisCount);
    dx.Control(IDC_STATIC_STATE, m_staticState);
    dx.Control(IDC_STATIC_ENABLE, m_staticEnable);
    dx.Control(IDC_STATIC_BUSY, m_staticBusy);
    dx.Control(IDC_STATIC_DONE, m_staticDone);
    dx.Control(IDC_STATIC_HOME, m_staticHome);
    dx.Control(IDC_STATIC_LIMIT_POS, m_staticLimitPos);
    dx.Control(IDC_STATIC_LIMIT_NEG, m_staticLimitNeg);
}

void CDlgSubMotionTest::InitMotionPage()
{
    for (AxisRow &row : m_rows) {
        row.position.SetText("0");
        row.speed.SetText("0");
    }
    m_editAxisCount.SetText("0");
    for (dlg::Edit *field : {&m_editPosition, &m_editSpeed, &m_editAcc, &m_editDec})
        field->SetText("1000");
    m_editOffset.SetText("0");
    m_staticState.SetText(u8"无");
    // Appends without clearing the list, so this runs once per created window. The order must
    // match g_motionModes, because the list index selects the mode and is also sent as the
    // command.
    for (const korvex::MotionMode &mode : korvex::g_motionModes)
        m_comboMode.AddString(mode.name);
    m_comboMode.SetCurSel(0);
    UpdateModeInputs();
    m_bPeriodic = 0;
    m_nAxisCount = 0;
}

void CDlgSubMotionTest::UpdateModeInputs()
{
    int index = m_comboMode.CurSel();
    if (index < 0 || index >= korvex::kMotionModeCount)
        return;
    const korvex::MotionMode &mode = korvex::g_motionModes[index];
    // A mode without a label leaves the previous caption in place.
    if (mode.positionLabel)
        m_staticPosition.SetText(mode.positionLabel);
    m_editPosition.Enable(mode.position);
    m_editSpeed.Enable(mode.motion);
    m_editAcc.Enable(mode.motion);
    m_editDec.Enable(mode.motion);
    m_editOffset.Enable(mode.offset);
}

void CDlgSubMotionTest::LoadAxisCount()
{
    korvex::LinkState link = korvex::g_linkState;
    uint16_t count = 0;
    int result = TQ_MotionGetAxisCount(link.nCid, &count);
    // On failure the earlier count and the visible rows stay as they were.
    if (result != RC_OK) {
        ShowErrorCode(result);
        return;
    }
    ShowAxisCount(count);
    m_nAxisCount = korvex::PageAxisCount(count);
}

// The edit field gets the text for the raw count, while the list and rows follow PageAxisCount. If
// that gives 4, the list holds axes 0 to 3 and rows from 4 on are hidden. List indexes therefore
// equal axis numbers.
void CDlgSubMotionTest::ShowAxisCount(uint16_t count)
{
    m_editAxisCount.SetText(korvex::AxisCountText(count));
    int axes = korvex::PageAxisCount(count);
    m_comboAxis.ResetContent();
    for (int axis = 0; axis < axes; ++axis)
        m_comboAxis.AddString(korvex::AxisListItem(axis));
    // With an empty list this selects nothing, and CurSel then gives -1.
    m_comboAxis.SetCurSel(0);
    for (int k = 0; k < korvex::kPageAxes; ++k) {
        bool shown = k < axes;
        m_rows[k].positionLabel.Show(shown);
        m_rows[k].position.Show(shown);
        m_rows[k].speedLabel.Show(shown);
        m_rows[k].speed.Show(shown);
    }
}

int CDlgSubMotionTest::RefreshAxisInfo()
{
    // Without axes nothing is requested and the result is success, so a periodic refresh keeps
    // running quietly.
    if (m_nAxisCount == 0)
        return RC_OK;
    korvex::LinkState link = korvex::g_linkState;
    // Read once before the refresh, so that the callbacks compare against the same selection.
    int selection = m_comboAxis.CurSel();
    return korvex::RefreshAxisInfo(link, m_nAxisCount, [&](int axis, const _axis_info &info) {
        ShowAxisInfo(axis, info, axis == selection);
    });
}

void CDlgSubMotionTest::ShowAxisInfo(int axis, const _axis_info &info, bool bStatus)
{
    // Guards the m_rows index.
    if (axis < 0 || axis >= korvex::kPageAxes)
        return;
    korvex::AxisInfoTexts texts = korvex::FormatAxisInfo(info);
    m_rows[axis].position.SetText(texts.position);
    m_rows[axis].speed.SetText(texts.velocity);
    // Each axis has its own position and speed row, but the status fields exist once and belong to
    // the selected axis.
    if (!bStatus)
        return;
    m_staticState.SetText(texts.state);
    m_staticEnable.SetText(texts.enable);
    m_staticBusy.SetText(texts.busy);
    m_staticDone.SetText(texts.cmdDone);
    m_staticHome.SetText(texts.homeSwitch);
    m_staticLimitPos.SetText(texts.limitPos);
    m_staticLimitNeg.SetText(texts.limitNeg);
}

void CDlgSubMotionTest::OnCbnSelchangeAxis()
{
    int selection = m_comboAxis.CurSel();
    // Fills the fields from the cache, so changing the selection needs no request over the link.
    // The range check also covers -1.
    if (selection >= 0 && selection < korvex::kPageAxes)
        ShowAxisInfo(selection, korvex::g_axisInfoCache[selection], true);
}

void CDlgSubMotionTest::OnBnClickedRefreshOnce()
{
    int result = RefreshAxisInfo();
    if (result != RC_OK)
        ShowErrorCode(result);
}

void CDlgSubMotionTest::OnBnClickedPeriodic()
{
    // Toggles the stored state rather than reading the check box; SetPeriodicRefresh then sets the
    // box to match.
    SetPeriodicRefresh(!m_bPeriodic);
}

void CDlgSubMotionTest::SetPeriodicRefresh(bool bOn)
{
    if (bOn) {
        m_bPeriodic = 1;
        // The interval is computed when the refresh is turned on, so a later change of the link
        // state does not alter a running timer.
        SetTimer(kRefreshTimer, korvex::PeriodicInterval(korvex::g_linkState));
    } else {
        m_bPeriodic = 0;
        KillTimer(kRefreshTimer);
    }
    m_btnRefreshOnce.Enable(!bOn);
    m_checkPeriodic.SetCheck(bOn);
}

void CDlgSubMotionTest::OnTimer(UINT_PTR id)
{
    if (id != kRefreshTimer)
        return;
    int result = RefreshAxisInfo();
    if (result != RC_OK) {
        // The timer must stop before the message box opens. The box runs its own message loop, so
        // further ticks would fail again and pile up more boxes.
        SetPeriodicRefresh(false);
        ShowErrorCode(result);
    }
}

void CDlgSubMotionTest::OnBnClickedExecute()
{
    int axis = m_comboAxis.CurSel();
    korvex::LinkState link = korvex::g_linkState;
    // The mode's list index is the command number, or -1 with no selection.
    int command = m_comboMode.CurSel();
    korvex::MotionFields fields =
        korvex::ReadMotionFields(m_editPosition.Text(), m_editSpeed.Text(), m_editAcc.Text(),
                                 m_editDec.Text(), m_editOffset.Text());
    korvex::CommandOutcome outcome =
        korvex::ExecuteMotionCommand(link, axis, m_nAxisCount, command, fields);
    // A message takes precedence over the code, and the result counts only if the library was
    // actually called.
    if (!outcome.message.empty())
        ShowMessage(outcome.message, dlg::ApplicationName(), MB_OK);
    else if (outcome.called && outcome.result != RC_OK)
        ShowErrorCode(outcome.result);
}

void CDlgSubMotionTest::OnBnClickedStop()
{
    korvex::CommandOutcome outcome =
        korvex::StopAxis(korvex::g_linkState, m_comboAxis.CurSel(), m_nAxisCount);
    // If no call was made, nothing is shown.
    if (outcome.called && outcome.result != RC_OK)
        ShowErrorCode(outcome.result);
}

void CDlgSubMotionTest::OnDisconnected()
{
    // With a periodic refresh running, stops the timer and clears the count; RefreshAxisInfo then
    // makes no request until LoadAxisCount succeeds again.
    if (m_bPeriodic == 1) {
        SetPeriodicRefresh(false);
        m_nAxisCount = 0;
    }
}
