// Windows side of the export's file handling (GridPlatform.h, Platform.h). POSIX systems have
// platform_posix.cpp.
#ifdef _WIN32

#include "GridPlatform.h"

#include "Platform.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include <windows.h>
#include <aclapi.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace workbook {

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

} // namespace

bool ExclusiveFile::isOpen() const { return m_handle != nullptr; }

bool ExclusiveFile::hold(const QString &path) {
    release();
    m_kept.clear();
    int linkError = 0;
    QString refusedLink;
    m_path = platform::resolvedTarget(path, &linkError, &refusedLink);
    if (linkError != 0) {
        m_reason = refusedLink.isEmpty() ? systemReason(linkError) : platform::refusedLinkReason(refusedLink);
        return false;
    }
    // Read too, for the copy of the previous contents that writing into the file needs; a file
    // this user may write but not read is held for writing only (and never written into).
    HANDLE h = CreateFileW(wide(m_path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        h = CreateFileW(wide(m_path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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

qint64 ExclusiveFile::heldSize() {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(HANDLE(m_handle), &size)) {
        fail(int(GetLastError()));
        return -1;
    }
    return size.QuadPart;
}

qint64 ExclusiveFile::readHeld(qint64 at, char *buffer, qint64 size) {
    OVERLAPPED where{};
    where.Offset = DWORD(quint64(at) & 0xFFFFFFFFu);
    where.OffsetHigh = DWORD(quint64(at) >> 32);
    DWORD got = 0;
    if (!ReadFile(HANDLE(m_handle), buffer, DWORD(std::min<qint64>(size, 1 << 30)), &got, &where)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF)
            return 0;
        fail(int(error));
        return -1;
    }
    return qint64(got);
}

bool ExclusiveFile::writeHeld(qint64 at, const char *data, qint64 size) {
    for (qint64 done = 0; done < size;) {
        OVERLAPPED where{};
        const quint64 pos = quint64(at + done);
        where.Offset = DWORD(pos & 0xFFFFFFFFu);
        where.OffsetHigh = DWORD(pos >> 32);
        DWORD put = 0;
        if (!WriteFile(HANDLE(m_handle), data + done, DWORD(std::min<qint64>(size - done, 1 << 30)), &put, &where) || put == 0) {
            fail(int(GetLastError()));
            return false;
        }
        done += put;
    }
    return true;
}

bool ExclusiveFile::resizeHeld(qint64 size) {
    LARGE_INTEGER pos{};
    pos.QuadPart = size;
    if (!SetFilePointerEx(HANDLE(m_handle), pos, nullptr, FILE_BEGIN) || !SetEndOfFile(HANDLE(m_handle))) {
        fail(int(GetLastError()));
        return false;
    }
    return true;
}

bool ExclusiveFile::syncHeld() {
    if (!FlushFileBuffers(HANDLE(m_handle))) {
        fail(int(GetLastError()));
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

// The copy of a previous workbook is this user's plain file, opened as itself: a link or a
// junction with its name is not followed.
bool platform::isOwnRegularFile(const QString &path) {
    HANDLE h = CreateFileW(wide(path).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool own = GetFileInformationByHandle(h, &info) &&
                     !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) && ownedByThisUser(h);
    CloseHandle(h);
    return own;
}

// MoveFileExW with MOVEFILE_WRITE_THROUGH and the flushes of the files themselves are what
// Windows offers; a folder is not flushed there.
void platform::syncFolderOf(const QString &) {}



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
        *reason = platform::withoutFinalStop(QString::fromStdString(std::system_category().message(int(GetLastError()))));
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

bool platform::isLinkRefused(const QString &) { return false; }

qint64 platform::streamPosition(std::FILE *stream) { return _ftelli64(stream); }

} // namespace workbook

#endif
