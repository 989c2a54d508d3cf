// Conversions between the panel's UTF-8 texts and the UTF-16 texts of the
// Win32 user interface.
#ifndef DIALOG_LAYER_TEXT_H
#define DIALOG_LAYER_TEXT_H

#include <string>

namespace dlg
{

std::wstring Widen(const std::string &utf8);
std::string Utf8(const std::wstring &text);
// The text in the ANSI code page, for records that carry narrow texts.
std::string Ansi(const std::wstring &text);

} // namespace dlg

#endif
