// The only file of the grid that talks to the operating system directly.
#include "GridPlatform.h"

#include "db/AppError.h"
#include "db/DurableFile.h"

#include <QCryptographicHash>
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

// The file a path names once symbolic links are followed; "" with `*error` set for a loop or a
// refused link (`*refusedLink` then names it). A link to a name that does not exist yet gives
// that name, so the new file is made where the link points. A link in a sticky folder that
// everyone may write is followed only when it belongs to this user or to the folder's owner:
// the kernel's rule (fs.protected_symlinks) against links planted in a shared /tmp, applied
// here because the links are read here, not followed by the kernel. Windows has no such
// folders, and a link there needs a privilege to make.
QString resolvedTarget(const QString &path, int *error, [[maybe_unused]] QString *refusedLink) {
    QString real = QFileInfo(path).absoluteFilePath();
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(real);
        if (!info.isSymbolicLink())
            return real;
#ifndef _WIN32
        struct stat link {}, folder {};
        if (::lstat(QFile::encodeName(real).constData(), &link) == 0 &&
            ::stat(QFile::encodeName(info.absolutePath()).constData(), &folder) == 0 && (folder.st_mode & S_ISVTX) &&
            (folder.st_mode & S_IWOTH) && link.st_uid != ::geteuid() && link.st_uid != folder.st_uid) {
            *error = EACCES;
            *refusedLink = real;
            return {};
        }
#endif
        real = info.symLinkTarget();
    }
    *error = int(std::errc::too_many_symbolic_link_levels);
    return {};
}

// The message for a link refused by that rule.
QString refusedLinkReason(const QString &link) {
    return QStringLiteral("%1 is a link another user put in a folder that everyone may write; it is not followed")
        .arg(QLatin1Char('"') + QDir::toNativeSeparators(link) + QLatin1Char('"'));
}

// Per system, below.
void syncFolderOf(const QString &path);
bool isOwnRegularFile(const QString &path);

InPlaceFaultCall inPlaceFault = nullptr;

QString &journalFolder() {
    static QString folder;
    return folder;
}

const QString journalSuffix = QStringLiteral(".qeltarno-inplace");

// The note of a write into `realPath` that runs; "" when none are kept.
QString journalEntry(const QString &realPath);

// The test stand-in's error for `step`, 0 to go on.
int faultAt(InPlaceStep step) { return inPlaceFault ? inPlaceFault(step) : 0; }

const QString newSuffix = QStringLiteral(".qeltarno-new");
const QString copyingSuffix = QStringLiteral(".qeltarno-copying");
const QString previousSuffix = QStringLiteral(".qeltarno-previous");
const QString replacedSuffix = QStringLiteral(".qeltarno-replaced");

bool allOf(QStringView text, qsizetype size, bool hexOnly) {
    if (text.size() != size)
        return false;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        const bool digit = c >= u'0' && c <= u'9';
        const bool hex = digit || (c >= u'a' && c <= u'f');
        if (hexOnly ? !hex : !(digit || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    }
    return true;
}

// A digest of the file's path: a copy of its previous contents in the user's temporary folder is
// found again for this file and no other of the same name.
QString pathDigest(const QString &realPath) {
    const QByteArray path = QDir::cleanPath(QFileInfo(realPath).absoluteFilePath()).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(12));
}

QString quoted(const QString &path) { return QLatin1Char('"') + QDir::toNativeSeparators(path) + QLatin1Char('"'); }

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

QString temporaryMark() { return QStringLiteral(".qeltarno-"); }

bool isExportTemporaryName(const QString &fileName, const QString &targetName) {
    const QString prefix = QLatin1Char('.') + targetName + QLatin1Char('.');
    if (!fileName.startsWith(prefix))
        return false;
    const QStringView rest = QStringView(fileName).mid(prefix.size());
    if (rest.endsWith(newSuffix))
        return allOf(rest.chopped(newSuffix.size()), 6, false);
    // A finished copy of a previous workbook (".qeltarno-previous") is no temporary: it may be
    // the only one left, and only recoverInterruptedOverwrite() takes it away.
    for (const QString &suffix : {copyingSuffix, replacedSuffix})
        if (rest.endsWith(suffix))
            return allOf(rest.chopped(suffix.size()), 12, true);
    return false;
}

