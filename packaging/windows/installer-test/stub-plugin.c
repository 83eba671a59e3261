/* The installer tests' stand-in for a DLL shipped beside the program. */
__declspec(dllexport) int qel_stub_plugin(void)
{
    return 1;
}
