// Decimal integers typed into the panel's edit fields.
#ifndef KORVEX_DECIMAL_TEXT_H
#define KORVEX_DECIMAL_TEXT_H

#include <string>

namespace korvex
{

// The text read as a decimal integer the way the C run-time's atoi reads it:
// leading blanks and one sign are accepted, the number ends at the first
// non-digit, and a text without digits gives 0. A number beyond the range
// of int gives INT_MAX or INT_MIN.
int ReadDecimal(const std::string &text);

} // namespace korvex

#endif
