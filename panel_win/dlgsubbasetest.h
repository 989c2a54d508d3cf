// The element test page ("BaseTest"): reads and writes soft elements and
// logs what was read or written, newest entry first.
#ifndef KORVEX_DLGSUBBASETEST_H
#define KORVEX_DLGSUBBASETEST_H

#include <string>

#include "dialog.h"
#include "element_page.h"

class CDlgSubBaseTest : public dlg::Dialog
{
public:
    CDlgSubBaseTest();
    void InitPage();

protected:
    void DoDataExchange(dlg::DataExchange &dx) override;

private:
    void OnBnClickedRadioBit();
    void OnBnClickedRadioWord();
    // Checks the radio of bit or word elements, fills the area list with
    // their table and enables their operation buttons.
    void ShowElementKind(bool word);
    void UpdateBaseAddress();
    void OnBnClickedBitRead() { RunOperation(korvex::ElementOp::BitRead); }
    void OnBnClickedWriteOn() { RunOperation(korvex::ElementOp::WriteOn); }
    void OnBnClickedWriteOff() { RunOperation(korvex::ElementOp::WriteOff); }
    void OnBnClickedWordRead() { RunOperation(korvex::ElementOp::WordRead); }
    void OnBnClickedRandomWrite() { RunOperation(korvex::ElementOp::RandomWrite); }
    void OnBnClickedSeqWrite() { RunOperation(korvex::ElementOp::SequentialWrite); }
    void OnBnClickedClear() { m_editLog.SetText(""); }
    void RunOperation(korvex::ElementOp op);
    void AppendLog(const std::string &text);

    dlg::Edit m_editLog, m_editRegNo, m_editBaseAddr, m_editCount;
    dlg::Button m_radioBit, m_radioWord, m_checkHex;
    dlg::Button m_btnBitRead, m_btnWriteOn, m_btnWriteOff, m_btnWordRead, m_btnRandomWrite,
        m_btnSeqWrite;
    dlg::ComboBox m_comboRegType;
};

#endif
