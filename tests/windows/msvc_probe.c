/* A program built the way Visual C++ builds one: a COFF object for the MSVC
 * ABI, linked by an MSVC-compatible linker with TQ_PlcLink.lib and no C
 * run-time. Its exit status is 0 when the DLL's version query, reached
 * through the import library, answers 3.1. */
__declspec(dllimport) unsigned int VER_GetVersion(void);

int probe(void)
{
    return VER_GetVersion() == 0x00030001u ? 0 : 1;
}
