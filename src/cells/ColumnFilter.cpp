/*
 * Compiles one filter-row entry for one column into a kind (Never, Equal or Like) and a typed
 * value. It then tests rows against it one at a time through matches, or in bulk through filter,
 * which apply and applyToAll call. The constructor parses the text with the given CellFormat. Only
 * a pointer to that format is kept, so the format must outlive the filter. filter chooses a
 * dedicated loop where it can (a per-distinct-value table for encoded text, tight loops for text
 * and Float) and uses matches for the rest. describe writes the compiled value back as SQL-like
 * text.
 */
#include "ColumnFilter.h"

#include <algorithm>
#include <cmath>

namespace cells {

using db::FieldType;

namespace {

using db::DateTimeKey;
using db::msPerDay;

// A relative tolerance of 1e-14 treats numbers that agree to the 15 digits the grid shows as
// equal. Example: 12.5 and 12.500000000000002 differ by about 2e-15, below 1e-14 * 12.5 =
// 1.25e-13, so they match. The exact test is needed first for equal infinities, whose difference
// is NaN.
bool sameNumber(double a, double b) {
    if (a == b)
        return true;
    return std::abs(a - b) <= 1e-14 * std::max(std::abs(a), std::abs(b));
}

// Quotes are doubled SQL-style: O'Neil becomes 'O''Neil'.
QString quoted(const QString &s) {
    QString q = s;
    q.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

} // namespace

ColumnFilter::ColumnFilter(QString caption, int column, FieldType type, QString text, const CellFormat &format)
    : m_caption(std::move(caption)), m_column(column), m_type(type), m_text(std::move(text)), m_format(&format) {
    // A negative column keeps Kind::Never from the member initialiser, so the filter matches no
    // row.
    if (column < 0)
        return;
    // A pattern takes precedence over the column type: "12%" on a number column is matched against
    // the cell's shown text, not parsed as a number.
    if (LikePattern::isPattern(m_text)) {
        m_kind = Kind::Like;
        m_like = LikePattern(m_text);
        return;
    }
    bool ok = false;
    switch (type) {
    case FieldType::WideString:
    case FieldType::WideMemo:
    // Text needs no parsing; the raw text is compared when rows are matched.
    case FieldType::Unknown: ok = true; break;
    case FieldType::Integer:
    case FieldType::LargeInt:
    case FieldType::Float: ok = format.parseNumber(m_text, m_number); break;
    case FieldType::Boolean: ok = CellFormat::parseBoolean(m_text, m_boolean); break;
    case FieldType::Date: {
        QDate d;
        ok = format.parseDate(m_text, d);
        // An invalid date still stores a key here, but ok stays false, so Kind::Never means the
        // key is never used.
        m_key = d.toJulianDay();
        break;
    }
    case FieldType::DateTime: {
        QDateTime dt;
        QDate d;
        if (format.parseDateTime(m_text, dt)) {
            m_key = DateTimeKey::of(dt);
            // A typed time makes the range one key wide, so only that exact instant matches. A
            // bare date spans msPerDay keys, so "31.12.2024" matches every time on that day.
            m_keyEnd = m_key + 1;
            ok = true;
        } else if (format.parseDate(m_text, d)) {
            m_key = DateTimeKey::startOf(d);
            m_keyEnd = m_key + msPerDay;
            ok = true;
        }
        break;
    }
    }
    m_kind = ok ? Kind::Equal : Kind::Never;
}

bool ColumnFilter::matches(const db::RowSet &rows, qsizetype row) const {
    // NULL is tested before anything else, so no filter matches NULL, not even the pattern "%".
    if (m_kind == Kind::Never || rows.isNull(row, m_column))
        return false;
    const int c = m_column;
    if (m_kind == Kind::Like) {
        // Text columns are matched raw, so a memo pattern sees every line. Other types are matched
        // as CellFormat writes them.
        if (db::isTextType(m_type))
            return m_like.matches(rows.text(row, c));
        return m_like.matches(m_format->text(rows, row, c));
    }
    switch (m_type) {
    case FieldType::WideString:
    case FieldType::WideMemo:
    case FieldType::Unknown: return rows.text(row, c).compare(m_text, Qt::CaseInsensitive) == 0;
    // Integers are widened to double, so a typed fraction such as 3.5 never equals an integer.
    case FieldType::Integer: return double(rows.int32(row, c)) == m_number;
    case FieldType::LargeInt: return double(rows.int64(row, c)) == m_number;
    case FieldType::Float: return sameNumber(rows.real(row, c), m_number);
    case FieldType::Boolean: return rows.boolean(row, c) == m_boolean;
    case FieldType::Date: return rows.julianDay(row, c) == m_key;
    case FieldType::DateTime: {
        const qint64 k = rows.dateTimeKey(row, c);
        return k >= m_key && k < m_keyEnd;
    }
    }
    return false;
}

namespace {
// The rows 0..n-1 without materialising them.
struct AllRows {
    qsizetype n;
    // An iterator with only *, ++ and != is all the range-for in filter needs.
    struct It {
        qsizetype r;
        qsizetype operator*() const { return r; }
        It &operator++() { ++r; return *this; }
        bool operator!=(const It &o) const { return r != o.r; }
    };
    It begin() const { return {0}; }
    It end() const { return {n}; }
};
} // namespace

template <typename Rows>
void ColumnFilter::filter(const db::RowSet &rows, const Rows &in, std::vector<qsizetype> &out, const LayoutStop *stop) const {
    // `out` may be `in` itself: kept rows are written behind the read position.
    size_t w = 0;
    const int c = m_column;
    qsizetype step = 0;
    // w counts only kept rows, so when out is in, a write never overtakes the read position.
    // push_back is reached only when out starts shorter, as after the clear in applyToAll. The
    // final resize drops the unread tail.
    auto keep = [&](auto &&pred) {
        for (qsizetype r : in) {
            // step counts every row read, so the stop check is paced by work done, not by matches
            // found.
            LayoutStop::checkEvery(stop, ++step);
            if (!rows.isNull(r, c) && pred(r)) {
                if (w < out.size())
                    out[w] = r;
                else
                    out.push_back(r);
                ++w;
            }
        }
        out.resize(w);
    };
    if (m_kind == Kind::Never) {
        out.clear();
        return;
    }
    // An encoded text column: each distinct value is matched once, then one pass over the ids.
    if (db::isTextType(m_type) && rows.isEncoded(c)) {
        const qsizetype distinct = rows.distinctCount(c);
        // hit is indexed by text id. Example: 100000 rows holding 40 distinct values cost 40
        // string comparisons, then 100000 byte lookups.
        std::vector<std::uint8_t> hit(static_cast<size_t>(distinct));
        const QStringView t(m_text);
        for (qsizetype id = 0; id < distinct; ++id) {
            LayoutStop::checkEvery(stop, id);
            const QStringView v = rows.distinctText(c, id);
            // For Equal, the length test is a cheap first reject before the case-insensitive
            // compare.
            hit[size_t(id)] = m_kind == Kind::Like ? m_like.matches(v)
                                                   : v.size() == t.size() && v.compare(t, Qt::CaseInsensitive) == 0;
        }
        // visitIds hands over the column's id array; the generic lambda accepts whatever element
        // type it has.
        rows.visitIds(c, [&](const auto *ids) { keep([&](qsizetype r) { return hit[ids[r]] != 0; }); });
        return;
    }
    // The common cases get their own loops so that the per-row work is the comparison alone.
    if (m_kind == Kind::Like && db::isTextType(m_type)) {
        keep([&](qsizetype r) { return m_like.matches(rows.text(r, c)); });
        return;
    }
    if (m_kind == Kind::Equal) {
        switch (m_type) {
        case FieldType::WideString:
        case FieldType::WideMemo:
        case FieldType::Unknown: {
            const QStringView t(m_text);
            keep([&](qsizetype r) {
                const QStringView v = rows.text(r, c);
                return v.size() == t.size() && v.compare(t, Qt::CaseInsensitive) == 0;
            });
            return;
        }
        case FieldType::Float: {
            const double n = m_number;
            keep([&](qsizetype r) { return sameNumber(rows.real(r, c), n); });
            return;
        }
        default: break;
        }
    }
    // The remaining cases (Like on non-text columns, Equal on Integer, LargeInt, Boolean and
    // dates) test each row through matches.
    keep([&](qsizetype r) { return matches(rows, r); });
}

void ColumnFilter::apply(const db::RowSet &rows, std::vector<qsizetype> &shown, const LayoutStop *stop) const {
    // Passing the same vector as input and output filters it in place.
    filter(rows, shown, shown, stop);
}

void ColumnFilter::applyToAll(const db::RowSet &rows, std::vector<qsizetype> &shown, const LayoutStop *stop) const {
    // Clearing first sends every kept row through push_back inside filter.
    shown.clear();
    filter(rows, AllRows{rows.rowCount()}, shown, stop);
}

QString ColumnFilter::describe() const {
    QString value;
    // Nothing was parsed for these kinds, so the typed text is shown quoted.
    if (m_kind == Kind::Like || m_kind == Kind::Never) {
        value = quoted(m_text);
    } else {
        switch (m_type) {
        case FieldType::Integer:
        case FieldType::LargeInt:
        case FieldType::Float: value = m_format->number(m_number); break;
        case FieldType::Boolean: value = m_boolean ? QStringLiteral("True") : QStringLiteral("False"); break;
        // The day is written back in the format's pattern, so a typed "1/2/25" is shown with a
        // four-digit year.
        case FieldType::Date: value = quoted(m_format->date(QDate::fromJulianDay(m_key))); break;
        case FieldType::DateTime:
            // A range of exactly one day marks a date typed without a time and is shown as a date;
            // otherwise the single instant is shown with its time.
            if (m_keyEnd - m_key == msPerDay)
                value = quoted(m_format->date(DateTimeKey::date(m_key)));
            else
                value = quoted(m_format->dateTime(DateTimeKey::dateTime(m_key)));
            break;
        default: value = quoted(m_text); break;
        }
    }
    const QLatin1String op = m_kind == Kind::Like ? QLatin1String(" LIKE ") : QLatin1String(" = ");
    return QLatin1Char('(') + m_caption + op + value + QLatin1Char(')');
}

QString describeFilters(const std::vector<ColumnFilter> &filters) {
    QStringList parts;
    for (const ColumnFilter &f : filters)
        parts << f.describe();
    // An empty list gives an empty string.
    return parts.join(QLatin1String(" AND "));
}

} // namespace cells
