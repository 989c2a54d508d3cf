/* A program built the way Visual C++ builds one: a COFF object for the MSVC
 * ABI, linked by an MSVC-compatible linker with TQ_PlcLink.lib and no C
 * run-time. Its exit status is 0 when the DLL's version query, reached
 * through the import library, answers the version expected, given by the
 * build as TQ_EXPECTED_MAJOR and TQ_EXPECTED_MINOR. */
__declspec(dllimport) unsigned int VER_GetVersion(void);

int probe(void)
{
    const unsigned int version = VER_GetVersion();
    return (version >> 16) == TQ_EXPECTED_MAJOR && (version & 0xFFFFu) == TQ_EXPECTED_MINOR ? 0 : 1;
}
