#include "DurableFile.h"

#include "AppError.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace db {

void DurableFile::replace(const QString &path, const QByteArray &bytes) {
    const QString shown = QDir::toNativeSeparators(path);
    auto fail = [&](const QString &reason) {
        throw AppError(QStringLiteral("Cannot create file \"%1\". %2").arg(shown, withoutFinalStop(reason)));
    };
    // A first run on a fresh profile may lack the folder itself.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // Buffered, a write that the disk refuses fails only when commit() flushes, and commit()
    // then still puts the cut file in place of the previous one. Unbuffered, it fails here.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail(file.errorString());
    // Owner-only before a byte is in it: these files are nobody else's business on a shared
    // machine. (Windows keeps the roaming profile private by itself; there this only clears
    // read-only.)
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        fail(reason);
    }
    // A write cut short says nothing; the next one fails with the reason.
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            const QString reason = file.errorString();
            file.cancelWriting();
            fail(reason);
        }
        done += n;
    }
    if (!file.commit())
        fail(file.errorString());
}

} // namespace db
