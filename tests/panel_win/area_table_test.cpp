// Korvex's area lists are its own (its names, its numbering from 0 in each
// list entry), but every entry is one row of the header's area tables, in
// their order: the same first address, writability, number of elements and
// registers per element.
#include <gtest/gtest.h>

#include "TQ_PlcLink.h"
#include "element_page.h"

namespace
{

struct HeaderRow {
    const char *area;
    unsigned first, last, address;
    int writable, width;
};

#define HEADER_ROW(AREA, FIRST, LAST, ADDRESS, WRITABLE, WIDTH)                                    \
  {#AREA, FIRST, LAST, ADDRESS, WRITABLE, WIDTH},
const HeaderRow kBitRows[] = {TQ_BIT_AREAS(HEADER_ROW)};
const HeaderRow kWordRows[] = {TQ_WORD_AREAS(HEADER_ROW)};
#undef HEADER_ROW

template <size_t N>
void ExpectRows(const korvex::RegTypeItem *entries, int count, const HeaderRow (&rows)[N],
                bool bits)
{
    ASSERT_EQ(static_cast<size_t>(count), N);
    for (size_t i = 0; i < N; i++) {
        const HeaderRow &row = rows[i];
        const korvex::RegTypeItem &entry = entries[i];
        SCOPED_TRACE(std::string(row.area) + " from " + std::to_string(row.first));
        EXPECT_EQ(entry.nBaseAddr, row.address);
        EXPECT_EQ(entry.bWritable, row.writable);
        EXPECT_EQ(entry.nSize, row.last - row.first + 1);
        EXPECT_EQ(entry.nKind, bits             ? korvex::kBitElement
                               : row.width == 2 ? korvex::kWord32
                                                : korvex::kWord16);
    }
}

TEST(KorvexAreas, EveryEntryIsARowOfTheHeadersTables)
{
    ExpectRows(korvex::g_bitRegTypes, korvex::kBitRegTypeCount, kBitRows, true);
    ExpectRows(korvex::g_wordRegTypes, korvex::kWordRegTypeCount, kWordRows, false);
}

} // namespace
