#pragma once

#include <QString>

#include <cstdio>

namespace grid {

// An export's target, held against other writers while the new workbook is written, then
// replaced by that workbook. Holding never changes the file: an existing workbook keeps every
// byte until the replacement, so a failure on the way leaves it as it was, and a name that does
// not exist yet is not created until the finished workbook takes it.
//
// A target that is a symbolic link is followed to the file it names: that file is held and
// replaced, and the link stays a link. Windows opens an existing target without sharing;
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
    // everything but its contents. The part beyond the previous size is written first, so a
    // full disk or a size limit stops it while the previous contents are still whole (the file
    // is then cut back to its previous size).
    bool overwriteWith(const QString &finished);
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
    void closeHandle();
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

// The temporary names an export gives its workbook beside `realPath`: "." + file name + "." +
// six letters or digits. Those left by an export that was killed or crashed (regular files of
// this user that nobody holds; where the file system cannot lock, only those untouched for a
// day) are removed. Returns how many went.
int removeStaleTemporaries(const QString &realPath);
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

} // namespace grid
