/*
 * Builds the error display's message for a result code by searching a fixed table, with a fallback
 * text for codes the table lacks.
 */
#include "error_text.h"

#include <cstdio>

namespace korvex
{

const ErrorText g_errorTexts[12] = {
    {0, u8"无错误"},
    {1000, u8"通信配置数据错误"},
    {1001, u8"通信连接打开失败"},
    {1002, u8"没有初始化的数据"},
    {1003, u8"没有找到对应的数据"},
    {1004, u8"内存申请失败"},
    {1005, u8"函数接口参数使用错误"},
    {1006, u8"通信连接交互通信失败"},
    {1100, u8"轴未使能"},
    {1101, u8"轴号超出范围"},
    {1102, u8"轴速度参数错误"},
    {1103, u8"轴加减速时间参数错误"},
};

const char kUnknownErrorText[] = u8"未知错误";

std::string ErrorCodeMessage(int code)
{
    const char *text = kUnknownErrorText;
    for (const ErrorText &row : g_errorTexts) {
        if (row.code == code) {
            text = row.text;
            break;
        }
    }
    // At most 24 bytes are needed: 12 for the UTF-8 prefix, 11 for -2147483648 and the terminator.
    char number[32];
    std::snprintf(number, sizeof(number), u8"错误码：%d", code);
    return std::string(number) + u8"\r\n错误信息：" + text;
}

} // namespace korvex
