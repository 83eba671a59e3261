/*
 * Writes a grid's totals into a libxlsxwriter sheet as SUBTOTAL formulas that carry the grid's
 * values. The constructor records each sheet column's total kind and picks the caption column.
 * planGroups() must run before any writeGroupCells(), because a group row's formula needs its
 * group's last sheet row, which only a pass over all runs finds. Group rows and the footer both go
 * through writeCell(), which writes a plain value instead when a formula could not give the grid's
 * answer; every libxlsxwriter result is passed to the Check callback.
 */
#include "TotalsRows.h"

#include <cmath>
#include <utility>

namespace workbook {

using grid::TotalsView;
using Kind = grid::TotalsView::Kind;

namespace {

bool isNumber(db::FieldType t) {
    return t == db::FieldType::Integer || t == db::FieldType::LargeInt || t == db::FieldType::Float;
}

int dateKind(db::FieldType t) { return t == db::FieldType::Date ? 1 : t == db::FieldType::DateTime ? 2 : 0; }

// "C" for column 2: the letters of a cell's name.
QByteArray columnLetters(size_t col) {
    QByteArray letters;
    size_t n = col + 1;
    while (n > 0) {
        letters.prepend(char('A' + (n - 1) % 26));
        n = (n - 1) / 26;
    }
    return letters;
}

} // namespace

// Numbers from 101 up make SUBTOTAL skip rows hidden in the spreadsheet: 109 SUM, 101 AVERAGE, 102
// COUNT (numbers), 103 COUNTA (any non-empty cell, for other types), 104 MAX, 105 MIN.
int TotalsRows::subtotalFunction(Kind kind, db::FieldType type) {
    switch (kind) {
    case Kind::Sum: return 109;
    case Kind::Average: return 101;
    case Kind::Count: return isNumber(type) ? 102 : 103;
    case Kind::Max: return 104;
    case Kind::Min: return 105;
    case Kind::None: break;
    }
    return 0;
}

TotalsRows::TotalsRows(const TotalsView &totals, const grid::ShownRowsView &rows, std::vector<Column> columns,
                       FormatFor formatFor, Check check)
    : m_totals(totals), m_rows(rows), m_columns(std::move(columns)), m_formatFor(std::move(formatFor)),
      m_check(std::move(check)) {
    // With no totals m_kinds stays empty and m_empty true, so hasTotal() is false and each writer
    // returns at once.
    if (m_totals.isEmpty())
        return;
    bool captionFound = false;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const Kind k = m_totals.kind(m_columns[i].modelColumn);
        m_kinds.push_back(k);
        if (k != Kind::None)
            m_empty = false;
        else if (!captionFound) {
            m_captionColumn = i;
            captionFound = true;
        }
    }
}

bool TotalsRows::hasTotal(size_t sheetColumn) const {
    return sheetColumn < m_kinds.size() && m_kinds[sheetColumn] != Kind::None;
}

void TotalsRows::planGroups(lxw_row_t firstRow) {
    m_groupLastRow.clear();
    if (m_empty || m_rows.groupLevels() == 0)
        return;
    // Groups still open, outermost first; a group row at level L closes those at L and deeper.
    std::vector<std::pair<int, int>> open; // group, level
    // The sheet row the next run starts at: a run without a group is its records, one row each,
    // and a group run is its single group row.
    lxw_row_t next = firstRow;
    for (qsizetype i = 0, n = m_rows.runCount(); i < n; ++i) {
        const grid::ShownRowsView::Run run = m_rows.run(i);
        if (run.group < 0) {
            next += lxw_row_t(run.end - run.begin);
            continue;
        }
        const int level = m_rows.groupLevel(run.group);
        // Groups A (level 1) at row 5 and B (level 2) at row 6, records 7 to 9, then C (level 1)
        // at row 10: C closes B and then A, both with last row 9.
        while (!open.empty() && open.back().second >= level) {
            m_groupLastRow[open.back().first] = next - 1;
            open.pop_back();
        }
        open.emplace_back(run.group, level);
        ++next;
    }
    // Groups still open at the end reach the last laid-out row.
    for (const auto &g : open)
        m_groupLastRow[g.first] = next - 1;
}

