// POSIX side of Platform.h (Linux, the BSDs, macOS). Windows has platform_windows.cpp.
#ifndef _WIN32

#include "Platform.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace db::platform {

int hostLookupErrorCode(const QString &host, const QString &libpqText) {
    static const int codes[] = {
        EAI_NONAME, EAI_AGAIN, EAI_FAIL, EAI_FAMILY, EAI_SOCKTYPE, EAI_SERVICE, EAI_MEMORY, EAI_SYSTEM,
#ifdef EAI_NODATA
        EAI_NODATA,
#endif
#ifdef EAI_ADDRFAMILY
        EAI_ADDRFAMILY,
#endif
    };
    const QString text = libpqText.trimmed();
    for (int code : codes) {
        if (text == QString::fromLocal8Bit(gai_strerror(code)))
            return code;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int rc = getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found);
    if (found)
        freeaddrinfo(found);
    return rc != 0 ? rc : EAI_NONAME;
}

int unknownHostErrorCode() { return EAI_NONAME; }

int socketErrorCode(QString &systemText) {
    const QString text = systemText.trimmed();
    // errno values are small on every POSIX system; strerror gives the text libpq printed.
    for (int code = 1; code < 256; ++code) {
        if (text == QString::fromLocal8Bit(std::strerror(code)))
            return code;
    }
    return 0;
}

QString noSuchFilePath() {
    // Below a character device: ENOTDIR for everyone, root included, and libpq takes that as
    // "no such file".
    return QStringLiteral("/dev/null/qel-no-such-file");
}

void wipe(void *data, size_t size) {
    if (data && size)
        explicit_bzero(data, size);
}

void disableCoreDumps() {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
#if defined(__linux__)
    // Also keeps other processes of the same user from attaching to read its memory.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

void tuneAllocatorOnce() {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
        mallopt(M_TOP_PAD, 16 * 1024 * 1024);
        // Fixing the trim threshold also fixes the mmap threshold at 128 KiB, so every column
        // vector and every per-row structure of a view (index vectors, header sections) would
        // get fresh pages from the system and pay a page fault on each first touch: ~50 ms to
        // show a million rows. From the heap they reuse memory the fetch already touched.
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    });
#endif
}

void *allocatePages(std::size_t bytes) {
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void freePages(void *pages, std::size_t bytes) noexcept { munmap(pages, bytes); }

void *resizePages(void *pages, std::size_t oldBytes, std::size_t newBytes) noexcept {
#ifdef __linux__
    void *p = mremap(pages, oldBytes, newBytes, MREMAP_MAYMOVE);
    return p == MAP_FAILED ? nullptr : p;
#else
    (void)pages;
    (void)oldBytes;
    (void)newBytes;
    return nullptr;
#endif
}

qint64 physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : 0;
}

} // namespace db::platform

#endif
