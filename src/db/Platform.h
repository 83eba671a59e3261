#pragma once

#include <QString>

#include <cstddef>

// The few things the data layer needs from the operating system, kept in one file per
// platform family (platform_posix.cpp / platform_windows.cpp) so the rest stays portable.
namespace db::platform {

// The platform's own error number behind libpq's text for a failed name lookup
// ("could not translate host name ... : <text>"): getaddrinfo()'s EAI_* code, which on Windows
// is the WSA number (EAI_NONAME == WSAHOST_NOT_FOUND == 11001) and on glibc a small negative
// number (EAI_NONAME == -2). When the text is not recognised (always on Windows, whose texts
// are in the desktop's language) the host is looked up again to learn the code: that waits as
// long as the name servers do, so it runs on the connect thread, never the window's.
int hostLookupErrorCode(const QString &host, const QString &libpqText);
// The "no such host" number (EAI_NONAME), for a failed look-up whose number was not learned.
int unknownHostErrorCode();

// The platform's socket error number for the system error text libpq put into a failed
// connect message ("Connection refused" → ECONNREFUSED on POSIX). 0 when unknown. On Windows
// libpq appends "(0x0000274D/10061)" to the text; that number is taken and the suffix dropped
// from `systemText`.
int socketErrorCode(QString &systemText);

// A path that names no file and that no one can create, given to libpq for the client
// certificate, key, root certificate and password file so that no file in the user's profile
// (or one planted for it) is ever used.
QString noSuchFilePath();

// Overwrites a secret with zeros in a way the compiler may not leave out.
void wipe(void *data, size_t size);

// Keeps a crash from writing the process's memory (and the secrets in it) to a core file.
void disableCoreDumps();

// Raises the C library's trim and mmap thresholds once, so that freeing a big result does not
// hand memory back to the system page by page and large blocks are reused rather than mapped
// afresh. A no-op where there are no such knobs.
void tuneAllocatorOnce();

// Whole pages straight from the system, handed back the moment they are freed (see
// ColumnVector in Memory.h). nullptr when the system refuses.
void *allocatePages(std::size_t bytes);
void freePages(void *pages, std::size_t bytes) noexcept;
// The same pages grown or shrunk to `newBytes` without copying them (the system moves the
// mapping when it must); nullptr, leaving `pages` as they were, where the system cannot.
void *resizePages(void *pages, std::size_t oldBytes, std::size_t newBytes) noexcept;

// The machine's physical memory in bytes; 0 when it cannot be learnt.
qint64 physicalMemoryBytes();

} // namespace db::platform
