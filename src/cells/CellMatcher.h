#pragma once

#include "CellFormat.h"
#include "LayoutStop.h"

#include "db/RowSet.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace cells {

// Whether a cell's text, as the grid shows it, holds a searched text: letter case ignored,
// numbers and dates in the user's locale, a multi-line text by its first line. Compiled once
// per search for a set of dataset columns, then asked per cell; asking is const and touches
// nothing shared, so a worker thread may count while the window reads.
//
// Per-cell work is kept to the comparison where it can be: an encoded text column is matched
// once per distinct value, a number or date column whose text could never hold the searched
// characters is not looked at. It does not search group rows, captions or filters.
class CellMatcher {
public:
    CellMatcher() = default;
    // `columns` are dataset columns (-1 for one the dataset lacks: it never matches). A raised
    // `stop` ends the compiling with LayoutStop::Abandoned.
    CellMatcher(const db::RowSet &rows, const CellFormat &format, const std::vector<int> &columns, QString text,
                bool wholeCell, const LayoutStop *stop = nullptr);

    bool isEmpty() const { return m_text.isEmpty(); }
    int columnCount() const { return int(m_columns.size()); }
    // Whether the cell of `row` in columns[which] matches.
    bool matches(qsizetype row, int which) const;

private:
    enum class Kind { Never, Ids, Text, Formatted, Fixed };
    struct Column {
        int col = -1;
        Kind kind = Kind::Never;
        bool memo = false;
        bool fixedTrue = false;           // Boolean: whether "True" / "False" matches
        bool fixedFalse = false;
        std::vector<std::uint8_t> hits;   // Ids: per distinct value
    };
    bool matchText(QStringView shown) const;
    bool matchShown(QStringView value, bool memo) const; // a memo shows its first line

    const db::RowSet *m_rows = nullptr;
    const CellFormat *m_format = nullptr;
    QString m_text;
    bool m_whole = false;
    std::vector<Column> m_columns;
};

} // namespace cells
