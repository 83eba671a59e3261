#pragma once

#include <QString>

#include <cstdio>

namespace workbook {

// An export's target, held against other writers while the new workbook is written, then
// replaced by that workbook. Holding never changes the file: an existing workbook keeps every
// byte until the replacement, so a failure on the way leaves it as it was, and a name that does
// not exist yet is not created until the finished workbook takes it.
//
// A target that is a symbolic link is followed to the file it names: that file is held and
// replaced, and the link stays a link. Links are followed as the kernel follows them: in a
// sticky folder that everyone may write (a shared /tmp), a link is followed only when it
// belongs to this user or to the folder's owner (the rule of Linux's fs.protected_symlinks,
// applied here whether that switch is on or not), and an existing target is opened through the
// kernel, so its own protections hold for every part of the path. A refused link changes
// nothing and says which link it was. Windows opens an existing target without sharing;
// elsewhere an exclusive advisory lock (flock) keeps out every program that asks for one. Only
// a lock held by someone else refuses the target: where the file system cannot lock at all
// (NFS without a lock manager, some FUSE mounts) the export goes on without the lock.
class ExclusiveFile {
public:
    ExclusiveFile() = default;
    ~ExclusiveFile();
    ExclusiveFile(const ExclusiveFile &) = delete;
    ExclusiveFile &operator=(const ExclusiveFile &) = delete;

    bool hold(const QString &path);
    // The file the target names once links are followed; the workbook goes beside it.
    const QString &realPath() const { return m_path; }
    // Whether the target was there when it was held (false: a new name).
    bool existed() const { return m_existed; }
    // Whether the file system granted the lock (false where it cannot lock).
    bool locked() const { return m_locked; }

