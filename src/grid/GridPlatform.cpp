// The only file of the grid that talks to the operating system directly.
#include "GridPlatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <knownfolders.h>
#include <shlobj.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#endif

namespace grid {

namespace {

QString withoutFinalStop(QString text) {
    text = text.trimmed();
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

// The file a path names once symbolic links are followed; "" with `*error` set for a loop.
// A link to a name that does not exist yet gives that name, so the new file is made where
// the link points.
QString resolvedTarget(const QString &path, int *error) {
    QString real = QFileInfo(path).absoluteFilePath();
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(real);
        if (!info.isSymbolicLink())
            return real;
        real = info.symLinkTarget();
    }
    *error = int(std::errc::too_many_symbolic_link_levels);
    return {};
}

bool isTemporaryName(const QString &name, const QString &prefix) {
    if (name.size() != prefix.size() + 6 || !name.startsWith(prefix))
        return false;
    for (qsizetype i = prefix.size(); i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')))
            return false;
    }
    return true;
}

} // namespace

ReplaceOutcome replaceKeepingBoth(ReplaceCalls &calls, const QString &target, const QString &replacement,
                                  const QString &backup) {
    ReplaceOutcome out;
    // What is where after a failure tells what the call did only if the new workbook was there
    // before it: one that vanished (a cleaner, say) would read as "replaced after all".
    if (!calls.exists(replacement)) {
        out.error = 2; // ERROR_FILE_NOT_FOUND
        return out;
    }
    const unsigned long error = calls.replace(target, replacement, backup);
    if (error == 0) {
        calls.remove(backup);
        out.replaced = true;
        return out;
    }
    out.error = error;
    // With a backup name, a failed replace leaves both files under their own names, except
    // when the previous file was already moved to the backup and the replacement could not
    // take its name (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2; without a backup name also
    // ERROR_UNABLE_TO_MOVE_REPLACEMENT). What is where decides, not the code alone.
    const bool targetThere = calls.exists(target);
    const bool newThere = calls.exists(replacement);
    const bool backupThere = calls.exists(backup);
    if (targetThere) {
        if (!newThere) { // the replacement took the name after all
            if (backupThere)
                calls.remove(backup);
            out.replaced = true;
            out.error = 0;
            return out;
        }
        calls.remove(replacement);
        if (backupThere)
            calls.remove(backup);
        return out;
    }
    if (newThere && calls.move(replacement, target) == 0) {
        if (backupThere)
            calls.remove(backup);
        out.replaced = true;
        out.error = 0;
        return out;
    }
    if (backupThere && calls.move(backup, target) == 0) {
        if (newThere)
            calls.remove(replacement);
        return out;
    }
    // Neither could take the name: both stay where they are, and the message says where.
    if (newThere)
        out.newWorkbookAt = replacement;
    if (backupThere)
        out.previousAt = backup;
    return out;
}

QString ReplaceOutcome::whereTheyAre() const {
    auto quoted = [](const QString &path) { return QLatin1Char('"') + QDir::toNativeSeparators(path) + QLatin1Char('"'); };
    QStringList parts;
    if (!newWorkbookAt.isEmpty())
        parts << QStringLiteral("The new workbook is %1").arg(quoted(newWorkbookAt));
    if (!previousAt.isEmpty())
        parts << QStringLiteral("%1 previous one is %2").arg(parts.isEmpty() ? QStringLiteral("The") : QStringLiteral("the"),
                                                                quoted(previousAt));
    return parts.join(QStringLiteral("; "));
}

int removeStaleTemporaries(const QString &realPath) {
    const QFileInfo target(realPath);
    const QString prefix = QLatin1Char('.') + target.fileName() + QLatin1Char('.');
    const QDir folder(target.absolutePath());
    int removed = 0;
    const QStringList names =
        folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (isTemporaryName(name, prefix) && removeIfStale(folder.filePath(name)))
            ++removed;
    }
    return removed;
}

void ExclusiveFile::fail(int code) { m_reason = withoutFinalStop(QString::fromStdString(std::system_category().message(code))); }

QString systemReason(int code) { return withoutFinalStop(QString::fromStdString(std::generic_category().message(code))); }

