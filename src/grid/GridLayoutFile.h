#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace grid {

// Where the grids keep the layouts their users leave them in: one JSON file for all windows
// and users of a computer account, kept beside the login file. Each layout is found by the
// user's name and the grid's layout name ("window.grid").
//
// The file is read as damaged until proven otherwise: anything it holds that is not what this
// class writes (another program's JSON, an older format, cut bytes, wrong types) reads as "no
// layout", never as an error; the grid then starts from its design and the next save writes a
// good file. Writing replaces the file whole (db::DurableFile). Filter values and expanded
// groups are not layout and are never kept.
class GridLayoutFile {
public:
    struct Column {
        QString fieldName;
        int width = 0; // pixels; 0: the design's width
        bool hidden = false;
        bool operator==(const Column &) const = default;
    };
    struct Layout {
        QList<Column> columns;    // in the order shown, left to right
        QStringList groupColumns; // outermost first
        // Chosen column totals, in the order chosen: {field name, kind's word ("Sum", "Count", ...)}.
        // An older file has none; a word this program does not know is dropped when applied.
        QList<QPair<QString, QString>> totals;
        // The last column kept in view while the rest scroll sideways ("" for none); written
        // only when set, so a layout without frozen columns reads and writes as before.
        QString frozenThrough;
        bool operator==(const Layout &) const = default;
    };

    // The file used; "" (the default) keeps no layouts at all.
    static void setPath(const QString &path);
    static QString path();
    // The user whose layouts are read and written.
    static void setUser(const QString &user);
    static QString user();
    // "QelTarnoGrids.json" in the folder of `loginFile`.
    static QString pathBeside(const QString &loginFile);

    // The layout kept for `name` and the current user; none when there is none or the file
    // cannot be read or is not one of ours.
    static std::optional<Layout> read(const QString &name);
    // Keeps `layout` for `name` and the current user, or forgets it (none). Other users' and
    // windows' layouts stay as they are on the disk at that moment, unless the file was damaged:
    // the file is read, merged and replaced under a lock ("<file>.lock") that other instances of
    // the program take too. Throws db::AppError when the file cannot be written.
    static void write(const QString &name, const std::optional<Layout> &layout);

    // The same on bytes, for the file's own tests.
    static std::optional<Layout> parse(const QByteArray &bytes, const QString &user, const QString &name);
    static QByteArray withLayout(const QByteArray &bytes, const QString &user, const QString &name,
                                 const std::optional<Layout> &layout);

    static constexpr qint64 MaxFileSize = 4 * 1024 * 1024; // larger: damaged
    static constexpr int MaxWidth = 10000;
};

} // namespace grid
