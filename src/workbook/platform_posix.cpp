// POSIX side of the export's file handling (GridPlatform.h, Platform.h): Linux, the BSDs, macOS.
// Windows has platform_windows.cpp.
#ifndef _WIN32

#include "GridPlatform.h"

#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

namespace workbook {

using platform::syncFolderOf;

bool platform::isLinkRefused(const QString &link) {
    struct stat linkStat {}, folder {};
    return ::lstat(QFile::encodeName(link).constData(), &linkStat) == 0 &&
           ::stat(QFile::encodeName(QFileInfo(link).absolutePath()).constData(), &folder) == 0 &&
           (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) && linkStat.st_uid != ::geteuid() &&
           linkStat.st_uid != folder.st_uid;
}

qint64 platform::streamPosition(std::FILE *stream) { return qint64(::ftello(stream)); }

namespace {

FileLockCall lockCall = nullptr;

int lockFile(int fd, int operation) { return lockCall ? lockCall(fd, operation) : ::flock(fd, operation); }

// The permission bits a new file gets from the user's umask. The umask can only be read by
// setting it; nothing else creates files while an export puts its workbook in place.
mode_t newFileMode() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

#ifdef __linux__
std::vector<std::string> attributeNames(int fd, bool *ok) {
    *ok = true;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            *ok = errno == ENOTSUP; // a file system without them has none to keep
            return {};
        }
        std::vector<char> list(size_t(size) + 1);
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got < 0 && errno == ERANGE)
            continue; // grew meanwhile
        if (got < 0) {
            *ok = false;
            return {};
        }
        std::vector<std::string> names;
        for (const char *p = list.data(); p < list.data() + got; p += std::strlen(p) + 1)
            names.emplace_back(p);
        return names;
    }
}
#endif

// Gives `to` the owner, group, permission bits and extended attributes (ACLs are among them) of
// the file `st` describes, open as `from`. False when any of them cannot be given.
bool copyOwnerAndAttributes(int from, int to, const struct stat &st) {
    if (::fchown(to, st.st_uid, st.st_gid) != 0 || ::fchmod(to, st.st_mode & 07777) != 0)
        return false;
#ifdef __linux__
    bool ok = false;
    const std::vector<std::string> wanted = attributeNames(from, &ok);
    if (!ok)
        return false;
    // The new file may have inherited attributes the previous one lacks (a folder's default ACL).
    for (const std::string &name : attributeNames(to, &ok)) {
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() && ::fremovexattr(to, name.c_str()) != 0)
            return false;
    }
    std::vector<char> value;
    for (const std::string &name : wanted) {
        const ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
        if (size < 0)
            return false;
        value.resize(size_t(size) + 1);
        const ssize_t got = ::fgetxattr(from, name.c_str(), value.data(), value.size());
        if (got < 0 || ::fsetxattr(to, name.c_str(), value.data(), size_t(got), 0) != 0)
            return false;
    }
#endif
    return true;
}

} // namespace

