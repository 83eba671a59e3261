#pragma once

// Full disks and file-size limits for tests. They bind for root too, where a read-only folder
// does not: a small tmpfs mounted over a folder, and RLIMIT_FSIZE for this process.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>

// A folder that is a file system of its own, `bytes` large (rounded up to whole pages).
// `mounted` is false when the process may not mount (no CAP_SYS_ADMIN): skip then.
struct SmallDisk {
    QString path;
    bool mounted = false;
    SmallDisk(const QString &where, qint64 bytes) : path(where) {
        QDir().mkpath(path);
        const QByteArray options = "size=" + QByteArray::number(bytes);
        mounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallDisk() {
        if (mounted)
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
};

// A per-file size limit for this process while it lives: writes beyond it fail with EFBIG
// instead of raising SIGXFSZ.
struct FileSizeLimit {
    rlimit before{};
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit r = before;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &before); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
};
#endif
