#pragma once

#include <QString>

namespace grid {

class GridModel;
class GridTotals;

// The totals a grid shows (its footer and its group rows), read-only, for those that write
// them elsewhere (the workbook export). Columns are the model's, groups are ShownRowsView's
// group numbers. Like ShownRowsView it reads the grid in place, and stays valid only while the
// grid is not laid out again.
//
// It does not choose totals or say how they look; the grid's footer does that.
class TotalsView {
public:
    // The same kinds, in the same order, as the grid's own.
    enum class Kind { None, Sum, Min, Max, Count, Average };

    TotalsView(GridTotals &totals, const GridModel &model) : m_totals(&totals), m_model(&model) {}

    bool isEmpty() const; // no total chosen: nothing else here says anything
    Kind kind(int column) const;

    // The values are known (they are while no total is chosen). After a layout they are
    // computed again, beside the window over a large result: bringIn() computes them now when
    // they are still owed (waiting beside the window for a large result, inside the caller's
    // operation) and says whether they are in. It cannot while the rows are about to be laid
    // out again.
    bool isReady() const;
    bool bringIn() const;

    // The total as the grid shows it ("" for none).
    QString text(int column) const;
    QString groupText(int group, int column) const;
    // The total as a spreadsheet holds it: numbers as they are, dates and date-times as serial
    // day numbers; NaN when there is none, it is not known yet, or it is no number (the Min and
    // Max of text, a date outside the spreadsheet's years).
    double number(int column) const;
    double groupNumber(int group, int column) const;

private:
    double spreadsheetNumber(int group, int column) const;

    GridTotals *m_totals;
    const GridModel *m_model;
};

} // namespace grid
