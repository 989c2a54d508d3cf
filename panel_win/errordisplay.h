// The panel's error display, shared by the main dialog and both pages: a
// library result code and its text in a message box.
#ifndef KORVEX_ERRORDISPLAY_H
#define KORVEX_ERRORDISPLAY_H

// The code and its text in a message box captioned "警告" without an owner.
void ShowErrorCode(int code);

#endif