int removeStaleTemporaries(const QString &realPath) {
    const QFileInfo target(realPath);
    const QDir folder(target.absolutePath());
    int removed = 0;
    const QStringList names =
        folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (isExportTemporaryName(name, target.fileName()) && removeIfStale(folder.filePath(name)))
            ++removed;
    }
    return removed;
}

void setInPlaceFaultCallForTests(InPlaceFaultCall call) { inPlaceFault = call; }

void setInPlaceJournalFolder(const QString &folder) { journalFolder() = folder; }

namespace {

QString journalEntry(const QString &realPath) {
    return journalFolder().isEmpty() ? QString() : QDir(journalFolder()).filePath(pathDigest(realPath) + journalSuffix);
}

// Notes a write into `realPath` before it starts; a note that cannot be written costs only the
// recovery at start (the next export of that file still finds its copy).
void noteInPlaceWrite(const QString &realPath) {
    const QString entry = journalEntry(realPath);
    if (entry.isEmpty())
        return;
    try {
        db::DurableFile::replace(entry, QDir::cleanPath(QFileInfo(realPath).absoluteFilePath()).toUtf8());
    } catch (const db::AppError &) {
    }
}

void forgetInPlaceWrite(const QString &realPath) {
    const QString entry = journalEntry(realPath);
    if (!entry.isEmpty())
        QFile::remove(entry);
}

} // namespace

QStringList recoverInterruptedExports() {
    QStringList problems;
    if (journalFolder().isEmpty())
        return problems;
    const QDir folder(journalFolder());
    for (const QString &name : folder.entryList({QLatin1Char('*') + journalSuffix}, QDir::Files | QDir::Hidden)) {
        QFile note(folder.filePath(name));
        if (!note.open(QIODevice::ReadOnly) || note.size() > 65536)
            continue;
        const QString path = QString::fromUtf8(note.readAll()).trimmed();
        note.close();
        if (path.isEmpty() || journalEntry(path) != folder.filePath(name)) { // not one this program wrote
            QFile::remove(folder.filePath(name));
            continue;
        }
        ExclusiveFile held;
        QStringList copies;
        for (const QString &copy : ExclusiveFile::previousCopyPaths(path))
            if (QFileInfo::exists(copy))
                copies << quoted(copy);
        if (!held.hold(path)) {
            problems << QStringLiteral("An export stopped while writing into %1, which cannot be opened now (%2). %3")
                            .arg(quoted(path), held.reason(),
                                 copies.isEmpty() ? QStringLiteral("No copy of its previous workbook is left")
                                                  : QStringLiteral("Its previous workbook is %1").arg(copies.join(QStringLiteral(", "))));
            continue;
        }
        if (!held.isOpen()) { // the file is gone meanwhile
            if (!copies.isEmpty()) {
                problems << QStringLiteral("An export stopped while writing into %1, which is gone now. Its previous workbook is %2")
                                .arg(quoted(path), copies.join(QStringLiteral(", ")));
                continue;
            }
        } else if (!held.recoverInterruptedOverwrite()) {
            problems << QStringLiteral("%1: %2. %3").arg(quoted(path), held.reason(), held.keptFiles());
            continue;
        }
        QFile::remove(folder.filePath(name));
    }
    return problems;
}

QStringList ExclusiveFile::previousCopyPaths(const QString &realPath) {
    const QFileInfo target(realPath);
    const QString name = QLatin1Char('.') + target.fileName() + QLatin1Char('.') + pathDigest(realPath) + previousSuffix;
    QStringList paths{QDir(target.absolutePath()).filePath(name)};
    const QString temp = QDir(QDir::tempPath()).filePath(name);
    if (QDir::cleanPath(temp) != QDir::cleanPath(paths.first()))
        paths << temp;
    return paths;
}