ExclusiveFile::~ExclusiveFile() { release(); }

void ExclusiveFile::release() {
    closeHandle();
    m_locked = false;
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

namespace {

std::wstring wide(const QString &path) { return QDir::toNativeSeparators(path).toStdWString(); }

class WindowsReplaceCalls final : public ReplaceCalls {
public:
    unsigned long replace(const QString &target, const QString &replacement, const QString &backup) override {
        const std::wstring t = wide(target), r = wide(replacement), b = wide(backup);
        return ReplaceFileW(t.c_str(), r.c_str(), b.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                   ? 0
                   : GetLastError();
    }
    unsigned long move(const QString &from, const QString &to) override {
        const std::wstring f = wide(from), t = wide(to);
        return MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : GetLastError();
    }
    bool exists(const QString &path) override { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }
    void remove(const QString &path) override { DeleteFileW(wide(path).c_str()); }
};

bool writeAll(HANDLE to, HANDLE from, qint64 begin, qint64 end) {
    std::vector<char> buffer(1 << 20);
    for (qint64 at = begin; at < end;) {
        LARGE_INTEGER pos;
        pos.QuadPart = at;
        if (!SetFilePointerEx(from, pos, nullptr, FILE_BEGIN) || !SetFilePointerEx(to, pos, nullptr, FILE_BEGIN))
            return false;
        DWORD got = 0;
        const DWORD want = DWORD(std::min<qint64>(qint64(buffer.size()), end - at));
        if (!ReadFile(from, buffer.data(), want, &got, nullptr) || got == 0)
            return false;
        DWORD put = 0;
        if (!WriteFile(to, buffer.data(), got, &put, nullptr) || put != got)
            return false;
        at += got;
    }
    return true;
}

} // namespace

bool ExclusiveFile::isOpen() const { return m_handle != nullptr; }

bool ExclusiveFile::hold(const QString &path) {
    release();
    m_kept.clear();
    int linkError = 0;
    m_path = QDir::toNativeSeparators(resolvedTarget(path, &linkError));
    if (linkError != 0) {
        m_reason = systemReason(linkError);
        return false;
    }
    HANDLE h = CreateFileW(wide(m_path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            fail(int(error));
            return false;
        }
        // A new name: nothing to hold until the workbook takes it, but its folder must be there.
        const DWORD folder = GetFileAttributesW(wide(QFileInfo(m_path).absolutePath()).c_str());
        if (folder == INVALID_FILE_ATTRIBUTES || !(folder & FILE_ATTRIBUTE_DIRECTORY)) {
            fail(ERROR_PATH_NOT_FOUND);
            return false;
        }
        m_existed = false;
        return true;
    }
    m_handle = h;
    m_existed = true;
    m_locked = true;
    return true;
}

void ExclusiveFile::closeHandle() {
    if (m_handle)
        CloseHandle(HANDLE(m_handle));
    m_handle = nullptr;
}

bool ExclusiveFile::replaceWith(const QString &finished, bool *inPlaceNeeded) {
    // ReplaceFileW keeps the target's attributes, streams and security; it opens the target
    // itself, so the hold ends just before.
    *inPlaceNeeded = false;
    closeHandle();
    if (!m_existed) {
        const std::wstring source = wide(finished), target = wide(m_path);
        if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
            fail(int(GetLastError()));
            return false;
        }
        return true;
    }
    WindowsReplaceCalls calls;
    const ReplaceOutcome outcome = replaceKeepingBoth(calls, m_path, finished, finished + QStringLiteral(".previous"));
    if (outcome.replaced)
        return true;
    fail(int(outcome.error));
    m_kept = outcome.whereTheyAre();
    return false;
}

bool ExclusiveFile::overwriteWith(const QString &finished) {
    HANDLE from = CreateFileW(wide(finished).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (from == INVALID_HANDLE_VALUE) {
        fail(int(GetLastError()));
        return false;
    }
    HANDLE to = HANDLE(m_handle);
    LARGE_INTEGER newSize{}, oldSize{};
    bool ok = GetFileSizeEx(from, &newSize) && GetFileSizeEx(to, &oldSize);
    if (ok && newSize.QuadPart > oldSize.QuadPart && !writeAll(to, from, oldSize.QuadPart, newSize.QuadPart)) {
        const DWORD error = GetLastError();
        SetFilePointerEx(to, oldSize, nullptr, FILE_BEGIN);
        SetEndOfFile(to);
        CloseHandle(from);
        fail(int(error));
        return false;
    }
    ok = ok && writeAll(to, from, 0, std::min(oldSize.QuadPart, newSize.QuadPart)) &&
         SetFilePointerEx(to, newSize, nullptr, FILE_BEGIN) && SetEndOfFile(to) && FlushFileBuffers(to);
    const DWORD error = GetLastError();
    CloseHandle(from);
    if (!ok) {
        fail(int(error));
        return false;
    }
    return true;
}

namespace {

bool ownedByThisUser(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    bool same = false;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<char> user(size);
        if (size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size))
            same = EqualSid(owner, reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid) != FALSE;
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return same;
}

} // namespace

// Opened without any sharing, a temporary that an export still has open cannot be opened at
// all; a link is opened as itself and left alone.
bool removeIfStale(const QString &path) {
    HANDLE h = CreateFileW(wide(path).c_str(), DELETE | READ_CONTROL, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    bool removed = false;
    if (GetFileInformationByHandle(h, &info) &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) && ownedByThisUser(h)) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        removed = SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
    }
    CloseHandle(h);
    return removed;
}

