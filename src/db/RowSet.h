#pragma once

#include "DateTimeKey.h"
#include "FieldDef.h"
#include "Memory.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <cstdint>
#include <vector>

namespace db {


// The rows of a result held as typed columns: one vector per column plus a null bit per cell,
// so a million-row result costs less than its size as text and reading a cell allocates nothing.
//
// Text columns are dictionary-encoded while rows arrive: each distinct value is kept once, as
// UTF-16, in a per-column pool, and each row holds the value's id (1, 2 or 4 bytes, widened as
// the pool grows). Report columns repeat a lot (document types, partners, articles, accounts).
// A column whose values turn out mostly distinct is turned into a plain buffer: every row's
// value in turn plus its end offset. "Mostly distinct": each time the row count doubles (from
// 65536 rows on), more than three quarters of the rows since the last doubling brought a value
// no earlier row had; squeeze() at the end of a fetch asks the same of the whole column. It
// never turns back: a pool that must hold most values anyway saves nothing, and ids and the
// lookup table would cost on top.
// Either way text() hands out a view into the storage.
//
// Numbers (Float) take 4 bytes a row instead of 8 while each value of the column is exactly a
// 32-bit integer divided by a power of ten up to 10^4 (prices, quantities, amounts as the
// server sends them): the column keeps that integer and the power, and reads give back the very
// same double. The first value that does not fit (more decimals, a larger amount, -0, NaN,
// infinity) turns the whole column into doubles, once.
//
// Every column buffer is a ColumnVector (Memory.h): past 1 MiB it is whole pages, and growing
// it by doubling or trimming its spare room at the end moves or cuts pages instead of copying
// the values (Linux; a copy elsewhere), so no step of a fetch copies a whole column at once.
//
// Rows are appended one column value at a time (appendNull/appendPgText/append...) and closed
// with finishRow(); that is the order in which a fetch delivers them.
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
    // Hands rows no longer wanted to a worker thread to be freed: giving back the pages of
    // millions of rows takes a time in proportion to them, which the window should not wait for.
    static void releaseInBackground(RowSet rows);

    // Reading. A NULL reads as "" / 0 / false / invalid date.
    bool isNull(qsizetype row, int col) const {
        return (m_columns[col].nulls[size_t(row) >> 6] >> (size_t(row) & 63)) & 1;
    }
    QStringView text(qsizetype row, int col) const;
    QString string(qsizetype row, int col) const { return text(row, col).toString(); }
    qint32 int32(qsizetype row, int col) const { return m_columns[col].i32[row]; }
    qint64 int64(qsizetype row, int col) const;
    double real(qsizetype row, int col) const;
    bool boolean(qsizetype row, int col) const { return m_columns[col].b[row] != 0; }
    // Float: the power of ten a narrow column's values are kept scaled by (a value is
    // scaledFloat() / 10^floatScale()), or -1 once the column holds doubles. For exact sums.
    int floatScale(int col) const {
        return m_fields[col].type == FieldType::Float && m_columns[col].floatNarrow ? m_columns[col].floatDigits : -1;
    }
    qint32 scaledFloat(qsizetype row, int col) const { return m_columns[col].i32[row]; }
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

    // Dictionary access for encoded text columns, so that a filter or a grouping can work once
    // per distinct value. Ids run from 0 to distinctCount() - 1; every id names a different
    // value, though after edits some ids may no longer be used by any row. A NULL row holds
    // the id of "" (its null bit tells it apart).
    bool isEncoded(int col) const { return isTextType(m_fields[col].type) && m_columns[col].encoded; }
    qsizetype distinctCount(int col) const { return isEncoded(col) ? qsizetype(m_columns[col].ends.size()) : 0; }
    QStringView distinctText(int col, qsizetype id) const;
    quint32 textId(qsizetype row, int col) const;
    // Calls f(ids) with the column's ids as a `const quint8 *`, `const quint16 *` or
    // `const quint32 *`, one per row, so that a loop over them is compiled for the width.
    template <typename F> void visitIds(int col, F &&f) const {
        const Column &c = m_columns[col];
        switch (c.idWidth) {
        case 1: f(c.ids.data()); break;
        case 2: f(reinterpret_cast<const quint16 *>(c.ids.data())); break;
        default: f(reinterpret_cast<const quint32 *>(c.ids.data())); break;
        }
    }

    // Bytes held by the column storage (capacity, not just size).
    qsizetype memoryBytes() const;

private:
    struct Column {
        qsizetype count = 0;          // values appended so far
        ColumnVector<quint64> nulls;   // one bit per row
        ColumnVector<double> f;        // Float, wide
        ColumnVector<qint64> i64;      // LargeInt, DateTime (ms from Julian day 0)
        ColumnVector<qint32> i32;      // Integer, Date (Julian day); Float, narrow (see floatDigits)
        // Float: while every value so far is exactly n / 10^floatDigits for an n that fits in 32
        // bits, n is kept in i32; the first value that is not turns the column wide (f).
        int floatDigits = 0;
        bool floatNarrow = true;
        ColumnVector<std::uint8_t> b;  // Boolean
        // Text. Encoded: chars holds each distinct value once, ends[id] is the end of value id,
        // ids holds idWidth bytes per row. Plain: chars holds every row's value in turn and
        // ends[row] is the end of that row's value.
        bool encoded = true;
        ColumnVector<char16_t> chars;
        ColumnVector<qint64> ends;
        ColumnVector<std::uint8_t> ids;
        int idWidth = 1;
        // encoded: open addressing, hash << 32 | (id + 1), 0 empty; dropped by squeeze(), rebuilt
        // when a value comes after that
        std::vector<quint64> table;
        qint32 lastId = -1; // encoded: the id most recently appended or found
        qint32 emptyId = -1;         // encoded: the id of "", once a NULL or an empty value came
        qsizetype distinctAtCheck = 0; // encoded: distinct values at the last power-of-two row count
    };

    void pushNullBit(Column &c, bool null);
    void pushDefault(int col);
    static void appendFloat(Column &c, double v);
    static void widenFloats(Column &c);
    static double floatAt(const Column &c, qsizetype row);
    void appendUtf8(Column &c, const char *data, qsizetype len);
    // The value just added at the end of chars (from `from` on) becomes the next row's value.
    void finishText(Column &c, size_t from);
    quint32 intern(Column &c, size_t from); // the id of chars[from..], dropping the copy if known
    void setId(Column &c, qsizetype row, quint32 id);
    void rebuildTable(Column &c);
    void makePlain(Column &c);
    void maybeMakePlain(Column &c);
    void assign(qsizetype row, int col, const QVariant &value);

    FieldDefs m_fields;
    std::vector<Column> m_columns;
    qsizetype m_rowCount = 0;
};

} // namespace db
