#pragma once

#include <QList>

#include <vector>

class QItemSelection;

namespace grid {

// The block of cells a selection of the grid spans, as a copy takes it: every view row any of its
// ranges holds (ascending, each once however many ranges hold it) by every model column any of
// them holds (in the order shown). A selection is kept as ranges; this is where they become rows.
struct SelectedCells {
    std::vector<int> rows;
    QList<int> columns;

    // `shownColumns`: the visible model columns in the order shown.
    static SelectedCells of(const QItemSelection &selection, const QList<int> &shownColumns);
    // The rows the ranges span, a row in two ranges counted twice: known without gathering the
    // rows, to refuse a selection too large before it is gathered.
    static qsizetype spannedRows(const QItemSelection &selection);
};

} // namespace grid
