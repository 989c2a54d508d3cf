/*
 * Converts between register contents, numbers and text. Decoding pairs each number with the
 * element it starts at and stores the display settings in Values, so FormatValue needs no
 * NumberFormat. Word and double word parsing share ParseInteger, which checks the range in 64 bits
 * before the caller narrows the result. A failed parse leaves the output untouched.
 */
#include "values.h"

#include <cctype>
#include <cstdio>

namespace tqctl
{
namespace
{

// A plain decimal (optional leading minus) or 0x-prefixed hex integer that
// fits minimum..maximum; no spaces, no plus sign, nothing after it.
bool ParseInteger(const std::string &text, int64_t minimum, int64_t maximum, int64_t *out)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const bool negative = !hex && !text.empty() && text[0] == '-';
    const size_t begin = hex ? 2 : negative ? 1 : 0;
    // Rejects an empty text and a lone minus. At most 15 digits, leading zeros included, keep the
    // sum below 16^15, so the 64-bit magnitude cannot overflow before the range check.
    if (begin >= text.size() || text.size() - begin > 15)
        return false;
    int64_t magnitude = 0;
    for (size_t i = begin; i < text.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (hex ? !std::isxdigit(c) : !std::isdigit(c))
            return false;
        const int digit = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
        magnitude = magnitude * (hex ? 16 : 10) + digit;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value < minimum || value > maximum)
        return false;
    *out = value;
    return true;
}

} // namespace

uint32_t ElementsPerValue(const Segment &segment, const NumberFormat &format)
{
    // A double word element already holds 32 bits, so int32 pairs elements in word areas alone.
    return format.int32 && segment.kind == ElementKind::kWord ? 2 : 1;
}

Values DecodeBits(const Run &run, const std::vector<uint8_t> &bits)
{
    Values values;
    values.area = run.area;
    values.bits = true;
    for (uint32_t i = 0; i < bits.size(); i++)
        values.items.push_back({run.start + i, bits[i] ? 1 : 0});
    return values;
}

Values DecodeWords(const Run &run, const NumberFormat &format, const std::vector<uint16_t> &words)
{
    Values values;
    values.area = run.area;
    values.hex = format.hex;
    const bool wide = format.int32 || run.segment->kind == ElementKind::kDoubleWord;
    values.hex_digits = wide ? 8 : 4;
    const uint32_t step = ElementsPerValue(*run.segment, format);
    values.elements_per_value = step;
    const size_t words_per_value = wide ? 2 : 1;
    // Words and elements advance separately: int32 values from word element 100 are numbered 100,
    // 102, 104, while double word elements go up by 1. A trailing half value is dropped.
    for (size_t i = 0, element = run.start; i + words_per_value <= words.size();
         i += words_per_value, element += step) {
        int64_t number;
        if (wide) {
            // The low word comes first: 0x0001 then 0x0002 gives 0x00020001, or 131073. is_signed
            // has no effect on wide values; they are signed unless is_unsigned is set.
            const uint32_t raw = words[i] | static_cast<uint32_t>(words[i + 1]) << 16;
            number = format.is_unsigned ? raw : static_cast<int64_t>(static_cast<int32_t>(raw));
        } else {
            number =
                format.is_signed ? static_cast<int64_t>(static_cast<int16_t>(words[i])) : words[i];
        }
        values.items.push_back({static_cast<uint32_t>(element), number});
    }
    return values;
}

std::string FormatValue(const Values &values, const Value &value)
{
    if (!values.hex || values.bits)
        return std::to_string(value.number);
    // Negative numbers are sign-extended to 64 bits, so the mask cuts them to the value's width:
    // -5 with 4 digits becomes 0xFFFB.
    const uint64_t mask = values.hex_digits == 8 ? 0xFFFFFFFFull : 0xFFFFull;
    char text[24];
    std::snprintf(text, sizeof(text), "0x%0*llX", values.hex_digits,
                  static_cast<unsigned long long>(static_cast<uint64_t>(value.number) & mask));
    return text;
}

bool ParseBit(const std::string &text, uint8_t *bit)
{
    if (text == "1" || text == "true")
        *bit = 1;
    else if (text == "0" || text == "false")
        *bit = 0;
    else
        return false;
    return true;
}

bool ParseWord(const std::string &text, uint16_t *word)
{
    int64_t value = 0;
    // The range spans the signed and unsigned readings, so -1 and 65535 both store 0xFFFF.
    if (!ParseInteger(text, -32768, 65535, &value))
        return false;
    *word = static_cast<uint16_t>(value);
    return true;
}

bool ParseDoubleWord(const std::string &text, uint32_t *out)
{
    int64_t value = 0;
    // As for words, both readings are accepted: -1 and 4294967295 give the same 32 bits.
    if (!ParseInteger(text, -2147483648LL, 4294967295LL, &value))
        return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

} // namespace tqctl