void TotalsRows::writeGroupCells(lxw_worksheet *ws, lxw_row_t row, int group) {
    if (m_empty)
        return;
    const auto end = m_groupLastRow.find(group);
    // A group missing from the plan gets last = row, below first = row + 1, so writeCell() writes
    // the grid's value without a formula.
    const lxw_row_t last = end == m_groupLastRow.end() ? row : end->second;
    for (size_t c = 0; c < m_columns.size(); ++c) {
        // The caption column's cell in a group row holds the caption, so its total is left out
        // here.
        if (!hasTotal(c) || c == m_captionColumn)
            continue;
        const int mc = m_columns[c].modelColumn;
        writeCell(ws, row, c, true, row + 1, last, m_totals.groupNumber(group, mc), m_totals.groupText(group, mc));
    }
}

void TotalsRows::writeFooter(lxw_worksheet *ws, lxw_row_t row, lxw_row_t firstRow, lxw_row_t lastRow) {
    if (m_empty)
        return;
    for (size_t c = 0; c < m_columns.size(); ++c) {
        const int mc = m_columns[c].modelColumn;
        if (!hasTotal(c)) {
            m_check(worksheet_write_blank(ws, row, lxw_col_t(c), m_formatFor(false, 0, m_columns[c].align)));
            continue;
        }
        // Every column has a total, so the group captions sit in this one, and COUNTA would
        // count them: the grid's count is written as it is.
        const bool readsCaptions = c == m_captionColumn && m_rows.groupLevels() > 0
                                   && subtotalFunction(m_kinds[c], m_columns[c].type) == 103;
        // firstRow - 1 makes last < first, which sends writeCell() to the plain-value path.
        writeCell(ws, row, c, false, firstRow, readsCaptions ? firstRow - 1 : lastRow, m_totals.number(mc), m_totals.text(mc));
    }
}

void TotalsRows::writeCell(lxw_worksheet *ws, lxw_row_t row, size_t col, bool groupRow, lxw_row_t first,
                           lxw_row_t last, double value, const QString &text) {
    const Column &c = m_columns[col];
    const Kind kind = m_kinds[col];
    lxw_format *format = m_formatFor(groupRow, dateKind(c.type), c.align);
    // No formula where its answer would differ from the grid's: no rows under it, or a total
    // that is no number here (SUBTOTAL reads no text, and gives 0 where the grid shows none).
    if (last < first || !std::isfinite(value)) {
        // An empty text writes a blank; a finite value with no rows under it writes the number;
        // otherwise the grid's text, such as a Min of text.
        if (text.isEmpty()) {
            m_check(worksheet_write_blank(ws, row, lxw_col_t(col), format));
        } else if (std::isfinite(value)) {
            m_check(worksheet_write_number(ws, row, lxw_col_t(col), value, format));
        } else {
            // The UTF-8 bytes stay in m_utf8 until the next text total replaces them.
            m_utf8 = text.toUtf8();
            m_check(worksheet_write_string(ws, row, lxw_col_t(col), m_utf8.constData(), format));
        }
        return;
    }
    // The letters come from the sheet column, not the model column: a Sum in sheet column 2 over
    // sheet rows 4 to 9 (0-based) gives =SUBTOTAL(109,C5:C10).
    const QByteArray letters = columnLetters(col);
    const QByteArray formula = "=SUBTOTAL(" + QByteArray::number(subtotalFunction(kind, c.type)) + ',' + letters +
                               QByteArray::number(qulonglong(first) + 1) + ':' + letters +
                               QByteArray::number(qulonglong(last) + 1) + ')';
    // The grid's value is stored as the formula's cached result.
    m_check(worksheet_write_formula_num(ws, row, lxw_col_t(col), formula.constData(), format, value));
}

} // namespace workbook
