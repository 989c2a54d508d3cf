/*
 * Keeps the two lamp counts and turns them into reads and writes of X and Y elements over a
 * PanelLink. The counts set by SetCount bound the later calls: how much Refresh reads, which cells
 * ToggleOutput accepts and how much SetAllOutputs writes. Bits travel one per byte in buffers that
 * live for a single call.
 */
#include "lamp_tables.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "leading_number.h"

namespace tqpanel
{

namespace
{

// A zeroed buffer of n bytes, or null when there is no memory for it.
std::unique_ptr<uint8_t[]> AllocBits(int n)
{
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size_t(n)]());
}

using ReadBits = int (*)(int cid, uint16_t start, uint16_t count, uint8_t *buffer);

int ReadTable(const PanelLink &link, LampTable table, ReadBits read, int count,
              const std::function<void(LampTable, const uint8_t *, int)> &show)
{
    if (count <= 0)
        return RC_OK;
    auto bits = AllocBits(count);
    if (!bits)
        return RC_OK;
    const int rc = read(link.cid(), 0, uint16_t(count), bits.get());
    // The buffer is freed on return, so show must copy what it wants to keep.
    if (rc == RC_OK)
        show(table, bits.get(), count);
    return rc;
}

} // namespace

int LampTables::count(LampTable table) const
{
    return table == LampTable::Inputs ? m_inputs : m_outputs;
}

bool LampTables::SetCount(LampTable table, const std::string &text)
{
    const long long value = LeadingNumber(text);
    // The upper limit keeps the later uint16_t casts exact. Negative numbers are accepted, and one
    // below INT_MIN is stored as INT_MIN.
    if (value > kMaxCount)
        return false;
    (table == LampTable::Inputs ? m_inputs : m_outputs) = value < INT_MIN ? INT_MIN : int(value);
    return true;
}

int LampTables::Refresh(const PanelLink &link,
                        const std::function<void(LampTable, const uint8_t *, int)> &show) const
{
    if (!link.connected())
        return RC_OK;
    const int rc = ReadTable(link, LampTable::Inputs, TQ_ReadBits_X, m_inputs, show);
    if (rc != RC_OK)
        return rc;
    return ReadTable(link, LampTable::Outputs, TQ_ReadBits_Y, m_outputs, show);
}

int LampTables::ToggleOutput(const PanelLink &link, int row, int column) const
{
    // Row 2, column 3 is element 19: with 16 outputs shown, a click there does nothing.
    const int index = ElementAt(row, column);
    if (!link.connected() || index >= m_outputs)
        return RC_OK;
    uint8_t bit = 0;
    int rc = TQ_ReadBits_Y(link.cid(), uint16_t(index), 1, &bit);
    if (rc == RC_OK) {
        // Any nonzero byte counts as on and is written back as 0.
        bit = bit ? 0 : 1;
        rc = TQ_WriteBits_Y(link.cid(), uint16_t(index), 1, &bit);
    }
    return rc;
}

int LampTables::SetAllOutputs(const PanelLink &link, bool on) const
{
    if (!link.connected() || m_outputs <= 0)
        return RC_OK;
    auto bits = AllocBits(m_outputs);
    if (!bits)
        return RC_OK;
    std::memset(bits.get(), on ? 1 : 0, size_t(m_outputs));
    return TQ_WriteBits_Y(link.cid(), 0, uint16_t(m_outputs), bits.get());
}

} // namespace tqpanel
