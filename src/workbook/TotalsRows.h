#pragma once

#include "db/FieldDef.h"
#include "grid/ShownRowsView.h"
#include "grid/TotalsView.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <unordered_map>
#include <vector>

#include <xlsxwriter.h>

namespace workbook {

// The totals of an exported grid, where the grid shows them: a row under the records with a
// SUBTOTAL formula per chosen total, and in each group row the same over that group's rows.
// SUBTOTAL leaves out the SUBTOTAL cells of inner group rows inside its range, so each formula
// counts every record once, and a filter set in the spreadsheet later is followed. Each formula
// carries the grid's own total as its value, so a reader that does not recalculate shows what
// the grid showed. A total that is no number there (the Min or Max of text, a total of no
// values) is written as the grid's text instead of a formula that would read otherwise.
//
// It writes cells only: the caller lays out the rows, and it writes nothing without totals.
class TotalsRows {
public:
    struct Column {
        int modelColumn;
        db::FieldType type;
        int align; // LXW_ALIGN_*
    };
    // A cell format for a total: in a group row or the footer; date 0 none, 1 date, 2 date-time.
    using FormatFor = std::function<lxw_format *(bool groupRow, int date, int align)>;
    using Check = std::function<void(lxw_error)>;

    TotalsRows(const grid::TotalsView &totals, const grid::ShownRowsView &rows, std::vector<Column> columns,
               FormatFor formatFor, Check check);

    bool isEmpty() const { return m_empty; }
    bool hasTotal(size_t sheetColumn) const;
    // The sheet column of a group row's caption: the first without a total (the first when
    // every column has one; that column's group totals are then left to the footer, and a
    // count of its values there is written without a formula, which would count the captions).
    size_t captionColumn() const { return m_captionColumn; }

    // Learns where each group's rows end, before any is written (rows go out in order):
    // the runs laid out from sheet row `firstRow` on.
    void planGroups(lxw_row_t firstRow);

    void writeGroupCells(lxw_worksheet *ws, lxw_row_t row, int group);
    // The footer: totals over sheet rows [firstRow, lastRow] (none when lastRow < firstRow).
    void writeFooter(lxw_worksheet *ws, lxw_row_t row, lxw_row_t firstRow, lxw_row_t lastRow);

    // SUBTOTAL's function number for a total of a column of this type (0 for none).
    static int subtotalFunction(grid::TotalsView::Kind kind, db::FieldType type);

private:
    void writeCell(lxw_worksheet *ws, lxw_row_t row, size_t col, bool groupRow, lxw_row_t first, lxw_row_t last,
                   double value, const QString &text);

    const grid::TotalsView &m_totals;
    const grid::ShownRowsView &m_rows;
    std::vector<Column> m_columns;
    std::vector<grid::TotalsView::Kind> m_kinds;
    FormatFor m_formatFor;
    Check m_check;
    bool m_empty = true;
    size_t m_captionColumn = 0;
    std::unordered_map<int, lxw_row_t> m_groupLastRow;
    QByteArray m_utf8;
};

} // namespace workbook
