// The application object of the Korvex test panel.
#ifndef KORVEX_KORVEX_H
#define KORVEX_KORVEX_H

class CKorvexApp
{
public:
    CKorvexApp();
    // Initialises the common controls and Windows Sockets, then runs the
    // main dialog. Returns FALSE: the program ends when the dialog closes.
    int InitInstance();

private:
    unsigned long m_dwRestartManagerSupportFlags;
};

extern CKorvexApp theApp;

#endif
