#pragma once

#include "GridFinder.h"
#include "GridParts.h"

#include <QObject>

class QAction;

namespace grid {

class FindBar;

// Find in a grid: Ctrl+F opens the find bar, F3 and Shift+F3 (or Enter and Shift+Enter in its
// box) move the current cell to the next or previous cell showing the text, expanding the groups
// around it and scrolling it into view; the bar shows "n of m". Esc closes the bar and leaves
// the current cell where it is. The filter is never changed.
//
// A move asked for while the matches are still being counted is made as soon as they are.
class GridFind : public QObject {
    Q_OBJECT
public:
    GridFind(const GridParts &parts, FindBar *bar, QObject *parent);

    void open();
    void close();
    void move(bool forward);

    GridFinder *finder() const { return m_finder; }

private:
    GridFinder::Query currentQuery() const;
    GridFinder::Match currentMatch() const;
    void queryChanged();
    void counted();
    void showCount();

    GridParts m_parts;
    FindBar *m_bar;
    GridFinder *m_finder;
    QAction *m_open;
    QAction *m_next;
    QAction *m_previous;
    int m_pendingMove = 0;   // +1 / -1: a move waits for the count
    bool m_fromCurrent = true; // the first move after the text changed may stay on the current cell
};

} // namespace grid
