/* A Windows program built from the dist folder alone: with the import
 * library, or (TQ_LOAD_AT_RUN_TIME) with LoadLibrary and GetProcAddress.
 * It writes D100..D101 of the controller on 127.0.0.1 at the port given,
 * reads them back and checks the version against TQ_EXPECTED_MAJOR and
 * TQ_EXPECTED_MINOR, given by the build; 0 when all went as it should. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <TQ_PlcLink.h>

#ifdef TQ_LOAD_AT_RUN_TIME
typedef uint32_t (*GetVersionFn)(void);
typedef int (*OpenCommFn)(_comm_config, int *);
typedef int (*CloseCommFn)(int);
typedef int (*SetSlaveFn)(int, int);
typedef int (*WriteWordFn)(int, uint16_t, uint16_t, const uint16_t *);
typedef int (*ReadWordFn)(int, uint16_t, uint16_t, uint16_t *);
#endif

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
#ifdef TQ_LOAD_AT_RUN_TIME
    HMODULE dll = LoadLibraryA("TQ_PlcLink.dll");
    if (dll == NULL)
        return 3;
    GetVersionFn get_version = (GetVersionFn)(void *)GetProcAddress(dll, "VER_GetVersion");
    OpenCommFn open_comm = (OpenCommFn)(void *)GetProcAddress(dll, "TQ_OpenComm");
    CloseCommFn close_comm = (CloseCommFn)(void *)GetProcAddress(dll, "TQ_CloseComm");
    SetSlaveFn set_slave = (SetSlaveFn)(void *)GetProcAddress(dll, "TQ_CommSetSlave");
    WriteWordFn write_d = (WriteWordFn)(void *)GetProcAddress(dll, "TQ_WriteWord_D");
    ReadWordFn read_d = (ReadWordFn)(void *)GetProcAddress(dll, "TQ_ReadWord_D");
    if (!get_version || !open_comm || !close_comm || !set_slave || !write_d || !read_d)
        return 4;
#else
#  define get_version VER_GetVersion
#  define open_comm   TQ_OpenComm
#  define close_comm  TQ_CloseComm
#  define set_slave   TQ_CommSetSlave
#  define write_d     TQ_WriteWord_D
#  define read_d      TQ_ReadWord_D
#endif

    _comm_config cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.type = COMM_TYPE_TCP;
    strcpy(cfg.ip, "127.0.0.1");
    cfg.port = (uint16_t)atoi(argv[1]);
    int cid = -1;
    int rc = open_comm(cfg, &cid);
    if (rc != RC_OK) {
        printf("open: %s\n", TQ_ResultText(rc));
        return 5;
    }
    const uint16_t out[2] = {1234, 65535};
    uint16_t in[2] = {0, 0};
    int ok = set_slave(cid, 1) == RC_OK && write_d(cid, 100, 2, out) == RC_OK &&
             read_d(cid, 100, 2, in) == RC_OK && in[0] == 1234 && in[1] == 65535;
    ok = close_comm(cid) == RC_OK && ok;
    const uint32_t version = get_version();
    printf("version %u.%u, D100..D101 %u %u\n", (unsigned)(version >> 16), (unsigned)(version & 0xFFFFu),
           in[0], in[1]);
    return ok && (version >> 16) == TQ_EXPECTED_MAJOR && (version & 0xFFFFu) == TQ_EXPECTED_MINOR ? 0 : 1;
}
