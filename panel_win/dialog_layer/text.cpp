/*
 * Converts in two passes: the first call measures, the second fills a buffer of that size. Utf8
 * and Ansi share Narrow and differ in the code page. Empty input and a failed measurement both
 * give an empty string.
 */
#include "text.h"

#include <windows.h>

namespace dlg
{

namespace
{

std::string Narrow(const std::wstring &text, UINT codePage)
{
    if (text.empty())
        return std::string();
    int size = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string result(size > 0 ? size : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &result[0],
                            size, nullptr, nullptr);
    return result;
}

} // namespace

std::wstring Widen(const std::string &utf8)
{
    // The API treats a length of zero as an error.
    if (utf8.empty())
        return std::wstring();
    int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring result(size > 0 ? size : 0, L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &result[0],
                            size);
    return result;
}

std::string Utf8(const std::wstring &text)
{
    return Narrow(text, CP_UTF8);
}

std::string Ansi(const std::wstring &text)
{
    // Characters the code page lacks are replaced, so this conversion may lose text.
    return Narrow(text, CP_ACP);
}

} // namespace dlg
