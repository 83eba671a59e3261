#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// True when this Windows program runs under Wine on another system (Wine's ntdll exports its
// version), for the few cases whose expectations hold on Windows itself but not in Wine's
// stand-ins (its fonts; its connect to a closed loopback port, left to time out). False elsewhere.
inline bool underWine() {
#ifdef Q_OS_WIN
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}
