/*
 * Reads and writes the one JSON file of kept grid layouts, held per user and then per layout name
 * under a top-level "users" object. A document that fails the format, version or shape check reads
 * as empty, so parse finds nothing in it and withLayout starts from a fresh root. read and write
 * go through the process-wide path and user set beforehand; an empty path turns both into no-ops.
 * write runs the byte-level helpers under a lock file: it reads the file as it is now, merges the
 * one entry and replaces the whole.
 */
#include "GridLayoutFile.h"

#include "db/AppError.h"
#include "db/DurableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>

#include <cmath>

namespace grid {

namespace {

const QString formatName = QStringLiteral("QelTarno grid layouts");
constexpr int formatVersion = 1;

// Process-wide: every grid reads and writes with the same path, set once before any layout is
// read.
QString &currentPath() {
    static QString path;
    return path;
}

QString &currentUser() {
    static QString user;
    return user;
}

// The whole document when it is one of ours in this version, else an empty object.
QJsonObject ourDocument(const QByteArray &bytes) {
    // Any parse error, a non-object root, another format name, another version or a "users" that
    // is not an object all give the same empty object.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    QJsonObject root = doc.object();
    if (root.value(u"format").toString() != formatName || root.value(u"version") != QJsonValue(formatVersion)
        || !root.value(u"users").isObject())
        return {};
    return root;
}

// The size is checked before opening, so an oversized file is never read into memory; a missing
// file fails to open and gives empty bytes, which read as no layout.
QByteArray readFile(const QString &path) {
    QFile file(path);
    if (path.isEmpty() || file.size() > GridLayoutFile::MaxFileSize || !file.open(QIODevice::ReadOnly))
        return {};
    return file.read(GridLayoutFile::MaxFileSize + 1);
}

} // namespace

void GridLayoutFile::setPath(const QString &path) { currentPath() = path; }
QString GridLayoutFile::path() { return currentPath(); }
void GridLayoutFile::setUser(const QString &user) { currentUser() = user; }
QString GridLayoutFile::user() { return currentUser(); }

QString GridLayoutFile::pathBeside(const QString &loginFile) {
    // The file name is joined to the login file's folder, then turned into the platform's
    // separators.
    return QDir::toNativeSeparators(QFileInfo(loginFile).dir().filePath(QStringLiteral("QelTarnoGrids.json")));
}

std::optional<GridLayoutFile::Layout> GridLayoutFile::parse(const QByteArray &bytes, const QString &user, const QString &name) {
    // Each lookup on a missing or wrong-typed key yields an empty value, so any gap along the way
    // ends as a non-object and no layout.
    const QJsonValue entry = ourDocument(bytes).value(u"users").toObject().value(user).toObject().value(name);
    if (!entry.isObject())
        return std::nullopt;
    const QJsonObject o = entry.toObject();
    Layout layout;
    // Each part that does not read is left out; the grid takes its design for what is missing.
    for (const QJsonValue &v : o.value(u"columns").toArray()) {
        const QJsonObject c = v.toObject();
        if (!c.value(u"field").isString() || c.value(u"field").toString().isEmpty())
            continue;
        Column column;
        column.fieldName = c.value(u"field").toString();
        // A width counts only as a whole number from 1 to MaxWidth: 120.5, 0, a string or an
        // absent width all leave 0, the design's width.
        const double w = c.value(u"width").toDouble(-1);
        if (std::isfinite(w) && w >= 1 && w <= MaxWidth && w == std::floor(w))
            column.width = int(w);
        column.hidden = c.value(u"hidden").toBool(false);
        layout.columns << column;
    }
    for (const QJsonValue &v : o.value(u"groups").toArray())
        if (v.isString() && !v.toString().isEmpty())
            layout.groupColumns << v.toString();
    for (const QJsonValue &v : o.value(u"totals").toArray()) {
        const QJsonObject t = v.toObject();
        if (t.value(u"field").isString() && !t.value(u"field").toString().isEmpty() && t.value(u"kind").isString())
            layout.totals.append({t.value(u"field").toString(), t.value(u"kind").toString()});
    }
    if (o.value(u"frozenThrough").isString())
        layout.frozenThrough = o.value(u"frozenThrough").toString();
    return layout;
}

QByteArray GridLayoutFile::withLayout(const QByteArray &bytes, const QString &user, const QString &name,
                                      const std::optional<Layout> &layout) {
    // Starting from ourDocument means a damaged or foreign file is overwritten with a document
    // holding only this entry.
    QJsonObject root = ourDocument(bytes);
    root.insert(u"format", formatName);
    root.insert(u"version", formatVersion);
    QJsonObject users = root.value(u"users").toObject();
    QJsonObject mine = users.value(user).toObject();
    if (layout) {
        QJsonArray columns;
        for (const Column &c : layout->columns) {
            QJsonObject column{{QStringLiteral("field"), c.fieldName}, {QStringLiteral("hidden"), c.hidden}};
            // A width of 0 is left out, so it reads back as 0 (the design's width) through parse.
            if (c.width > 0)
                column.insert(u"width", c.width);
            columns.append(column);
        }
        QJsonObject entry{{QStringLiteral("columns"), columns},
                          {QStringLiteral("groups"), QJsonArray::fromStringList(layout->groupColumns)}};
        // written only when there are some: a layout without totals reads as before
        if (!layout->totals.isEmpty()) {
            QJsonArray totals;
            for (const auto &t : layout->totals)
                totals.append(QJsonObject{{QStringLiteral("field"), t.first}, {QStringLiteral("kind"), t.second}});
            entry.insert(u"totals", totals);
        }
        if (!layout->frozenThrough.isEmpty())
            entry.insert(u"frozenThrough", layout->frozenThrough);
        mine.insert(name, entry);
    } else {
        mine.remove(name);
    }
    // A user whose last layout is forgotten loses their key too, so no empty objects pile up.
    if (mine.isEmpty())
        users.remove(user);
    else
        users.insert(user, mine);
    root.insert(u"users", users);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<GridLayoutFile::Layout> GridLayoutFile::read(const QString &name) {
    if (path().isEmpty())
        return std::nullopt;
    return parse(readFile(path()), user(), name);
}

void GridLayoutFile::write(const QString &name, const std::optional<Layout> &layout) {
    if (path().isEmpty())
        return;
    // Other instances of the program (another window of the same user, a second login) save
    // their own layouts into the same file: the file is read as it is on the disk now, the one
    // entry merged in and the whole replaced under a lock, so that none loses another's.
    QDir().mkpath(QFileInfo(path()).absolutePath());
    // Other instances lock the same file name, so only one of them does the read, merge and
    // replace at a time.
    QLockFile lock(path() + QStringLiteral(".lock"));
    lock.setStaleLockTime(30000); // an instance that died holding it
    // tryLock waits up to ten seconds; a lock older than thirty seconds is taken as stale and
    // broken.
    if (!lock.tryLock(10000)) {
        QString reason;
        switch (lock.error()) {
        case QLockFile::LockFailedError: reason = QStringLiteral("Another instance of the program kept it busy"); break;
        case QLockFile::PermissionError: reason = QStringLiteral("Permission denied"); break;
        default: reason = QStringLiteral("Its lock file could not be made"); break;
        }
        throw db::AppError(QStringLiteral("Cannot create file \"%1\". %2").arg(QDir::toNativeSeparators(path()), reason));
    }
    // Read only after the lock is held, so entries another instance wrote just before are kept in
    // the merge.
    const QByteArray before = readFile(path());
    // Forgetting also leaves a damaged file as it is, since parse finds no entry in it.
    if (!layout && !parse(before, user(), name))
        return; // nothing to forget: leave the file (or its absence) alone
    db::DurableFile::replace(path(), withLayout(before, user(), name, layout));
}

} // namespace grid
