// Element values: parsing what a user writes, decoding what was read, and
// the text of one value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "areas.h"

namespace tqctl
{

// How words are shown (and, for int32, written).
struct NumberFormat {
    bool is_signed = false;   // 16-bit words as two's complement
    bool is_unsigned = false; // 32-bit values as unsigned (they are signed by default)
    bool hex = false;         // 0x and 4 or 8 hex digits
    bool int32 = false;       // two word elements as one value, low word first
};

// One value read, under the number of its (first) element.
struct Value {
    uint32_t element;
    int64_t number;
};

struct Values {
    const Area *area = nullptr;
    bool bits = false;
    bool hex = false;
    int hex_digits = 4;
    uint32_t elements_per_value = 1; // 2 for --int32
    std::vector<Value> items;
};

// Word elements per value: 2 for int32 on a word area, else 1.
uint32_t ElementsPerValue(const Segment &segment, const NumberFormat &format);

Values DecodeBits(const Run &run, const std::vector<uint8_t> &bits);
Values DecodeWords(const Run &run, const NumberFormat &format, const std::vector<uint16_t> &words);

// "1", "-5", "0x007B"
std::string FormatValue(const Values &values, const Value &value);

// Values a user writes; false when the text is not one or does not fit.
// Bits: 0, 1, true, false. Words: -32768..65535 or 0x0..0xFFFF.
// 32-bit: -2147483648..4294967295 or 0x0..0xFFFFFFFF.
bool ParseBit(const std::string &text, uint8_t *bit);
bool ParseWord(const std::string &text, uint16_t *word);
bool ParseDoubleWord(const std::string &text, uint32_t *value);

} // namespace tqctl
