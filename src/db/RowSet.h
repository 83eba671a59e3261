#pragma once

#include "FieldDef.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <cstdint>
#include <vector>

namespace db {

// The rows of a result held as typed columns: one vector per column plus a null mask, so a
// million-row result costs about its size as text and reading a cell allocates nothing.
// Text is kept as UTF-16 in one buffer per column. Rows are appended one column value at a
// time (appendNull/appendPgText/append...) and closed with finishRow(); that is the order in
// which a fetch delivers them.
//
// It knows nothing of SQL or connections; Dataset and Query own one.
class RowSet {
public:
    RowSet() = default;
    explicit RowSet(FieldDefs fields) { setFields(std::move(fields)); }

    void setFields(FieldDefs fields); // drops all rows
    const FieldDefs &fields() const { return m_fields; }
    int columnCount() const { return int(m_fields.size()); }
    const FieldDef &field(int col) const { return m_fields[col]; }
    int indexOf(QStringView name) const; // letter case ignored; -1 when missing

    qsizetype rowCount() const { return m_rowCount; }
    void reserve(qsizetype rows);
    // Gives back the spare room that growing by doubling leaves behind, one column at a time
    // (so the peak stays near the rows' own size). Worth it once a fetch is complete.
    void squeeze();
    void squeezeColumn(int col); // the same for one column (a caller may spread the work out)
    void clear(); // keeps the fields

    // Reading. A NULL reads as "" / 0 / false / invalid date.
    bool isNull(qsizetype row, int col) const { return m_columns[col].nulls[row] != 0; }
    QStringView text(qsizetype row, int col) const;
    QString string(qsizetype row, int col) const { return text(row, col).toString(); }
    qint32 int32(qsizetype row, int col) const { return m_columns[col].i32[row]; }
    qint64 int64(qsizetype row, int col) const;
    double real(qsizetype row, int col) const;
    bool boolean(qsizetype row, int col) const { return m_columns[col].b[row] != 0; }
    qint64 julianDay(qsizetype row, int col) const { return m_columns[col].i32[row]; } // Date
    QDate date(qsizetype row, int col) const;
    QDateTime dateTime(qsizetype row, int col) const;
    // Milliseconds from the start of Julian day 0 (DateTime), comparable across rows.
    qint64 dateTimeKey(qsizetype row, int col) const { return m_columns[col].i64[row]; }
    QVariant value(qsizetype row, int col) const; // null QVariant for NULL
    // The value as text the way a text read of the column gives it (NULL gives "").
    QString asString(qsizetype row, int col) const;
    // The value as an integer read gives it (NULL gives 0).
    qint64 asInteger(qsizetype row, int col) const;

    // Building, column by column within a row, then finishRow().
    void appendNull(int col);
    // A value in PostgreSQL's text output format (DateStyle ISO), UTF-8.
    void appendPgText(int col, const char *data, qsizetype len);
    void appendValue(int col, const QVariant &value); // converts to the column's type
    void finishRow();

    // Editing single rows (pending inserts, deletes). Cheap at the end, linear elsewhere.
    qsizetype appendNullRow();
    void setValue(qsizetype row, int col, const QVariant &value);
    void removeRow(qsizetype row);

    bool rowEquals(qsizetype row, const RowSet &other, qsizetype otherRow, const QList<int> &cols) const;

    // Bytes held by the column storage (capacity, not just size).
    qsizetype memoryBytes() const;

private:
    struct Column {
        std::vector<std::uint8_t> nulls;
        std::vector<double> f;       // Float
        std::vector<qint64> i64;     // LargeInt, DateTime (ms from Julian day 0)
        std::vector<qint32> i32;     // Integer, Date (Julian day)
        std::vector<std::uint8_t> b; // Boolean
        std::vector<char16_t> chars; // text
        std::vector<qint64> ends;    // text: end offset of each row's value in chars
    };

    void pushDefault(int col);
    void appendUtf8(Column &c, const char *data, qsizetype len);
    void assign(qsizetype row, int col, const QVariant &value);

    FieldDefs m_fields;
    std::vector<Column> m_columns;
    qsizetype m_rowCount = 0;
};

} // namespace db
