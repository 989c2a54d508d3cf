// The main window's two lamp tables without their widgets: how many of the
// first X inputs and Y outputs they show, the periodic read of both and the
// output commands.
#ifndef TQ_PANEL_LAMP_TABLES_H
#define TQ_PANEL_LAMP_TABLES_H

#include <cstdint>
#include <functional>
#include <string>

#include "panel_link.h"

namespace tqpanel
{

enum class LampTable { Inputs, Outputs }; // X from X0, Y from Y0

class LampTables
{
public:
    static constexpr int kLampsPerRow = 8;
    static constexpr int kInitialCount = 16;
    static constexpr long long kMaxCount = 65535; // what one element call can name

    // The element a cell shows: row by row, kLampsPerRow to a row.
    static int ElementAt(int row, int column) { return row * kLampsPerRow + column; }

    int count(LampTable table) const;

    // Takes the leading number of the count field's text as the table's
    // count; 0 or less shows no lamps and reads nothing. A number above
    // kMaxCount is refused: false, and the count stays as it was.
    bool SetCount(LampTable table, const std::string &text);

    // The periodic read, while connected: the inputs' count of X from X0,
    // then the outputs' count of Y from Y0, each followed by
    // show(table, bits, count), one byte per element. A table of no lamps,
    // or one whose buffer cannot be had, is passed over. Returns the first
    // failing read's code, which ends the refresh; else RC_OK, also when
    // not connected and nothing is read.
    int Refresh(const PanelLink &link,
                const std::function<void(LampTable, const uint8_t *, int)> &show) const;

    // A click on a cell of the outputs: reads that one output and writes
    // its negation. Nothing unless connected and the cell shows an output.
    // Returns the failing call's code, else RC_OK.
    int ToggleOutput(const PanelLink &link, int row, int column) const;

    // Set All (on) and Reset All: writes every output shown in one request.
    // Nothing unless connected and the table shows outputs (or when its
    // buffer cannot be had). Returns the write's code, else RC_OK.
    int SetAllOutputs(const PanelLink &link, bool on) const;

private:
    int m_inputs = kInitialCount;
    int m_outputs = kInitialCount;
};

} // namespace tqpanel

#endif // TQ_PANEL_LAMP_TABLES_H
