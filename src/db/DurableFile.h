#pragma once

#include <QByteArray>
#include <QString>

namespace db {

// Small files the program keeps for the user (the login file, the grids' layouts), written whole
// or not at all: the bytes go to a temporary file in the same folder, which is flushed to the
// disk and renamed over the target. Owner-only (0600 where modes exist). Not for large files: the bytes are held in memory.
class DurableFile {
public:
    // Replaces `path` with `bytes`; creates a missing folder. A write the disk refuses (full,
    // over a size limit) leaves the previous file as it was. Throws db::AppError
    // "Cannot create file "<path>". <reason>".
    static void replace(const QString &path, const QByteArray &bytes);
};

} // namespace db
