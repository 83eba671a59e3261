#pragma once

#include "db/RowSet.h"

#include <QLocale>
#include <QString>

namespace cells {

// How the grid turns typed values into text: the system locale's short date format and decimal
// separator, numbers to the 15 significant digits a double holds, Boolean as "True"/"False".
// Shared by the cells, the filter (patterns on non-text columns match this text) and the export.
//
// The rule for numbers and dates as text: what the user reads and types (cells, filter boxes,
// date boxes, the workbook's date pattern) is in the user's locale and goes through this class
// or QLocale::system(); what programs read (SQL parameters, the server's text, the workbook's
// XML, the login file) is fixed and locale-free: ISO dates and QString/QByteArray::number or
// std::from_chars, never QLocale, and the C library's numeric locale is "C"
// (db/NumericLocale.h). Group separators are neither shown nor read.
class CellFormat {
public:
    CellFormat();
    explicit CellFormat(const QLocale &locale);

    const QLocale &locale() const { return m_locale; }
    QString text(const db::RowSet &rows, qsizetype row, int col) const; // NULL gives ""
    QString number(double value) const;
    QString date(const QDate &date) const;
    QString dateTime(const QDateTime &dateTime) const;

    // Text the user typed, read as the column's type. Both the locale's and the C notation of
    // numbers are accepted ("12,5" and "12.5" under a Romanian locale), neither with group
    // separators: the grid never shows them, so "1.250" under a Romanian locale is 1.25, not 1250.
    bool parseNumber(QStringView text, double &out) const;
    bool parseDate(QStringView text, QDate &out) const;
    bool parseDateTime(QStringView text, QDateTime &out) const;
    static bool parseBoolean(QStringView text, bool &out);

    // A short date pattern made all digits (month names make dates too wide for their cells
    // and boxes) with a four-digit year (two digits make 1/2/25 ambiguous across centuries).
    static QString numericDatePattern(QString pattern);

    // The short date pattern with two-digit years widened, so typed four-digit years parse.
    QString shortDatePattern() const { return m_datePattern; }
    QString shortTimePattern() const { return m_timePattern; }

private:
    QLocale m_locale;
    QString m_datePattern;
    QString m_timePattern;
};

// First line of a multi-line text, with an ellipsis when lines were cut off.
QString firstLine(QStringView text);

} // namespace cells
