/*
 * Checks and carries out reads and writes of controller elements and builds the text that reports
 * them. RunElementOperation drives the work: CheckParam validates the typed input against the area
 * tables and yields a RegRequest, then ReadElements or WriteElements picks the library call by
 * element id. The tables, the id switches and the writable flags have to agree with each other.
 * The outcome says whether the operation was refused, failed or done, and PrependLogEntry puts a
 * text on top of the log.
 */
#include "element_page.h"

#include <cstdio>
#include <vector>

#include "decimal_text.h"

namespace korvex
{

// Each id equals its row index, which CheckParam relies on when it derives the id from the list
// selection. New rows must keep that order.
const RegTypeItem g_bitRegTypes[kBitRegTypeCount] = {
    {0, u8"位：X", 0, 10000, 1024, kBitElement},  {1, u8"位：Y", 1, 12000, 1024, kBitElement},
    {2, u8"位：M", 1, 0, 7680, kBitElement},      {3, u8"位：M_SYS", 1, 8000, 512, kBitElement},
    {4, u8"位：S", 1, 14000, 4096, kBitElement},  {5, u8"位：T", 0, 19000, 512, kBitElement},
    {6, u8"位：C", 0, 20000, 256, kBitElement},   {7, u8"位：F", 1, 21000, 8000, kBitElement},
    {8, u8"位：B", 1, 32768, 16384, kBitElement}, {9, u8"位：L", 1, 49152, 16384, kBitElement},
};

// Ids continue after the ten bit rows, so row 7 (C32) has id 17.
const RegTypeItem g_wordRegTypes[kWordRegTypeCount] = {
    {10, u8"字：D", 1, 0, 8000, kWord16},       {11, u8"字：D_SYS", 1, 8000, 512, kWord16},
    {12, u8"字：R", 1, 10000, 16384, kWord16},  {13, u8"字：VD", 1, 27000, 16384, kWord16},
    {14, u8"字：RD", 1, 44000, 16384, kWord16}, {15, u8"字：T", 0, 61000, 512, kWord16},
    {16, u8"字：C16", 0, 62000, 200, kWord16},  {17, u8"字：C32", 0, 62200, 56, kWord32},
};

const char kParamError[] = u8"参数设置出错!请检查输入的参数值!";
const char kNotWritable[] = u8"该寄存器不支持写入操作!";
const char kCountOverLimit[] = u8"操作的寄存器数量超过限制!";
const char kNotConnected[] = u8"请先连接PLC!";

namespace
{

// Elements one request carries, by kind.
int CountLimit(uint16_t kind)
{
    switch (kind) {
    case kBitElement:
        return 250;
    case kWord16:
        return 125;
    default:
        // A 32-bit element takes two words, so 62 of them make 124 words and stay within the 125
        // of the 16-bit kind.
        return 62;
    }
}

// Element numbers of the windows onto M, D and C.
const uint16_t kSystemBitOffset = 8000;  // M_SYS k is M(8000 + k)
const uint16_t kSystemWordOffset = 8000; // D_SYS k is D(8000 + k)
const uint16_t kCounter32Offset = 200;   // C32 k is counter 200 + k

uint16_t Add16(uint16_t a, uint16_t b)
{
    // The operands are promoted to int for the sum, hence the cast back. Starts that passed
    // CheckParam cannot wrap: the largest, 511 in a system window, gives 8511.
    return static_cast<uint16_t>(a + b);
}

} // namespace

std::string CheckParam(bool bWord, bool bWrite, int index, const std::string &numberText,
                       const std::string &countText, RegRequest *request)
{
    const RegTypeItem *table = bWord ? g_wordRegTypes : g_bitRegTypes;
    int rows = bWord ? kWordRegTypeCount : kBitRegTypeCount;
    // Held as long long so that number + count cannot overflow when ReadDecimal returns INT_MAX
    // for both.
    long long number = ReadDecimal(numberText);
    long long count = ReadDecimal(countText);
    // The index tests come first and short-circuit, so table[index] is read only for a valid row.
    // For M with 7680 elements, number 7679 with count 1 passes, while count 2 makes 7681 and is
    // refused.
    if (index < 0 || index >= rows || number < 0 || count <= 0 ||
        number + count > table[index].nSize)
        return kParamError;
    const RegTypeItem &row = table[index];
    if (bWrite && !row.bWritable)
        return kNotWritable;
    // Applies on top of the area size: 300 elements from M 0 fit the area but exceed the 250 bits
    // of one request.
    if (count > CountLimit(row.nKind))
        return kCountOverLimit;
    // The narrowing casts lose nothing, because the checks above keep number and count within
    // nSize, itself a uint16_t.
    request->nId = static_cast<uint16_t>(bWord ? index + kBitRegTypeCount : index);
    request->nStart = static_cast<uint16_t>(number);
    request->nCount = static_cast<uint16_t>(count);
    return std::string();
}

int ReadElements(int cid, uint16_t id, uint16_t start, uint16_t count, void *buffer)
{
    // The same buffer seen both ways; the id decides which view is used. The caller must size it
    // for count elements: a byte per bit, one word per 16-bit element, two words for id 17.
    uint8_t *bits = static_cast<uint8_t *>(buffer);
    uint16_t *words = static_cast<uint16_t *>(buffer);
    switch (id) {
    case 0:
        return TQ_ReadBits_X(cid, start, count, bits);
    case 1:
        return TQ_ReadBits_Y(cid, start, count, bits);
    case 2:
        return TQ_ReadBits_M(cid, start, count, bits);
    case 3:
        return TQ_ReadBits_M(cid, Add16(start, kSystemBitOffset), count, bits);
    case 4:
        return TQ_ReadBits_S(cid, start, count, bits);
    case 5:
        return TQ_ReadBits_T(cid, start, count, bits);
    case 6:
        return TQ_ReadBits_C(cid, start, count, bits);
    case 7:
        return TQ_ReadBits_F(cid, start, count, bits);
    case 8:
        return TQ_ReadBits_B(cid, start, count, bits);
    case 9:
        return TQ_ReadBits_L(cid, start, count, bits);
    case 10:
        return TQ_ReadWord_D(cid, start, count, words);
    case 11:
        return TQ_ReadWord_D(cid, Add16(start, kSystemWordOffset), count, words);
    case 12:
        return TQ_ReadWord_R(cid, start, count, words);
    case 13:
        return TQ_ReadWord_VD(cid, start, count, words);
    case 14:
        return TQ_ReadWord_RD(cid, start, count, words);
    case 15:
        return TQ_ReadWord_T(cid, start, count, words);
    case 16:
        return TQ_ReadWord_C16(cid, start, count, words);
    case 17:
        // Element 0 of this area is counter 200, and each element fills two words of the buffer.
        return TQ_ReadWord_C32(cid, Add16(start, kCounter32Offset), count, words);
    default:
        return RC_ERR_PARAM;
    }
}

int WriteElements(int cid, uint16_t id, uint16_t start, uint16_t count, const void *buffer)
{
    const uint8_t *bits = static_cast<const uint8_t *>(buffer);
    const uint16_t *words = static_cast<const uint16_t *>(buffer);
    switch (id) {
    case 1:
        return TQ_WriteBits_Y(cid, start, count, bits);
    case 2:
        return TQ_WriteBits_M(cid, start, count, bits);
    case 3:
        return TQ_WriteBits_M(cid, Add16(start, kSystemBitOffset), count, bits);
    case 4:
        return TQ_WriteBits_S(cid, start, count, bits);
    case 7:
        return TQ_WriteBits_F(cid, start, count, bits);
    case 8:
        return TQ_WriteBits_B(cid, start, count, bits);
    case 9:
        return TQ_WriteBits_L(cid, start, count, bits);
    case 10:
        return TQ_WriteWord_D(cid, start, count, words);
    case 11:
        return TQ_WriteWord_D(cid, Add16(start, kSystemWordOffset), count, words);
    case 12:
        return TQ_WriteWord_R(cid, start, count, words);
    case 13:
        return TQ_WriteWord_VD(cid, start, count, words);
    case 14:
        return TQ_WriteWord_RD(cid, start, count, words);
    // Covers the read-only areas X, T, C, C16 and C32 as well as unknown ids. CheckParam refuses
    // writes to those areas earlier by their bWritable flag.
    default:
        return RC_ERR_PARAM;
    }
}

namespace
{

std::string Format(const char *format, long long value)
{
    // Large enough for the formats used here: the longest decimal long long has 20 characters with
    // its sign, plus a blank and the terminator.
    char text[32];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

const char kReadDone[] = u8"操作成功!\r\n读取数据：";
const char kWriteDone[] = u8"操作成功!\r\n写入数据：";

const char *WordFormat(bool hex)
{
    // Four digits is a minimum width, so 32-bit values print all their digits: 0x00ff, but
    // 0x12345678.
    return hex ? "0x%04llx " : "%lld ";
}

} // namespace

std::string BaseAddressText(const RegTypeItem &item, bool hex)
{
    return Format(hex ? "0x%04llx" : "%lld", item.nBaseAddr);
}

ElementOutcome RunElementOperation(ElementOp op, const ElementInputs &inputs, LinkState link,
                                   int (*nextRandom)())
{
    // These two flags select the table and the writable test in CheckParam, so a new operation
    // must be added to them as well as to the switch.
    bool word = op == ElementOp::WordRead || op == ElementOp::RandomWrite ||
                op == ElementOp::SequentialWrite;
    bool write = op != ElementOp::BitRead && op != ElementOp::WordRead;
    RegRequest request{};
    std::string message =
        CheckParam(word, write, inputs.areaIndex, inputs.numberText, inputs.countText, &request);
    // Input errors take precedence over a missing connection, so a bad count is reported even
    // while disconnected.
    if (message.empty() && !link.bConnected)
        message = kNotConnected;
    if (!message.empty())
        return {ElementOutcome::Refused, message, 0, std::string()};

    int cid = link.nCid;
    std::string text;
    int result = RC_OK;
    switch (op) {
    case ElementOp::BitRead: {
        // The count is at least 1 after CheckParam, so the buffer is never empty.
        std::vector<uint8_t> bits(request.nCount);
        result = ReadElements(cid, request.nId, request.nStart, request.nCount, bits.data());
        // Built before the result is examined; on failure the text is dropped at the end of the
        // function.
        text = kReadDone;
        for (uint8_t bit : bits)
            text += Format("%02llx ", bit);
        break;
    }
    case ElementOp::WriteOn:
    case ElementOp::WriteOff: {
        uint8_t value = op == ElementOp::WriteOn ? 1 : 0;
        std::vector<uint8_t> bits(request.nCount, value);
        text = kWriteDone;
        for (uint8_t bit : bits)
            text += Format("%02llx ", bit);
        result = WriteElements(cid, request.nId, request.nStart, request.nCount, bits.data());
        break;
    }
    case ElementOp::WordRead: {
        bool wide = request.nId == 17;
        // Element id 17 delivers two words per element, so ten counters need a buffer of 20 words.
        std::vector<uint16_t> words(request.nCount * (wide ? 2 : 1));
        result = ReadElements(cid, request.nId, request.nStart, request.nCount, words.data());
        text = kReadDone;
        for (size_t i = 0; i < request.nCount; ++i) {
            long long value;
            if (wide) {
                // The low word comes first: words 0x0001 and 0x0002 form 0x00020001. The cast to
                // 32 bits before the shift keeps the high word out of the sign bit of int.
                uint32_t raw = words[2 * i] | static_cast<uint32_t>(words[2 * i + 1]) << 16;
                // Decimal output is signed: 0xFFFFFFFF shows as -1.
                value = static_cast<int32_t>(raw);
                // Without this a negative value would be sign-extended to 64 bits and print as 16
                // hexadecimal digits instead of eight.
                if (inputs.hex)
                    value = raw; // its bits, as the hexadecimal form shows them
            } else {
                value = words[i];
            }
            text += Format(WordFormat(inputs.hex), value);
        }
        break;
    }
    case ElementOp::RandomWrite:
    case ElementOp::SequentialWrite: {
        // One word per element is enough, because the only 32-bit area is read-only and was
        // refused by CheckParam.
        std::vector<uint16_t> words(request.nCount);
        text = kWriteDone;
        for (size_t i = 0; i < words.size(); ++i) {
            // The sequential write counts from 1, so three elements receive 1, 2 and 3.
            int value = op == ElementOp::RandomWrite ? nextRandom() : static_cast<int>(i) + 1;
            words[i] = static_cast<uint16_t>(value);
            text += Format(WordFormat(inputs.hex), value);
        }
        result = WriteElements(cid, request.nId, request.nStart, request.nCount, words.data());
        break;
    }
    }
    // A failed call returns only its code; the text, which already claims success, is discarded.
    if (result != RC_OK)
        return {ElementOutcome::Failed, std::string(), result, std::string()};
    return {ElementOutcome::Done, std::string(), RC_OK, text};
}

std::string PrependLogEntry(const std::tm &now, const std::string &text,
                            const std::string &previous)
{
    char stamp[64];
    // tm_year counts from 1900 and tm_mon from 0, so 100 and 0 print as 2000-01.
    std::snprintf(stamp, sizeof(stamp), "%d-%02d-%02d %02d:%02d:%02d\r\n", now.tm_year + 1900,
                  now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    // The new entry goes in front, which keeps the newest at the top; the blank line after it
    // separates it from the older text.
    return stamp + text + "\r\n\r\n" + previous;
}

} // namespace korvex
