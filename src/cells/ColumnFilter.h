#pragma once

#include "CellFormat.h"
#include "LayoutStop.h"
#include "LikePattern.h"

#include "db/RowSet.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace cells {

// One column's filter as typed into the filter row, compiled for its column type.
//
// Equality unless the text holds "%" or "_", then a LIKE pattern. Text compares ignoring case.
// Numbers, dates and Booleans compare as their type: "12.5" equals 12.5 (numbers agree to the
// 15 significant digits shown), a date typed in the short date format equals that day, "True",
// "False", "1" or "0" a Boolean. A pattern on such a column matches the value as the cell shows
// it. A value that cannot be read as the column's type matches no row, so a typo shows an
// empty grid rather than silently showing everything. NULL matches no filter.
class ColumnFilter {
public:
    ColumnFilter(QString caption, int column, db::FieldType type, QString text, const CellFormat &format);

    const QString &text() const { return m_text; }
    int column() const { return m_column; }
    bool matches(const db::RowSet &rows, qsizetype row) const;
    // Keeps the rows of `rows` that match, in order. A raised `stop` ends it with
    // LayoutStop::Abandoned, leaving `shown` unusable.
    void apply(const db::RowSet &rows, std::vector<qsizetype> &shown, const LayoutStop *stop = nullptr) const;
    // Fills `shown` with the matching rows of the whole set.
    void applyToAll(const db::RowSet &rows, std::vector<qsizetype> &shown, const LayoutStop *stop = nullptr) const;
    // "(articol LIKE '%abc%')", "(cant = 12.5)"
    QString describe() const;

private:
    enum class Kind { Never, Equal, Like };
    template <typename Rows>
    void filter(const db::RowSet &rows, const Rows &in, std::vector<qsizetype> &out, const LayoutStop *stop) const;

    QString m_caption;
    int m_column;
    db::FieldType m_type;
    QString m_text;
    Kind m_kind = Kind::Never;
    const CellFormat *m_format;
    LikePattern m_like;
    double m_number = 0;
    qint64 m_key = 0;      // Julian day, or a DateTime key
    qint64 m_keyEnd = 0;   // DateTime typed as a bare date: the day's keys [m_key, m_keyEnd)
    bool m_boolean = false;
};

// Filters of several columns, all of which a row must pass.
QString describeFilters(const std::vector<ColumnFilter> &filters);

} // namespace cells
