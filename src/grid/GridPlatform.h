#pragma once

#include <QString>

namespace grid {

// A file created anew (an existing one is emptied) and held so that no other program can open it
// until it is closed: Windows opens it without sharing; elsewhere an exclusive advisory lock
// (flock) keeps out every program that asks for one. The lock is taken before the file is
// emptied, so a file another program holds is left untouched.
class ExclusiveFile {
public:
    ExclusiveFile() = default;
    ~ExclusiveFile();
    ExclusiveFile(const ExclusiveFile &) = delete;
    ExclusiveFile &operator=(const ExclusiveFile &) = delete;

    bool create(const QString &path);
    bool write(const char *data, qsizetype size);
    bool close();
    bool isOpen() const;
    // The operating system's text for the last failure, without a final full stop.
    const QString &reason() const { return m_reason; }

private:
    void fail(int code);
#ifdef _WIN32
    void *m_handle = nullptr;
#else
    int m_fd = -1;
#endif
    QString m_reason;
};

// The machine-wide folder for program data that users can write: ProgramData on Windows, else
// the first system data folder the user may write to; "" when there is none.
QString allUsersDataFolder();

} // namespace grid
