// The texts of the library's result codes and the error display's message.
#ifndef KORVEX_ERROR_TEXT_H
#define KORVEX_ERROR_TEXT_H

#include <string>

namespace korvex
{

struct ErrorText {
    int code;
    const char *text;
};

extern const ErrorText g_errorTexts[12];
extern const char kUnknownErrorText[]; // any other code

// "错误码：<code>\r\n错误信息：<text>".
std::string ErrorCodeMessage(int code);

} // namespace korvex

#endif
