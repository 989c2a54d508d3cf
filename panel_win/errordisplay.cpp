/*
 * Turns a result code into text and shows it.
 */
#include "errordisplay.h"

#include "app.h"
#include "error_text.h"

void ShowErrorCode(int code)
{
    dlg::ShowMessage(nullptr, korvex::ErrorCodeMessage(code), u8"警告", MB_OK);
}