    // Puts `finished` (a file in the real path's folder, already synced) in the target's place
    // with one rename and syncs the folder. The new file gets the previous one's owner, group,
    // permission bits and extended attributes (ACLs among them). When those cannot all be
    // given to it, or the target has other hard links, nothing is renamed and
    // `*inPlaceNeeded` is set: overwriteWith() is the way then.
    bool replaceWith(const QString &finished, bool *inPlaceNeeded);
    // Writes `finished` (anywhere, already synced) into the held file itself, so the file keeps
    // everything but its contents. The previous contents are never the only copy being
    // overwritten: a complete copy of them is made first (previousCopyPaths(): beside the file
    // where its folder takes new files, else in the user's temporary folder), synced and read
    // back; then the new contents go in (the part beyond the previous size first, so a full
    // disk stops it early), are synced and read back; the copy goes only then. On any failure
    // after the copy the previous contents are written back from it and read back; when even
    // that fails the copy stays, and keptFiles() says where it is. After a kill the copy is
    // what recoverInterruptedOverwrite() finds.
    bool overwriteWith(const QString &finished);
    // For a held existing file: puts right what an overwriteWith() that was killed (or lost its
    // disk) left. Where a copy of the previous contents is found, the held file is compared
    // with it: the same, or a whole workbook (the new one went in whole), and the copy goes;
    // anything else is a file cut half-way, and the copy is written back into it first. False
    // when the copy cannot be written back: reason() and keptFiles() say why and where it is.
    bool recoverInterruptedOverwrite();
    // Where overwriteWith() keeps the previous contents of `realPath` while it writes: beside it,
    // then in the user's temporary folder. The names carry the program's mark and a digest of
    // the path, so that a copy in the temporary folder is found again for its own file.
    static QStringList previousCopyPaths(const QString &realPath);
    // Lets go without replacing.
    void release();
    bool isOpen() const;
    // The operating system's text for the last failure, without a final full stop.
    const QString &reason() const { return m_reason; }
    // Set when a failed replace left files under other names than the target's: where the new
    // workbook and the previous one are, to be named in the message. Empty otherwise.
    const QString &keptFiles() const { return m_kept; }

private:
    void fail(int code);
    void failWith(const QString &reason) { m_reason = reason; }
    void closeHandle();
    // The held file's data, the same on every system; false (or -1) with reason() set.
    qint64 heldSize();
    qint64 readHeld(qint64 at, char *buffer, qint64 size);
    bool writeHeld(qint64 at, const char *data, qint64 size);
    bool resizeHeld(qint64 size);
    bool syncHeld();
    QString keepPreviousCopy(qint64 size);
    bool writeHeldFrom(const QString &source, qint64 size, qint64 sizeBefore, bool faults);
    bool heldEquals(const QString &source, qint64 size);
#ifdef _WIN32
    void *m_handle = nullptr;
#else
    int m_fd = -1;
#endif
    QString m_path;
    bool m_existed = false;
    bool m_locked = false;
    QString m_reason;
    QString m_kept;
};

// The Windows replace, as the few file operations it is made of, so that what it decides after
// each documented failure can be driven by tests on any system.
class ReplaceCalls {
public:
    virtual ~ReplaceCalls() = default;
    // ReplaceFileW(target, replacement, backup): 0, or the system's error code.
    virtual unsigned long replace(const QString &target, const QString &replacement, const QString &backup) = 0;
    // MoveFileExW(from, to), replacing an existing `to`: 0, or the system's error code.
    virtual unsigned long move(const QString &from, const QString &to) = 0;
    virtual bool exists(const QString &path) = 0;
    virtual void remove(const QString &path) = 0;
};

struct ReplaceOutcome {
    bool replaced = false;
    unsigned long error = 0; // the replace's error code when not replaced
    // Set only when the target's name holds neither workbook: where each one is now.
    QString newWorkbookAt;
    QString previousAt;
    // Where they are, for the message ("" when the target's name holds a workbook).
    QString whereTheyAre() const;
};

// Replaces `target` by `replacement`, moving the previous file to `backup` on the way, so that
// every documented failure keeps both workbooks. When the call fails after the previous file
// was moved away while the replacement is still there, the move is tried again; when that
// fails too the previous file is put back. The new workbook is removed only when the target's
// name holds a workbook again; the backup only when the target's name holds one.
ReplaceOutcome replaceKeepingBoth(ReplaceCalls &calls, const QString &target, const QString &replacement,
                                  const QString &backup);

// The steps of ExclusiveFile::overwriteWith(), for tests that fail or end the program at each.
enum class InPlaceStep {
    CopyPrevious, // half of the previous contents copied
    SyncCopy,     // the copy written, before it is synced and read back
    Grow,         // before the part beyond the previous size is written
    WriteBody,    // the first piece of the new contents written over the previous ones
    SyncTarget,   // the new contents all written, before they are synced
    CheckTarget,  // before the written file is read back
    Restore,      // before the previous contents are written back from the copy
    RemoveCopy    // the new contents in place, before the copy goes
};
// A test's stand-in called at each step: a system error code fails the step with it, 0 goes on
// (it may also end the process there). nullptr: no stand-in.
using InPlaceFaultCall = int (*)(InPlaceStep step);
void setInPlaceFaultCallForTests(InPlaceFaultCall call);

// Where writes into a file in place are noted while they run (one small file each), so that the
// next start of the program finds those a kill interrupted, whatever file they were writing;
// "" (the default) notes nothing.
void setInPlaceJournalFolder(const QString &folder);
// At start: for each noted write that did not end, holds its file and puts the previous workbook
// back (ExclusiveFile::recoverInterruptedOverwrite), then forgets the note. Returns a message for
// each it could not put right; those stay noted for the next start.
QStringList recoverInterruptedExports();

// The mark every file the export leaves beside a user's file carries at the end of its name;
// no other program's names end so, and only files bearing it are ever removed.
QString temporaryMark();
// The temporary names an export gives its files beside `realPath`: "." + file name + "." +
// six letters or digits + ".qeltarno-new" for the workbook being written, "." + file name + "."
// + the path's digest + ".qeltarno-copying" for a copy of the previous workbook being made.
// Those left by an export that was killed or crashed (regular files of this user that nobody
// holds; where the file system cannot lock, only those untouched for a day) are removed; a
// look-alike without the mark (a user's ".Raport.xlsx.backup", another program's
// ".Raport.xlsx.a1B2c3") never is, nor a finished copy of a previous workbook. Returns how many
// went.
int removeStaleTemporaries(const QString &realPath);
// Whether `fileName` is one of those temporaries for a target called `targetName`.
bool isExportTemporaryName(const QString &fileName, const QString &targetName);
// Removes one such temporary if it is stale (see removeStaleTemporaries); false when it stays.
bool removeIfStale(const QString &path);
// Marks an open temporary file as in use (a lock that dies with the process) for as long as it
// stays open, so that another export's clean-up leaves it alone. No-op where not needed.
void markInUse(int handle);

// Tests stand in for the system's file lock (flock) to play file systems that cannot lock.
// nullptr restores the system's own. Not used on Windows.
using FileLockCall = int (*)(int fd, int operation);
void setFileLockCallForTests(FileLockCall call);

// Writes a file's data through to the disk. False with the reason when that fails.
bool syncFile(const QString &path, QString *reason);

// The operating system's text for an error number of the C library (errno), without a final
// full stop.
QString systemReason(int code);

// The write position of a C stream after flushing it, or -1 with `*error` set to the errno
// of a failed write (one that happened earlier included).
qint64 flushedStreamSize(std::FILE *stream, int *error);

// The machine-wide folder for program data that users can write: ProgramData on Windows, else
// the first system data folder the user may write to; "" when there is none.
QString allUsersDataFolder();

} // namespace workbook
