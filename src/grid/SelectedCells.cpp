#include "SelectedCells.h"

#include <QItemSelection>
#include <QSet>

#include <algorithm>

namespace grid {

SelectedCells SelectedCells::of(const QItemSelection &selection, const QList<int> &shownColumns) {
    SelectedCells cells;
    QSet<int> columns;
    for (const QItemSelectionRange &r : selection) {
        for (int row = r.top(); row <= r.bottom(); ++row)
            cells.rows.push_back(row);
        for (int c = r.left(); c <= r.right(); ++c)
            columns.insert(c);
    }
    std::sort(cells.rows.begin(), cells.rows.end());
    cells.rows.erase(std::unique(cells.rows.begin(), cells.rows.end()), cells.rows.end());
    for (int c : shownColumns)
        if (columns.contains(c))
            cells.columns << c;
    return cells;
}

qsizetype SelectedCells::spannedRows(const QItemSelection &selection) {
    qsizetype count = 0;
    for (const QItemSelectionRange &r : selection)
        count += r.height();
    return count;
}

} // namespace grid
