// The numbers the panel reads from its fields.
#ifndef TQ_PANEL_LEADING_NUMBER_H
#define TQ_PANEL_LEADING_NUMBER_H

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace tqpanel
{

// The leading decimal number of a field's text (Latin-1), as strtoll reads
// it: optional blanks and sign, then digits; 0 when the text does not start
// with a number, the nearest limit when the number does not fit.
inline long long LeadingNumber(const std::string &text)
{
    return std::strtoll(text.c_str(), nullptr, 10);
}

// The same, for a signed 32-bit argument of the library.
inline int32_t LeadingInt32(const std::string &text)
{
    const long long value = LeadingNumber(text);
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return int32_t(value);
}

} // namespace tqpanel

#endif // TQ_PANEL_LEADING_NUMBER_H
