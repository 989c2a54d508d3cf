/*
 * Drives the element test page. The bit and word radios choose the area table, and the list, the
 * buttons and the base address follow from that choice. An operation button collects the fields
 * and passes them to korvex::RunElementOperation, whose outcome becomes a message box, an error
 * display or a log entry. InitPage needs the window to exist, because the wrappers are bound while
 * it is created.
 */
#include "dlgsubbasetest.h"

#include <cstdlib>
#include <ctime>

#include "app.h"
#include "errordisplay.h"
#include "link_state.h"
#include "resource.h"

using korvex::ElementOp;

CDlgSubBaseTest::CDlgSubBaseTest() : dlg::Dialog(IDD_DLG_SUB_BASE_TEST)
{
    OnCommand(IDC_RADIO_BIT, BN_CLICKED, &CDlgSubBaseTest::OnBnClickedRadioBit);
    OnCommand(IDC_RADIO_WORD, BN_CLICKED, &CDlgSubBaseTest::OnBnClickedRadioWord);
    // The hex box and the area list share a handler because the base address text depends on both.
    OnCommand(IDC_CHECK_HEX, BN_CLICKED, &CDlgSubBaseTest::UpdateBaseAddress);
    OnCommand(IDC_COMBO_REG_TYPE, CBN_SELCHANGE, &CDlgSubBaseTest::UpdateBaseAddress);
    OnCommand(IDC_BTN_BIT_READ, BN_CLICKED, &CDlgSubBaseTest::OnBnClickedBitRead);
    OnCommand(IDC_BTN_WRITE_ON, BN_CLICKED, &CDlgSubBaseTest::OnBnClickedWriteOn);
    OnCommand(IDC_BTN_WRITE_OFF, BN_CLICKED, &CDlgSubBaseTest::OnBnClickedWriteOff);
    OnCommand(IDC_BTN_WORD_READ, BN_CLICKED, &CDlgSubBaseTest::OnBnClickedWordRead);
    OnCommand(IDC_BTN_RANDOM_WRITE, BN_CLICKED, &CDlgSubBaseTest::OnBnClickedRandomWrite);
    OnCommand(IDC_BTN_SEQ_WRITE, BN_CLICKED, &CDlgSubBaseTest::OnBnClickedSeqWrite);
    OnCommand(IDC_BTN_CLEAR, BN_CLICKED, &CDlgSubBaseTest::OnBnClickedClear);
}

void CDlgSubBaseTest::DoDataExchange(dlg::DataExchange &dx)
{
    dx.Control(IDC_EDIT_LOG, m_editLog);
    dx.Control(IDC_RADIO_BIT, m_radioBit);
    dx.Control(IDC_RADIO_WORD, m_radioWord);
    dx.Control(IDC_COMBO_REG_TYPE, m_comboRegType);
    dx.Control(IDC_EDIT_REG_NO, m_editRegNo);
    dx.Control(IDC_EDIT_BASE_ADDR, m_editBaseAddr);
    dx.Control(IDC_CHECK_HEX, m_checkHex);
    dx.Control(IDC_EDIT_COUNT, m_editCount);
    dx.Control(IDC_BTN_BIT_READ, m_btnBitRead);
    dx.Control(IDC_BTN_WRITE_ON, m_btnWriteOn);
    dx.Control(IDC_BTN_WRITE_OFF, m_btnWriteOff);
    dx.Control(IDC_BTN_WORD_READ, m_btnWordRead);
    dx.Control(IDC_BTN_RANDOM_WRITE, m_btnRandomWrite);
    dx.Control(IDC_BTN_SEQ_WRITE, m_btnSeqWrite);
}

void CDlgSubBaseTest::InitPage()
{
    m_editRegNo.SetText("0");
    m_editCount.SetText("0");
    // Must precede the radio handler, which ends by formatting the base address according to this
    // box.
    m_checkHex.SetCheck(true);
    OnBnClickedRadioBit();
}

void CDlgSubBaseTest::OnBnClickedRadioBit()
{
    ShowElementKind(false);
}

void CDlgSubBaseTest::OnBnClickedRadioWord()
{
    ShowElementKind(true);
}

void CDlgSubBaseTest::ShowElementKind(bool word)
{
    // Both radios are set explicitly, since BM_SETCHECK does not clear the other buttons of a
    // group.
    m_radioBit.SetCheck(!word);
    m_radioWord.SetCheck(word);
    m_comboRegType.ResetContent();
    if (word) {
        // Rows go in by table order, because the list index is later used directly as the table
        // index; a sorted list would pick the wrong area.
        for (const korvex::RegTypeItem &row : korvex::g_wordRegTypes)
            m_comboRegType.AddString(row.strName);
        m_comboRegType.SetCurSel(korvex::kInitialWordIndex);
    } else {
        for (const korvex::RegTypeItem &row : korvex::g_bitRegTypes)
            m_comboRegType.AddString(row.strName);
        m_comboRegType.SetCurSel(korvex::kInitialBitIndex);
    }
    for (dlg::Button *button : {&m_btnBitRead, &m_btnWriteOn, &m_btnWriteOff})
        button->Enable(!word);
    for (dlg::Button *button : {&m_btnWordRead, &m_btnRandomWrite, &m_btnSeqWrite})
        button->Enable(word);
    // SetCurSel sends no selection notification, so the address is updated here.
    UpdateBaseAddress();
}

void CDlgSubBaseTest::UpdateBaseAddress()
{
    int index = m_comboRegType.CurSel();
    bool bit = m_radioBit.Checked();
    int rows = bit ? korvex::kBitRegTypeCount : korvex::kWordRegTypeCount;
    // With no selection (-1) or an index past the current table, the address shown before stays.
    if (index < 0 || index >= rows)
        return;
    const korvex::RegTypeItem &row =
        bit ? korvex::g_bitRegTypes[index] : korvex::g_wordRegTypes[index];
    m_editBaseAddr.SetText(korvex::BaseAddressText(row, m_checkHex.Checked()));
}

namespace
{

int NextRandom()
{
    // Values range from 0 to RAND_MAX, which is at least 32767.
    return std::rand();
}

} // namespace

void CDlgSubBaseTest::RunOperation(ElementOp op)
{
    korvex::ElementInputs inputs;
    // The index refers to the bit or word table according to the operation; ShowElementKind keeps
    // the two in step by enabling the buttons of one kind. The number and count go along as raw
    // text.
    inputs.areaIndex = m_comboRegType.CurSel();
    inputs.numberText = m_editRegNo.Text();
    inputs.countText = m_editCount.Text();
    inputs.hex = m_checkHex.Checked();
    korvex::ElementOutcome outcome =
        korvex::RunElementOperation(op, inputs, korvex::g_linkState, &NextRandom);
    switch (outcome.kind) {
    case korvex::ElementOutcome::Refused:
        ShowMessage(outcome.message, dlg::ApplicationName(), MB_OK);
        break;
    case korvex::ElementOutcome::Failed:
        ShowErrorCode(outcome.result);
        break;
    case korvex::ElementOutcome::Done:
        AppendLog(outcome.text);
        break;
    }
}

void CDlgSubBaseTest::AppendLog(const std::string &text)
{
    std::time_t now = std::time(nullptr);
    // Copied at once, because localtime returns a pointer to storage that later calls reuse.
    std::tm local = *std::localtime(&now);
    // SetText replaces the whole content, so the existing log is read back and rewritten behind
    // the new entry.
    m_editLog.SetText(korvex::PrependLogEntry(local, text, m_editLog.Text()));
}
