// The only file of the grid that talks to the operating system directly.
#include "GridPlatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace grid {

void ExclusiveFile::fail(int code) {
    QString text = QString::fromStdString(std::system_category().message(code)).trimmed();
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    m_reason = text;
}

#ifdef _WIN32

ExclusiveFile::~ExclusiveFile() { close(); }

bool ExclusiveFile::isOpen() const { return m_handle != nullptr; }

bool ExclusiveFile::create(const QString &path) {
    close();
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), GENERIC_WRITE, 0,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        fail(int(GetLastError()));
        return false;
    }
    m_handle = h;
    return true;
}

bool ExclusiveFile::write(const char *data, qsizetype size) {
    while (size > 0) {
        DWORD done = 0;
        const DWORD chunk = DWORD(std::min<qsizetype>(size, 1 << 30));
        if (!WriteFile(HANDLE(m_handle), data, chunk, &done, nullptr)) {
            fail(int(GetLastError()));
            return false;
        }
        data += done;
        size -= done;
    }
    return true;
}

bool ExclusiveFile::close() {
    if (!m_handle)
        return true;
    const BOOL ok = CloseHandle(HANDLE(m_handle));
    m_handle = nullptr;
    if (!ok)
        fail(int(GetLastError()));
    return ok;
}

QString allUsersDataFolder() {
    PWSTR path = nullptr;
    QString result;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path)))
        result = QString::fromWCharArray(path);
    CoTaskMemFree(path);
    return result;
}

#else

ExclusiveFile::~ExclusiveFile() { close(); }

bool ExclusiveFile::isOpen() const { return m_fd >= 0; }

bool ExclusiveFile::create(const QString &path) {
    close();
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        fail(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
        fail(errno);
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

bool ExclusiveFile::write(const char *data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool ExclusiveFile::close() {
    if (m_fd < 0)
        return true;
    const int rc = ::close(m_fd);
    m_fd = -1;
    if (rc != 0)
        fail(errno);
    return rc == 0;
}

QString allUsersDataFolder() {
    const QString home = QDir::homePath();
    for (const QString &dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        if (dir.startsWith(home))
            continue;
        const QFileInfo info(dir);
        if (info.isDir() && info.isWritable())
            return QDir::cleanPath(dir);
    }
    return {};
}

#endif

} // namespace grid
