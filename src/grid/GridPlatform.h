#pragma once

#include <QString>

#include <cstdio>

namespace grid {

// An export's target, held against other writers while the new workbook is written beside it,
// then replaced by that workbook in one step. Holding never changes the file: an existing
// workbook keeps every byte until the replacement, so a failure on the way leaves it as it was.
// Windows opens it without sharing; elsewhere an exclusive advisory lock (flock) keeps out
// every program that asks for one. A target that did not exist is created empty to be held,
// and removed again by release() unless it was replaced.
class ExclusiveFile {
public:
    ExclusiveFile() = default;
    ~ExclusiveFile();
    ExclusiveFile(const ExclusiveFile &) = delete;
    ExclusiveFile &operator=(const ExclusiveFile &) = delete;

    bool hold(const QString &path);
    // Puts `finished` (a file in the same folder, already synced) in the target's place with one
    // rename, syncs the folder and lets go of the target.
    bool replaceWith(const QString &finished);
    // Lets go without replacing; a target created by hold() is removed.
    void release();
    bool isOpen() const;
    // The operating system's text for the last failure, without a final full stop.
    const QString &reason() const { return m_reason; }

private:
    void fail(int code);
    void closeHandle();
#ifdef _WIN32
    void *m_handle = nullptr;
#else
    int m_fd = -1;
#endif
    QString m_path;
    bool m_created = false;
    QString m_reason;
};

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
