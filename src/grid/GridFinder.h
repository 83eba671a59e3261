#pragma once

#include "cells/CellMatcher.h"
#include "cells/LayoutStop.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace grid {

class GridModel;

// Find in a grid's shown records: which cells hold a text as they are shown, how many there
// are, and the next or previous one from a given cell, in shown order (records top to bottom as
// ordered by grouping, groups collapsed or not; columns left to right as on screen).
//
// Counting reads every shown record once; over a large result it runs beside the window as a
// layout does (db::Activity, Kind::Layout), so the controls marked as superseding input keep
// their keys, and a newer text given meanwhile stops it and is counted instead. It keeps no
// list of matches, only how many fall in each block of BlockRows records, so memory stays small
// whatever matches; next and previous skip the empty blocks and read one block at most per hop.
//
// Records only: group rows and captions are not searched. It never changes the filter or the
// rows; the caller moves the current cell and expands groups.
class GridFinder : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype BlockRows = 4096;

    explicit GridFinder(GridModel *model, QObject *parent = nullptr);

    struct Query {
        QString text;
        bool wholeCell = false;
        QList<int> columns; // model columns searched, in on-screen order
        bool operator==(const Query &) const = default;
    };
    // Counts the matches of `query` (at once, or beside the window) and says so with counted().
    // Given while a count runs, it supersedes it.
    void setQuery(const Query &query);
    const Query &query() const { return m_query; }
    // The rows changed (laid out again): counts the present query again.
    void recount();

    // A cell among the shown records: position in shown order, and model column.
    struct Match {
        qsizetype position = -1;
        int column = -1;
        bool isValid() const { return position >= 0; }
        bool operator==(const Match &) const = default;
    };
    // Whether the count of the present query is known (not running, not stale).
    bool isCounted() const { return m_counted; }
    qsizetype matchCount() const { return m_total; }
    // The next (or previous) match after `from`, wrapping round the ends; invalid when none.
    // `from` may be invalid (start at the top, or at the bottom going back) or a position with
    // column -1 (before its first cell). Only once counted.
    Match next(Match from, bool forward) const;
    // 1-based number of a match among all of them (0 when it is none).
    qsizetype rankOf(Match m) const;

    // For tests: runs on the worker at the start of every count made beside the window.
    static void setCountSeam(std::function<void(const cells::LayoutStop &)> seam);

signals:
    void counted(); // isCounted() and matchCount() tell the result

private:
    struct Counts {
        std::shared_ptr<const cells::CellMatcher> matcher;
        std::vector<quint32> blocks;
        qsizetype total = 0;
    };
    Counts count(const Query &query, const cells::LayoutStop *stop) const;
    int columnSlot(int modelColumn) const;         // index into m_query.columns, -1 when absent

    GridModel *m_model;
    Query m_query;
    std::shared_ptr<const cells::CellMatcher> m_matcher;
    std::vector<int> m_fieldCols;   // dataset columns of m_query.columns
    std::vector<quint32> m_blocks;  // matches per block of BlockRows records
    qsizetype m_total = 0;
    qsizetype m_records = 0;        // records when counted
    bool m_counted = false;
    bool m_afterWait = false;       // a count waits for another wait to end
    bool m_counting = false;
    bool m_again = false;
    bool m_deferred = false;
    cells::LayoutStop m_stop;
};

} // namespace grid