void markInUse(int) {}

void setFileLockCallForTests(FileLockCall) {}

bool syncFile(const QString &path, QString *reason) {
    // The file may still be open for writing elsewhere in this program (the export's temporary
    // stays open until its data is on the disk): a handle that does not share writing with it
    // is refused. The flush works on the file, whichever handle asks.
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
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

// Copies [begin, end) of `from` to the same place in `to`. False with errno set.
bool copyRange(int to, int from, off_t begin, off_t end) {
    std::vector<char> buffer(1 << 20);
    for (off_t at = begin; at < end;) {
        const ssize_t got = ::pread(from, buffer.data(), size_t(std::min<off_t>(off_t(buffer.size()), end - at)), at);
        if (got <= 0) {
            if (got == 0)
                errno = EIO; // the finished file is shorter than it was a moment ago
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::pwrite(to, buffer.data() + done, size_t(got - done), at + done);
            if (put < 0)
                return false;
            done += put;
        }
        at += got;
    }
    return true;
}

void syncFolderOf(const QString &path) {
    // A rename is only durable once the folder's entry is on disk.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace

void setFileLockCallForTests(FileLockCall call) { lockCall = call; }

bool ExclusiveFile::isOpen() const { return m_fd >= 0; }

bool ExclusiveFile::hold(const QString &path) {
    release();
    m_kept.clear();
    int linkError = 0;
    m_path = resolvedTarget(path, &linkError);
    if (linkError != 0) {
        fail(linkError);
        return false;
    }
    const QByteArray name = QFile::encodeName(m_path);
    // Non-blocking, so that a pipe with no reader cannot stall the window.
    const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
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

bool ExclusiveFile::overwriteWith(const QString &finished) {
    const int from = ::open(QFile::encodeName(finished).constData(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        fail(errno);
        return false;
    }
    struct stat newSt {}, oldSt {};
    if (::fstat(from, &newSt) != 0 || ::fstat(m_fd, &oldSt) != 0) {
        fail(errno);
        ::close(from);
        return false;
    }
    const off_t newSize = newSt.st_size, oldSize = oldSt.st_size;
    // What grows the file comes first: a full disk or a size limit stops it there, and cutting
    // the file back leaves the previous workbook as it was.
    if (newSize > oldSize && (!copyRange(m_fd, from, oldSize, newSize) || ::fsync(m_fd) != 0)) {
        const int error = errno;
        if (::ftruncate(m_fd, oldSize) == 0)
            ::fsync(m_fd);
        fail(error);
        ::close(from);
        return false;
    }
    if (!copyRange(m_fd, from, 0, std::min(oldSize, newSize)) || ::ftruncate(m_fd, newSize) != 0 || ::fsync(m_fd) != 0) {
        fail(errno);
        ::close(from);
        return false;
    }
    ::close(from);
    return true;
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

#endif

} // namespace grid
