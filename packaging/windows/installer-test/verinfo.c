/* verinfo FILE...: prints each file's version resource as Explorer reads it (GetFileVersionInfo),
 * one "FILE<TAB>Field=value" line per field: the binary file and product versions, then the
 * strings of the first translation. Exit code 1 when a file has no version resource. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

static const wchar_t *const fields[] = {
    L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName", L"LegalCopyright",
    L"OriginalFilename", L"ProductName", L"ProductVersion",
};

static int print_file(const wchar_t *path)
{
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) {
        fwprintf(stderr, L"%ls: no version resource (error %lu)\n", path, GetLastError());
        return 1;
    }
    void *data = malloc(size);
    if (!data || !GetFileVersionInfoW(path, 0, size, data)) {
        fwprintf(stderr, L"%ls: version resource unreadable\n", path);
        free(data);
        return 1;
    }
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    if (VerQueryValueW(data, L"\\", (void **)&fixed, &length) && fixed) {
        wprintf(L"%ls\tFileVersionBinary=%u.%u.%u.%u\n", path, HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
        wprintf(L"%ls\tProductVersionBinary=%u.%u.%u.%u\n", path, HIWORD(fixed->dwProductVersionMS),
                LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
    }
    struct { WORD language, codepage; } *translations = NULL;
    if (!VerQueryValueW(data, L"\\VarFileInfo\\Translation", (void **)&translations, &length) || length < 4) {
        fwprintf(stderr, L"%ls: no translation in the version resource\n", path);
        free(data);
        return 1;
    }
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        wchar_t key[128];
        _snwprintf(key, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations[0].language, translations[0].codepage, fields[i]);
        key[127] = 0;
        wchar_t *value = NULL;
        if (VerQueryValueW(data, key, (void **)&value, &length) && value)
            wprintf(L"%ls\t%ls=%ls\n", path, fields[i], value);
    }
    free(data);
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    int status = 0;
    for (int i = 1; i < argc; ++i)
        status |= print_file(argv[i]);
    return status;
}