// Copies the held file's first `size` bytes to a new file beside it, else in the temporary
// folder: written under a name of its own, synced, read back and only then given its final name,
// so that a copy under that name is always whole. Returns where it is, "" with reason() set.
QString ExclusiveFile::keepPreviousCopy(qint64 size) {
    QString firstReason;
    for (const QString &path : previousCopyPaths(m_path)) {
        const QString partial = path.chopped(previousSuffix.size()) + copyingSuffix;
        removeIfStale(partial); // left by an export killed while copying
        QFile out(partial);
        // NewOnly: a link or a file someone put there under this name is never written through.
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (firstReason.isEmpty())
                firstReason = withoutFinalStop(out.errorString());
            continue;
        }
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        markInUse(out.handle());
        std::vector<char> buffer(1 << 20);
        bool ok = true;
        bool halfSignalled = false;
        for (qint64 at = 0; ok;) {
            if (!halfSignalled && 2 * at >= size) {
                halfSignalled = true;
                if (const int error = faultAt(InPlaceStep::CopyPrevious)) {
                    fail(error);
                    ok = false;
                    break;
                }
            }
            if (at >= size)
                break;
            const qint64 got = readHeld(at, buffer.data(), std::min<qint64>(qint64(buffer.size()), size - at));
            if (got <= 0) {
                if (got == 0)
                    failWith(QStringLiteral("The file became shorter while it was copied"));
                ok = false;
            } else if (out.write(buffer.data(), got) != got) {
                failWith(withoutFinalStop(out.errorString()));
                ok = false;
            } else {
                at += got;
            }
        }
        if (ok && !out.flush()) {
            failWith(withoutFinalStop(out.errorString()));
            ok = false;
        }
        out.close();
        if (ok) {
            if (const int error = faultAt(InPlaceStep::SyncCopy)) {
                fail(error);
                ok = false;
            }
        }
        QString reason;
        if (ok && !syncFile(partial, &reason)) {
            failWith(reason);
            ok = false;
        }
        ok = ok && heldEquals(partial, size);
        if (ok && !QFile::rename(partial, path)) {
            failWith(QStringLiteral("%1 is in the way").arg(quoted(path)));
            ok = false;
        }
        if (ok) {
            syncFolderOf(path);
            return path;
        }
        QFile::remove(partial);
        if (firstReason.isEmpty())
            firstReason = m_reason;
    }
    failWith(QStringLiteral("No copy of the previous workbook could be kept, so it was left as it was (%1)").arg(firstReason));
    return {};
}

// Whether the held file holds exactly the first `size` bytes of `source`, and no more.
bool ExclusiveFile::heldEquals(const QString &source, qint64 size) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        failWith(withoutFinalStop(in.errorString()));
        return false;
    }
    const qint64 held = heldSize();
    if (held < 0)
        return false;
    const QString differs = QStringLiteral("The file read back is not what was written");
    if (held != size || in.size() < size) {
        failWith(differs);
        return false;
    }
    std::vector<char> mine(1 << 20), theirs(1 << 20);
    for (qint64 at = 0; at < size;) {
        const qint64 want = std::min<qint64>(qint64(mine.size()), size - at);
        const qint64 got = readHeld(at, mine.data(), want);
        if (got < 0)
            return false;
        if (got == 0 || in.read(theirs.data(), got) != got || std::memcmp(mine.data(), theirs.data(), size_t(got)) != 0) {
            failWith(differs);
            return false;
        }
        at += got;
    }
    return true;
}

// Writes the first `size` bytes of `source` into the held file, cuts it there and syncs it:
// first what lies beyond `sizeBefore`, so that a full disk or a size limit stops it while the
// contents before are still whole, then the rest. With `faults` the test stand-in is asked at
// each step.
bool ExclusiveFile::writeHeldFrom(const QString &source, qint64 size, qint64 sizeBefore, bool faults) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        failWith(withoutFinalStop(in.errorString()));
        return false;
    }
    auto fault = [&](InPlaceStep step) {
        const int error = faults ? faultAt(step) : 0;
        if (error)
            fail(error);
        return error != 0;
    };
    std::vector<char> buffer(1 << 20);
    auto copy = [&](qint64 begin, qint64 end, bool firstPieceIsAStep) {
        for (qint64 at = begin; at < end;) {
            if (!in.seek(at)) {
                failWith(withoutFinalStop(in.errorString()));
                return false;
            }
            const qint64 got = in.read(buffer.data(), std::min<qint64>(qint64(buffer.size()), end - at));
            if (got <= 0) {
                failWith(got == 0 ? QStringLiteral("The file to write became shorter") : withoutFinalStop(in.errorString()));
                return false;
            }
            if (!writeHeld(at, buffer.data(), got))
                return false;
            at += got;
            if (firstPieceIsAStep && at - got == begin && fault(InPlaceStep::WriteBody))
                return false;
        }
        return true;
    };
    if (fault(InPlaceStep::Grow) || (size > sizeBefore && !copy(sizeBefore, size, false)))
        return false;
    const qint64 body = std::min(size, sizeBefore);
    if (body == 0 && fault(InPlaceStep::WriteBody))
        return false;
    return copy(0, body, true) && resizeHeld(size) && !fault(InPlaceStep::SyncTarget) && syncHeld();
}

