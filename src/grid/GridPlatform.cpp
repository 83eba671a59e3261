// The only file of the grid that talks to the operating system directly.
#include "GridPlatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace grid {

namespace {

QString withoutFinalStop(QString text) {
    text = text.trimmed();
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

} // namespace

void ExclusiveFile::fail(int code) { m_reason = withoutFinalStop(QString::fromStdString(std::system_category().message(code))); }

QString systemReason(int code) { return withoutFinalStop(QString::fromStdString(std::generic_category().message(code))); }

ExclusiveFile::~ExclusiveFile() { release(); }

void ExclusiveFile::release() {
    closeHandle();
    if (m_created)
        QFile::remove(m_path);
    m_created = false;
}

qint64 flushedStreamSize(std::FILE *stream, int *error) {
    errno = 0;
    const bool failedBefore = std::ferror(stream) != 0;
    if (std::fflush(stream) != 0 || failedBefore) {
        // A write that failed earlier lost its data even if this flush went through; flushing
        // again is the way to learn the reason, as the stream retries what it still holds.
        *error = errno != 0 ? errno : EIO;
        return -1;
    }
#ifdef _WIN32
    const qint64 size = _ftelli64(stream);
#else
    const qint64 size = qint64(ftello(stream));
#endif
    if (size < 0)
        *error = errno;
    return size;
}

#ifdef _WIN32

bool ExclusiveFile::isOpen() const { return m_handle != nullptr; }

bool ExclusiveFile::hold(const QString &path) {
    release();
    m_path = QDir::toNativeSeparators(path);
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t *>(m_path.utf16()), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        fail(int(GetLastError()));
        return false;
    }
    m_created = GetLastError() != ERROR_ALREADY_EXISTS;
    m_handle = h;
    return true;
}

void ExclusiveFile::closeHandle() {
    if (m_handle)
        CloseHandle(HANDLE(m_handle));
    m_handle = nullptr;
}

bool ExclusiveFile::replaceWith(const QString &finished) {
    const std::wstring target = m_path.toStdWString();
    const std::wstring source = QDir::toNativeSeparators(finished).toStdWString();
    // ReplaceFileW opens the target itself, so the hold ends just before. It keeps the
    // target's attributes and permissions; a target we created ourselves has none worth keeping.
    closeHandle();
    BOOL ok = FALSE;
    if (!m_created)
        ok = ReplaceFileW(target.c_str(), source.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    if (!ok && (m_created || GetLastError() == ERROR_FILE_NOT_FOUND))
        ok = MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) {
        fail(int(GetLastError()));
        if (m_created)
            QFile::remove(m_path);
        m_created = false;
        return false;
    }
    m_created = false;
    return true;
}

bool syncFile(const QString &path, QString *reason) {
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), GENERIC_WRITE,
                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE || !FlushFileBuffers(h)) {
        *reason = withoutFinalStop(QString::fromStdString(std::system_category().message(int(GetLastError()))));
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        return false;
    }
    CloseHandle(h);
    return true;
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

bool ExclusiveFile::isOpen() const { return m_fd >= 0; }

bool ExclusiveFile::hold(const QString &path) {
    release();
    m_path = path;
    const QByteArray name = QFile::encodeName(path);
    int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
    bool created = false;
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        created = fd >= 0;
    }
    if (fd < 0) {
        fail(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        fail(errno);
        ::close(fd);
        if (created)
            ::unlink(name.constData());
        return false;
    }
    m_fd = fd;
    m_created = created;
    return true;
}

void ExclusiveFile::closeHandle() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool ExclusiveFile::replaceWith(const QString &finished) {
    const QByteArray target = QFile::encodeName(m_path);
    // The new file takes the target's permission bits (for a target created by hold(), those
    // the user's umask gives a new file), not the temporary file's owner-only ones.
    struct stat st {};
    const QByteArray source = QFile::encodeName(finished);
    if (::fstat(m_fd, &st) != 0 || ::chmod(source.constData(), st.st_mode & 07777) != 0
        || ::rename(source.constData(), target.constData()) != 0) {
        fail(errno);
        return false;
    }
    m_created = false;
    closeHandle();
    // The rename is only durable once the folder's entry is on disk.
    const QByteArray folder = QFile::encodeName(QFileInfo(m_path).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool syncFile(const QString &path, QString *reason) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        *reason = systemReason(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    if (::close(fd) != 0) {
        *reason = systemReason(errno);
        return false;
    }
    return true;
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
