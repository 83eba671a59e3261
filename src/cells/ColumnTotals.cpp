/*
 * Computes footer and group totals (count, sum, average, min, max) for a set of dataset columns
 * over a list of records, which may be split into nested groups. scan makes one pass per column
 * over a range of records. It picks a loop by field type, keeps sums exact as scaled or 128-bit
 * integers, and remembers min and max as row numbers rather than values. compute scans only leaf
 * groups, then merges each group into its parent from last to first, ending in the grand totals.
 * text and number turn a Value into what a cell shows or into a double. kindsFor, kindName and
 * kindFromName list and name the kinds a column offers.
 */
#include "ColumnTotals.h"

#include "db/RowSet.h"

#include <cmath>
#include <limits>

namespace cells {

using db::FieldType;

bool ColumnTotals::isNumberType(FieldType type) {
    return type == FieldType::Float || type == FieldType::Integer || type == FieldType::LargeInt;
}

QList<ColumnTotals::Kind> ColumnTotals::kindsFor(FieldType type) {
    // Each list ends with None. Text and date columns offer Count, Min and Max; Booleans offer
    // only Count.
    if (isNumberType(type))
        return {Kind::Sum, Kind::Min, Kind::Max, Kind::Count, Kind::Average, Kind::None};
    if (type == FieldType::Boolean)
        return {Kind::Count, Kind::None};
    return {Kind::Count, Kind::Min, Kind::Max, Kind::None};
}

QString ColumnTotals::kindName(Kind kind) {
    switch (kind) {
    case Kind::Sum: return QStringLiteral("Sum");
    case Kind::Min: return QStringLiteral("Min");
    case Kind::Max: return QStringLiteral("Max");
    case Kind::Count: return QStringLiteral("Count");
    case Kind::Average: return QStringLiteral("Average");
    case Kind::None: break;
    }
    return QStringLiteral("None");
}

ColumnTotals::Kind ColumnTotals::kindFromName(QStringView name) {
    // kindFromName reverses kindName. Any other name, including "None" itself, gives None.
    for (Kind k : {Kind::Sum, Kind::Min, Kind::Max, Kind::Count, Kind::Average})
        if (name == kindName(k))
            return k;
    return Kind::None;
}

namespace {

// Text orders as the grid sorts it into groups: ignoring case, then by case.
bool textLess(QStringView a, QStringView b) {
    const int c = a.compare(b, Qt::CaseInsensitive);
    // Case is ignored first, then used to break ties. So "abc" < "ABD", and "ABC" < "abc" because
    // uppercase code units are lower.
    return c != 0 ? c < 0 : a.compare(b) < 0;
}

// NaN is greater than every number, as on the server.
bool realLess(double a, double b) {
    // Two NaNs compare false both ways and so count as equal, while every number is less than NaN.
    // Example: the max of {1, NaN} is NaN.
    if (std::isnan(a))
        return false;
    if (std::isnan(b))
        return true;
    return a < b;
}

bool valueLess(const db::RowSet &rs, int col, qsizetype a, qsizetype b) {
    switch (rs.field(col).type) {
    case FieldType::Float: return realLess(rs.real(a, col), rs.real(b, col));
    case FieldType::Integer:
    case FieldType::Date: return rs.int32(a, col) < rs.int32(b, col);
    case FieldType::LargeInt: return rs.int64(a, col) < rs.int64(b, col);
    case FieldType::DateTime: return rs.dateTimeKey(a, col) < rs.dateTimeKey(b, col);
    // false orders before true; equal values are not less.
    case FieldType::Boolean: return !rs.boolean(a, col) && rs.boolean(b, col);
    default: return textLess(rs.text(a, col), rs.text(b, col));
    }
}

void merge(const db::RowSet &rs, int col, ColumnTotals::Value &into, const ColumnTotals::Value &from) {
    // An empty range has no min or max rows, so merging it must leave into's rows untouched.
    if (from.count == 0)
        return;
    into.count += from.count;
    into.sum.add(from.sum);
    // Value holds only row numbers, so the two candidates are compared by reading their values
    // from the RowSet.
    if (into.minRow < 0 || valueLess(rs, col, from.minRow, into.minRow))
        into.minRow = from.minRow;
    if (into.maxRow < 0 || valueLess(rs, col, into.maxRow, from.maxRow))
        into.maxRow = from.maxRow;
}

// Calls f(row) for records [begin, end), looking at the stop request now and then.
template <typename F>
void forRecords(ColumnTotals::Records records, qsizetype begin, qsizetype end, const LayoutStop *stop, F &&f) {
    for (qsizetype i = begin; i < end; ++i) {
        LayoutStop::checkEvery(stop, i);
        // records.index maps positions to dataset rows when present; without it, position i is row
        // i.
        f(records.index ? records.index[i] : i);
    }
}

// Min and max kept as keys beside their rows, so that most rows cost one comparison each.
template <typename Key, typename Less>
struct Extremes {
    Key min{}, max{};
    qsizetype minRow = -1, maxRow = -1;
    // less is strict, so a key equal to the current min or max keeps the earlier row. The else is
    // sound because max starts equal to min, so a new min can never also be a new max. Example:
    // keys 5, 3, 9 give min 3 at the second row and max 9 at the third.
    void see(Key k, qsizetype row, Less less) {
        if (minRow < 0) {
            min = max = k;
            minRow = maxRow = row;
            return;
        }
        if (less(k, min)) {
            min = k;
            minRow = row;
        } else if (less(max, k)) {
            max = k;
            maxRow = row;
        }
    }
};

ColumnTotals::Value scan(const db::RowSet &rs, int col, ColumnTotals::Records records, qsizetype begin, qsizetype end,
                         const LayoutStop *stop) {
    ColumnTotals::Value v;
    if (col < 0)
        return v;
    const auto intLess = [](qint64 a, qint64 b) { return a < b; };
    switch (rs.field(col).type) {
    case FieldType::Float: {
        const int scale = rs.floatScale(col);
        // A non-negative scale means scaledFloat gives the value as a whole number of 10^-scale,
        // so 12.34 at scale 2 reads as 1234, and adding those integers avoids the rounding of
        // adding doubles.
        if (scale >= 0) {
            // Narrow: whole numbers of 10^-scale; a 64-bit sum of 32-bit values cannot overflow
            // below four billion rows.
            qint64 sum = 0;
            Extremes<qint64, decltype(intLess)> e;
            forRecords(records, begin, end, stop, [&](qsizetype r) {
                if (rs.isNull(r, col))
                    return;
                const qint64 n = rs.scaledFloat(r, col);
                sum += n;
                ++v.count;
                e.see(n, r, intLess);
            });
            // The integer sum is handed over with its scale once, after the loop, rather than per
            // row.
            v.sum.addScaled(sum, scale);
            v.minRow = e.minRow;
            v.maxRow = e.maxRow;
            return v;
        }
        // Without a scale, each double is added through addDouble, and realLess puts NaN last.
        Extremes<double, decltype(&realLess)> e;
        forRecords(records, begin, end, stop, [&](qsizetype r) {
            if (rs.isNull(r, col))
                return;
            const double d = rs.real(r, col);
            v.sum.addDouble(d);
            ++v.count;
            e.see(d, r, &realLess);
        });
        v.minRow = e.minRow;
        v.maxRow = e.maxRow;
        return v;
    }
    case FieldType::Integer:
    case FieldType::LargeInt: {
        // 128 bits: no sum of 64-bit values overflows it
        Int128 sum = 0;
        Extremes<qint64, decltype(intLess)> e;
        // Integer is read as int32 and widened, LargeInt as int64; both share one loop.
        const bool wide = rs.field(col).type == FieldType::LargeInt;
        forRecords(records, begin, end, stop, [&](qsizetype r) {
            if (rs.isNull(r, col))
                return;
            const qint64 n = wide ? rs.int64(r, col) : rs.int32(r, col);
            sum += n;
            ++v.count;
            e.see(n, r, intLess);
        });
        v.sum.addScaled(sum, 0);
        v.minRow = e.minRow;
        v.maxRow = e.maxRow;
        return v;
    }
    case FieldType::Date:
    case FieldType::DateTime:
    case FieldType::Boolean: {
        Extremes<qint64, decltype(intLess)> e;
        const FieldType t = rs.field(col).type;
        forRecords(records, begin, end, stop, [&](qsizetype r) {
            if (rs.isNull(r, col))
                return;
            ++v.count;
            // Dates order by Julian day, date-times by their key and Booleans as 0/1, so one
            // integer Extremes serves all three. No sum is kept for these types.
            const qint64 k = t == FieldType::Date       ? rs.julianDay(r, col)
                             : t == FieldType::DateTime ? rs.dateTimeKey(r, col)
                                                        : qint64(rs.boolean(r, col));
            e.see(k, r, intLess);
        });
        v.minRow = e.minRow;
        v.maxRow = e.maxRow;
        return v;
    }
    default: {
        // Text: a value like the least or greatest so far (reports repeat values a lot) costs
        // one comparison of ids when the column is encoded.
        const bool encoded = rs.isEncoded(col);
        // minId and maxId are only read when the column is encoded.
        quint32 minId = 0, maxId = 0;
        forRecords(records, begin, end, stop, [&](qsizetype r) {
            if (rs.isNull(r, col))
                return;
            ++v.count;
            if (v.minRow < 0) {
                v.minRow = v.maxRow = r;
                if (encoded)
                    minId = maxId = rs.textId(r, col);
                return;
            }
            if (encoded) {
                const quint32 id = rs.textId(r, col);
                // A row repeating the current min or max id is skipped with no string comparison;
                // a tie keeps the first row, as in Extremes.
                if (id == minId || id == maxId)
                    return;
                if (textLess(rs.distinctText(col, id), rs.distinctText(col, minId))) {
                    minId = id;
                    v.minRow = r;
                } else if (textLess(rs.distinctText(col, maxId), rs.distinctText(col, id))) {
                    maxId = id;
                    v.maxRow = r;
                }
                return;
            }
            // Unencoded text is compared against the current min and max rows' text, which costs
            // at most two string comparisons per row.
            const QStringView t = rs.text(r, col);
            if (textLess(t, rs.text(v.minRow, col)))
                v.minRow = r;
            else if (textLess(rs.text(v.maxRow, col), t))
                v.maxRow = r;
        });
        return v;
    }
    }
}

} // namespace

ColumnTotals::Result ColumnTotals::compute(const db::RowSet &rows, const std::vector<int> &columns, Records records,
                                           const std::vector<Group> &groups, const LayoutStop *stop) {
    Result out;
    const size_t n = columns.size();
    out.columnCount = int(n);
    // Totals start empty. With no groups, each column is one scan over all records [0,
    // records.count).
    out.totals.assign(n, Value{});
    if (groups.empty()) {
        for (size_t c = 0; c < n; ++c)
            out.totals[c] = scan(rows, columns[c], records, 0, records.count, stop);
        return out;
    }
    // out.groups is laid out group by group: group g, column c sits at g * n + c. Only leaf groups
    // are scanned; the others start empty and fill through merging.
    out.groups.assign(groups.size() * n, Value{});
    for (size_t g = 0; g < groups.size(); ++g)
        if (groups[g].leaf)
            for (size_t c = 0; c < n; ++c)
                out.groups[g * n + c] = scan(rows, columns[c], records, groups[g].begin, groups[g].end, stop);
    // children come after their parents: from the last group back, each is complete when it
    // is added to its parent
    for (size_t g = groups.size(); g-- > 0;) {
        // One stop check per group is enough here, since a merge touches only n values.
        LayoutStop::check(stop);
        for (size_t c = 0; c < n; ++c) {
            // A missing column (-1) is skipped; its Value stays empty and text gives "" for it.
            if (columns[c] < 0)
                continue;
            const Value &v = out.groups[g * n + c];
            // A top-level group (parent < 0) merges straight into the grand totals. Example: with
            // groups A (parent -1), A1 and A2 (parent 0), A2 then A1 are merged into A, and then A
            // into the totals.
            Value &into = groups[g].parent >= 0 ? out.groups[size_t(groups[g].parent) * n + c] : out.totals[c];
            merge(rows, columns[c], into, v);
        }
    }
    return out;
}

// Takes text in C notation, as the checks for "NaN", "Infinity" and '.' assume. The '.' becomes
// the locale's decimal point and a leading '-' its minus sign. Example: "-1234.5" becomes
// "-1234,5" under a comma-decimal locale. No group separators are added.
QString ColumnTotals::localized(const QString &cText, const QLocale &locale) {
    if (cText == QLatin1String("NaN") || cText.endsWith(QLatin1String("Infinity")))
        return cText;
    QString t = cText;
    t.replace(QLatin1Char('.'), locale.decimalPoint());
    if (t.startsWith(QLatin1Char('-')))
        t.replace(0, 1, locale.negativeSign());
    return t;
}

QString ColumnTotals::text(Kind kind, const Value &value, const db::RowSet &rows, int col, const CellFormat &format) {
    if (col < 0)
        return {};
    switch (kind) {
    case Kind::None: return {};
    // Count is shown for any column type, as 0 when every value is NULL.
    case Kind::Count: return format.locale().toString(value.count);
    case Kind::Sum:
        // the sum of no values is none, as on the server (SUM gives NULL)
        if (!isNumberType(rows.field(col).type) || value.count == 0)
            return {};
        // An overflowed sum shows "####" rather than a wrong number.
        if (value.sum.overflowed())
            return QStringLiteral("####");
        return localized(value.sum.text(), format.locale());
    case Kind::Average:
        if (!isNumberType(rows.field(col).type) || value.count == 0)
            return {};
        if (value.sum.overflowed())
            return QStringLiteral("####");
        return localized(value.sum.dividedText(value.count), format.locale());
    case Kind::Min:
    case Kind::Max: {
        // Min and Max show the remembered row's cell as the grid formats it, so a date column's
        // Min reads like its cells; a memo is cut to its first line, as in the cell.
        const qsizetype r = kind == Kind::Min ? value.minRow : value.maxRow;
        if (r < 0)
            return {};
        if (rows.field(col).type == FieldType::WideMemo)
            return firstLine(rows.text(r, col));
        return format.text(rows, r, col);
    }
    }
    return {};
}

double ColumnTotals::number(Kind kind, const Value &value, const db::RowSet &rows, int col) {
    // NaN stands for no number: for None, a missing column, a non-number Sum or Average, and a
    // range with no values.
    const double none = std::numeric_limits<double>::quiet_NaN();
    if (col < 0)
        return none;
    const FieldType t = rows.field(col).type;
    switch (kind) {
    case Kind::None: return none;
    case Kind::Count: return double(value.count);
    case Kind::Sum: return isNumberType(t) && value.count > 0 ? value.sum.toDouble() : none;
    case Kind::Average: {
        if (!isNumberType(t) || value.count == 0)
            return none;
        const QByteArray a = value.sum.dividedText(value.count).toLatin1();
        bool ok = false;
        const double d = a.toDouble(&ok);
        return ok ? d : none;
    }
    case Kind::Min:
    case Kind::Max: {
        const qsizetype r = kind == Kind::Min ? value.minRow : value.maxRow;
        // Only number columns give a numeric Min or Max; Float is read as a double and the other
        // number types through int64.
        if (r < 0 || !isNumberType(t))
            return none;
        return t == FieldType::Float ? rows.real(r, col) : double(rows.int64(r, col));
    }
    }
    return none;
}

} // namespace cells
