#pragma once

#include "db/AppError.h"

#include <QString>

#include <cstdio>

// What the export's file handling (GridPlatform.h) asks of the operating system beyond the
// members of ExclusiveFile and the functions GridPlatform.h declares per system, kept in one
// file per platform family (platform_posix.cpp / platform_windows.cpp) so the rest stays
// portable. The shared helpers are in GridPlatform.cpp.
namespace workbook::platform {

// The system's text for a failure: trimmed, without a final full stop.
inline QString withoutFinalStop(const QString &text) { return db::withoutFinalStop(text.trimmed()); }

// The file a path names once symbolic links are followed; "" with `*error` set for a loop or a
// refused link (`*refusedLink` then names it). A link to a name that does not exist yet gives
// that name, so the new file is made where the link points. Shared.
QString resolvedTarget(const QString &path, int *error, QString *refusedLink);
// The message for a link isLinkRefused() refused. Shared.
QString refusedLinkReason(const QString &link);

// Whether the symbolic link `link` must not be followed: in a sticky folder that everyone may
// write, a link is followed only when it belongs to this user or to the folder's owner. The
// kernel's rule (fs.protected_symlinks) against links planted in a shared /tmp, applied here
// because the links are read here, not followed by the kernel. Windows has no such folders,
// and a link there needs a privilege to make: never refused there.
bool isLinkRefused(const QString &link);

// Makes a rename in the folder of `path` durable (the folder's entry on disk); a no-op where
// the system offers no such call (Windows: the moves are made write-through).
void syncFolderOf(const QString &path);

// Whether `path` is this user's own plain file, looked at as itself (a link with that name is
// not followed).
bool isOwnRegularFile(const QString &path);

// The position of a C stream (64-bit on every system); -1 with errno set on failure.
qint64 streamPosition(std::FILE *stream);

} // namespace workbook::platform
