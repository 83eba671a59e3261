/*
 * Turns typed row values into the grid's text and reads typed text back, under one locale fixed at
 * construction. The constructor works out an all-digit short date pattern and the short time
 * pattern once. text picks number, date or dateTime by column type. Each parse method tries the
 * locale's form first, then a C or ISO form. Group separators are switched off on the held locale,
 * so they are neither written nor read. firstLine cuts a multi-line text at its first line break.
 */
#include "CellFormat.h"

#include <cmath>

namespace cells {

using db::FieldType;

// QLocale() is the system locale unless a test sets another default.
CellFormat::CellFormat() : CellFormat(QLocale()) {}

CellFormat::CellFormat(const QLocale &locale) : m_locale(locale) {
    m_locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    m_datePattern = numericDatePattern(m_locale.dateFormat(QLocale::ShortFormat));
    m_timePattern = m_locale.timeFormat(QLocale::ShortFormat);
}

QString CellFormat::numericDatePattern(QString pattern) {
    // A pattern with a month name (MMM or MMMM) is not rewritten but replaced as a whole by a
    // fixed day.month.year pattern.
    if (pattern.contains(QLatin1String("MMM")))
        return QStringLiteral("dd.MM.yyyy");
    // Example: "d/M/yy" has no "yyyy", so "yy" becomes "yyyy", giving "d/M/yyyy"; the check
    // matters because replacing "yy" inside an existing "yyyy" would give eight y's.
    if (!pattern.contains(QLatin1String("yyyy")))
        pattern.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return pattern;
}

QString CellFormat::number(double value) const {
    // NaN and the infinities are spelled out first, so their text is the same under every locale.
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // 'g' with precision 15 keeps at most 15 significant digits and drops trailing zeros, so 0.1 +
    // 0.2 shows as 0.3 rather than its 17-digit form.
    return m_locale.toString(value, 'g', 15);
}

QString CellFormat::date(const QDate &date) const { return m_locale.toString(date, m_datePattern); }

QString CellFormat::dateTime(const QDateTime &dateTime) const {
    // Midnight reads as a bare date, so a date-time holding only a day looks like a Date cell; a
    // value at exactly 00:00 shows no time either.
    if (dateTime.time() == QTime(0, 0))
        return date(dateTime.date());
    return date(dateTime.date()) + QLatin1Char(' ') + m_locale.toString(dateTime.time(), m_timePattern);
}

QString CellFormat::text(const db::RowSet &rows, qsizetype row, int col) const {
    // A column of -1 stands for one the dataset lacks and gives "", like NULL.
    if (col < 0 || rows.isNull(row, col))
        return {};
    switch (rows.field(col).type) {
    case FieldType::WideString:
    case FieldType::WideMemo:
    case FieldType::Unknown: return rows.string(row, col);
    case FieldType::Integer: return m_locale.toString(rows.int32(row, col));
    case FieldType::LargeInt: return m_locale.toString(rows.int64(row, col));
    case FieldType::Float: return number(rows.real(row, col));
    case FieldType::Boolean: return rows.boolean(row, col) ? QStringLiteral("True") : QStringLiteral("False");
    case FieldType::Date: return date(rows.date(row, col));
    case FieldType::DateTime: return dateTime(rows.dateTime(row, col));
    }
    return {};
}

bool CellFormat::parseNumber(QStringView text, double &out) const {
    const QStringView t = text.trimmed();
    bool ok = false;
    // The locale's notation is tried first. Only on failure is the C locale tried, built once on
    // first use and also without group separators, so "12.5" still reads under a comma-decimal
    // locale.
    out = m_locale.toDouble(t, &ok);
    if (!ok) {
        static const QLocale c = [] {
            QLocale l = QLocale::c();
            l.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
            return l;
        }();
        out = c.toDouble(t, &ok);
    }
    // A result that is not finite counts as a failure, so typed text never yields NaN or an
    // infinity.
    return ok && std::isfinite(out);
}

namespace {
// Two-digit years read as 1950..2049, the usual window for typed dates.
QDate widenYear(QDate d, const QString &pattern) {
    // With a pattern lacking "yyyy", Qt reads "yy" as 1900..1999, and only 1900..1949 is moved
    // forward. Example: "3.4.25" read as 1925 becomes 2025, while "3.4.75" stays 1975.
    if (d.isValid() && !pattern.contains(QLatin1String("yyyy")) && d.year() >= 1900 && d.year() < 1950)
        d = d.addYears(100);
    return d;
}
} // namespace

bool CellFormat::parseDate(QStringView text, QDate &out) const {
    const QString t = text.trimmed().toString();
    if (t.isEmpty())
        return false;
    QDate d = m_locale.toDate(t, m_datePattern);
    if (d.isValid()) {
        out = widenYear(d, m_datePattern);
        return true;
    }
    // ISO yyyy-MM-dd is the fallback, so a date written as ISO text still parses under any locale.
    d = QDate::fromString(t, Qt::ISODate);
    if (d.isValid()) {
        out = d;
        return true;
    }
    return false;
}

bool CellFormat::parseDateTime(QStringView text, QDateTime &out) const {
    const QString t = text.trimmed().toString();
    // The last space splits date from time, so a date pattern that holds spaces keeps them on the
    // left. Example: "31.12.2024 14:30" gives "31.12.2024" and "14:30". A space of -1 means there
    // is no time part.
    const int space = t.lastIndexOf(QLatin1Char(' '));
    if (space > 0) {
        QDate d;
        if (parseDate(QStringView(t).left(space), d)) {
            const QString timeText = t.mid(space + 1);
            QTime tm = m_locale.toTime(timeText, m_timePattern);
            if (!tm.isValid())
                tm = QTime::fromString(timeText, Qt::ISODate);
            if (tm.isValid()) {
                out = QDateTime(d, tm);
                return true;
            }
        }
    }
    const QDateTime iso = QDateTime::fromString(t, Qt::ISODate);
    // The ':' test makes text without a time fail here even where ISO parsing would accept it. A
    // caller such as ColumnFilter then falls back to parseDate and a whole day.
    if (iso.isValid() && t.contains(QLatin1Char(':'))) {
        out = iso;
        return true;
    }
    return false;
}

bool CellFormat::parseBoolean(QStringView text, bool &out) {
    const QStringView t = text.trimmed();
    // Only "true"/"false" in any letter case and the digits "1"/"0" are read; "yes" or "T" fail.
    if (t.compare(u"true", Qt::CaseInsensitive) == 0 || t == u"1") {
        out = true;
        return true;
    }
    if (t.compare(u"false", Qt::CaseInsensitive) == 0 || t == u"0") {
        out = false;
        return true;
    }
    return false;
}

QString firstLine(QStringView text) {
    qsizetype end = 0;
    // The scan stops at either CR or LF, so a CRLF text is cut at its CR.
    while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
        ++end;
    if (end == text.size())
        return text.toString();
    // The ellipsis marks that something followed the break, even if only a trailing newline.
    return text.left(end).toString() + QChar(0x2026);
}

} // namespace cells
