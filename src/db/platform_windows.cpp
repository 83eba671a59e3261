// Windows side of Platform.h. Socket and lookup errors are WSA numbers there.
#ifdef _WIN32

#include "Platform.h"

#include <QDir>
#include <QRegularExpression>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace db::platform {

int hostLookupErrorCode(const QString &host, const QString &) {
    // gai_strerror's texts are localised on Windows; asking the resolver again is the
    // dependable way to learn the number.
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW *found = nullptr;
    const int rc = GetAddrInfoW(reinterpret_cast<const wchar_t *>(host.utf16()), nullptr, &hints, &found);
    if (found)
        FreeAddrInfoW(found);
    return rc != 0 ? rc : WSAHOST_NOT_FOUND;
}

int unknownHostErrorCode() { return WSAHOST_NOT_FOUND; }

int socketErrorCode(QString &systemText) {
    // libpq writes Winsock errors as "<text> (0x0000274D/10061)".
    static const QRegularExpression suffix(QStringLiteral("\\s*\\(0x[0-9A-Fa-f]+/(\\d+)\\)\\s*$"));
    const auto m = suffix.match(systemText);
    if (!m.hasMatch())
        return 0;
    systemText = systemText.left(m.capturedStart()).trimmed();
    return m.captured(1).toInt();
}

QString noSuchFilePath() {
    // "|" is not allowed in a Windows file name, so no user can make this path exist (a
    // folder under C:\ any user can create).
    return QDir::toNativeSeparators(QDir::rootPath()) + QStringLiteral("qel|no-such-file");
}

void wipe(void *data, size_t size) {
    if (data && size)
        SecureZeroMemory(data, size);
}

void disableCoreDumps() {
    // Windows writes no dump of a crashed program unless an administrator turned on Windows
    // Error Reporting's local dumps; the crash dialog is not a dump.
}

void tuneAllocatorOnce() {}

void *allocatePages(std::size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void freePages(void *pages, std::size_t) noexcept { VirtualFree(pages, 0, MEM_RELEASE); }

// A reserved region cannot be moved: the caller copies.
void *resizePages(void *, std::size_t, std::size_t) noexcept { return nullptr; }

qint64 physicalMemoryBytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? qint64(status.ullTotalPhys) : 0;
}

} // namespace db::platform

#endif