void platform::syncFolderOf(const QString &path) {
    // A rename is only durable once the folder's entry is on disk.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void setFileLockCallForTests(FileLockCall call) { lockCall = call; }

bool ExclusiveFile::isOpen() const { return m_fd >= 0; }

bool ExclusiveFile::hold(const QString &path) {
    release();
    m_kept.clear();
    int linkError = 0;
    QString refusedLink;
    m_path = platform::resolvedTarget(path, &linkError, &refusedLink);
    if (linkError != 0) {
        if (refusedLink.isEmpty())
            fail(linkError);
        else
            failWith(platform::refusedLinkReason(refusedLink));
        return false;
    }
    // Opened by the name given, the kernel following any link itself, so that its own
    // protections (fs.protected_symlinks among them) hold for every part of the path; then the
    // file reached must be the one the links above name, where the workbook is put.
    // Read too, for the copy of the previous contents that writing into the file needs; a file
    // this user may write but not read is held for writing only (and never written into).
    // Non-blocking, so that a pipe with no reader cannot stall the window.
    const QByteArray given = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    int fd = ::open(given.constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == EACCES)
        fd = ::open(given.constData(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT) {
            fail(errno);
            return false;
        }
        // A new name: nothing to hold until the workbook takes it, but its folder must be there.
        struct stat folder {};
        if (::stat(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(), &folder) != 0) {
            fail(errno);
            return false;
        }
        if (!S_ISDIR(folder.st_mode)) {
            fail(ENOTDIR);
            return false;
        }
        m_existed = false;
        return true;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fail(S_ISREG(st.st_mode) || st.st_mode == 0 ? errno : EINVAL); // a device or a pipe is no workbook
        ::close(fd);
        return false;
    }
    struct stat named {};
    if (::lstat(QFile::encodeName(m_path).constData(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
        failWith(QStringLiteral("The file changed while it was opened"));
        ::close(fd);
        return false;
    }
    // Only another holder refuses the file; a file system that cannot lock (ENOLCK on NFS
    // without a lock manager, EOPNOTSUPP or EINVAL on some FUSE mounts) is written unlocked.
    if (lockFile(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK || error == EAGAIN || error == EINTR) {
            fail(error);
            ::close(fd);
            return false;
        }
        m_locked = false;
    } else {
        m_locked = true;
    }
    m_fd = fd;
    m_existed = true;
    return true;
}

void ExclusiveFile::closeHandle() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool ExclusiveFile::replaceWith(const QString &finished, bool *inPlaceNeeded) {
    *inPlaceNeeded = false;
    const QByteArray source = QFile::encodeName(finished);
    const int temp = ::open(source.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (temp < 0) {
        fail(errno);
        return false;
    }
    bool kept = true;
    if (m_existed) {
        struct stat st {};
        // Another hard link would keep the previous contents; a rename cannot reach it.
        kept = ::fstat(m_fd, &st) == 0 && st.st_nlink == 1 && copyOwnerAndAttributes(m_fd, temp, st);
    } else if (::fchmod(temp, newFileMode()) != 0) { // not the temporary file's owner-only bits
        fail(errno);
        ::close(temp);
        return false;
    }
    ::close(temp);
    if (!kept) {
        *inPlaceNeeded = true;
        return false;
    }
    // Some servers (SMB) refuse to rename over a file that is open.
    closeHandle();
    if (::rename(source.constData(), QFile::encodeName(m_path).constData()) != 0) {
        fail(errno);
        return false;
    }
    syncFolderOf(m_path);
    return true;
}

qint64 ExclusiveFile::heldSize() {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        fail(errno);
        return -1;
    }
    return qint64(st.st_size);
}

qint64 ExclusiveFile::readHeld(qint64 at, char *buffer, qint64 size) {
    for (;;) {
        const ssize_t got = ::pread(m_fd, buffer, size_t(size), off_t(at));
        if (got >= 0)
            return qint64(got);
        if (errno != EINTR) {
            fail(errno);
            return -1;
        }
    }
}

bool ExclusiveFile::writeHeld(qint64 at, const char *data, qint64 size) {
    for (qint64 done = 0; done < size;) {
        const ssize_t put = ::pwrite(m_fd, data + done, size_t(size - done), off_t(at + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            fail(put < 0 ? errno : EIO);
            return false;
        }
        done += put;
    }
    return true;
}

bool ExclusiveFile::resizeHeld(qint64 size) {
    if (::ftruncate(m_fd, off_t(size)) != 0) {
        fail(errno);
        return false;
    }
    return true;
}

bool ExclusiveFile::syncHeld() {
    if (::fsync(m_fd) != 0) {
        fail(errno);
        return false;
    }
    return true;
}

bool platform::isOwnRegularFile(const QString &path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}


bool removeIfStale(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    bool stale = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
        if (lockFile(fd, LOCK_EX | LOCK_NB) == 0)
            stale = true; // a running export holds its temporary locked
        else if (errno != EWOULDBLOCK && errno != EAGAIN && errno != EINTR)
            stale = std::time(nullptr) - st.st_mtime > 24 * 3600; // no locks here: only the old ones
    }
    // Removed while still locked, so an export cannot take it up in between.
    const bool removed = stale && ::unlink(name.constData()) == 0;
    ::close(fd);
    return removed;
}

void markInUse(int handle) {
    if (handle >= 0)
        lockFile(handle, LOCK_EX | LOCK_NB);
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

} // namespace workbook

#endif
