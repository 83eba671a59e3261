// The export's file handling that is the same on every system; the system calls themselves are
// in platform_posix.cpp and platform_windows.cpp (Platform.h).
#include "GridPlatform.h"

#include "Platform.h"

#include "db/AppError.h"
#include "db/DurableFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace workbook {

using platform::isOwnRegularFile;
using platform::syncFolderOf;
using platform::withoutFinalStop;

QString platform::resolvedTarget(const QString &path, int *error, QString *refusedLink) {
    QString real = QFileInfo(path).absoluteFilePath();
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(real);
        if (!info.isSymbolicLink())
            return real;
        if (platform::isLinkRefused(real)) {
            *error = EACCES;
            *refusedLink = real;
            return {};
        }
        real = info.symLinkTarget();
    }
    *error = int(std::errc::too_many_symbolic_link_levels);
    return {};
}

QString platform::refusedLinkReason(const QString &link) {
    return QStringLiteral("%1 is a link another user put in a folder that everyone may write; it is not followed")
        .arg(QLatin1Char('"') + QDir::toNativeSeparators(link) + QLatin1Char('"'));
}

namespace {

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
    const qint64 size = platform::streamPosition(stream);
    if (size < 0)
        *error = errno;
    return size;
}

} // namespace workbook