bool ExclusiveFile::overwriteWith(const QString &finished) {
    m_kept.clear();
    const qint64 before = heldSize();
    if (before < 0)
        return false;
    QFile check(finished);
    if (!check.open(QIODevice::ReadOnly)) {
        failWith(withoutFinalStop(check.errorString()));
        return false;
    }
    const qint64 size = check.size();
    check.close();
    const QString copy = keepPreviousCopy(before);
    if (copy.isEmpty())
        return false; // nothing written
    noteInPlaceWrite(m_path);
    bool ok = writeHeldFrom(finished, size, before, true);
    if (ok) {
        if (const int error = faultAt(InPlaceStep::CheckTarget)) {
            fail(error);
            ok = false;
        } else {
            ok = heldEquals(finished, size);
        }
    }
    // Renamed before it goes, so that a copy found later under its first name always means a
    // write that did not end; one that cannot even be renamed is written back below.
    const QString replaced = copy.chopped(previousSuffix.size()) + replacedSuffix;
    if (ok && !QFile::rename(copy, replaced)) {
        failWith(QStringLiteral("The copy of the previous workbook %1 could not be renamed").arg(quoted(copy)));
        ok = false;
    }
    if (ok) {
        faultAt(InPlaceStep::RemoveCopy); // an error here only leaves the copy for the next export
        QFile::remove(replaced);
        syncFolderOf(replaced);
        forgetInPlaceWrite(m_path);
        return true;
    }
    const QString failure = m_reason;
    if (faultAt(InPlaceStep::Restore) == 0 && writeHeldFrom(copy, before, before, false) && heldEquals(copy, before)) {
        QFile::remove(copy);
        syncFolderOf(copy);
        forgetInPlaceWrite(m_path);
        m_reason = failure;
        return false;
    }
    m_reason = failure;
    m_kept = QStringLiteral("The previous workbook is %1").arg(quoted(copy));
    return false;
}

bool ExclusiveFile::recoverInterruptedOverwrite() {
    m_kept.clear();
    if (!isOpen())
        return true;
    for (const QString &copy : previousCopyPaths(m_path)) {
        // A finished write whose copy was not removed yet: nothing to put right.
        const QString replaced = copy.chopped(previousSuffix.size()) + replacedSuffix;
        if (isOwnRegularFile(replaced))
            QFile::remove(replaced);
        // Only this user's own file under that name: another user could put one in a shared
        // folder to have it written into this file.
        if (!isOwnRegularFile(copy))
            continue;
        const qint64 size = QFileInfo(copy).size();
        const qint64 now = heldSize();
        if (now >= 0 && (heldEquals(copy, size) || (writeHeldFrom(copy, size, now, false) && heldEquals(copy, size)))) {
            QFile::remove(copy);
            syncFolderOf(copy);
            continue;
        }
        m_kept = QStringLiteral("The previous workbook is %1").arg(quoted(copy));
        m_reason = QStringLiteral("An earlier export stopped while writing into this file, and the previous workbook "
                                  "could not be put back (%1)")
                       .arg(m_reason);
        return false;
    }
    forgetInPlaceWrite(m_path);
    return true;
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

} // namespace

bool ExclusiveFile::isOpen() const { return m_handle != nullptr; }

bool ExclusiveFile::hold(const QString &path) {
    release();
    m_kept.clear();
    int linkError = 0;
    QString refusedLink;
    m_path = QDir::toNativeSeparators(resolvedTarget(path, &linkError, &refusedLink));
    if (linkError != 0) {
        m_reason = refusedLink.isEmpty() ? systemReason(linkError) : refusedLinkReason(refusedLink);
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

// The copy of a previous workbook is this user's plain file, opened as itself: a link or a
// junction with its name is not followed.
bool isOwnRegularFile(const QString &path) {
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
void syncFolderOf(const QString &) {}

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
    QString refusedLink;
    m_path = resolvedTarget(path, &linkError, &refusedLink);
    if (linkError != 0) {
        if (refusedLink.isEmpty())
            fail(linkError);
        else
            failWith(refusedLinkReason(refusedLink));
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

namespace {

bool isOwnRegularFile(const QString &path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

} // namespace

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
