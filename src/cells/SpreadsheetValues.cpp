/*
 * Writes dates for spreadsheets. A date-time's serial is its day's serial plus the time of day as
 * a fraction. A QLocale date/time pattern is rewritten token by token into an Excel number format:
 * each run of one pattern letter becomes Excel's code for it, quoted text becomes double-quoted
 * text, and other characters are kept, dropped or escaped.
 */
#include "SpreadsheetValues.h"

#include "db/RowSet.h"

#include <algorithm>

namespace cells {

double SpreadsheetValues::serialOfDateTime(qint64 julianDay, qint64 msOfDay) {
    // With msOfDay at half of db::msPerDay, Julian day 2415020 gives serial 1 + 0.5 = 1.5.
    return double(serialOfDay(julianDay)) + double(msOfDay) / double(db::msPerDay);
}

QString SpreadsheetValues::excelNumberFormat(const QString &pattern) {
    QString out;
    qsizetype i = 0;
    const qsizetype n = pattern.size();
    // Consumes the run of `c` starting at i, leaves i just past it and returns its length: "yyyy"
    // gives 4.
    auto run = [&](QChar c) {
        qsizetype k = i;
        while (k < n && pattern[k] == c)
            ++k;
        const qsizetype len = k - i;
        i = k;
        return len;
    };
    while (i < n) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('\'')) { // quoted text; '' is an apostrophe
            qsizetype k = i + 1;
            QString lit;
            while (k < n) {
                if (pattern[k] == QLatin1Char('\'')) {
                    // A doubled quote inside quoted text stands for one apostrophe; a single quote
                    // ends the text.
                    if (k + 1 < n && pattern[k + 1] == QLatin1Char('\'')) {
                        lit += QLatin1Char('\'');
                        k += 2;
                        continue;
                    }
                    break;
                }
                lit += pattern[k++];
            }
            // Skips the closing quote; an unclosed quote runs to the end of the pattern and ends
            // the loop. Double quotes are removed from the literal because Excel delimits text
            // with them.
            i = k + 1;
            if (!lit.isEmpty())
                out += QLatin1Char('"') + lit.replace(QLatin1Char('"'), QString()) + QLatin1Char('"');
            continue;
        }
        switch (c.unicode()) {
        case u'd': out += QString(std::min<qsizetype>(run(c), 4), QLatin1Char('d')); break;
        case u'M': out += QString(std::min<qsizetype>(run(c), 4), QLatin1Char('m')); break;
        case u'y': out += run(c) >= 3 ? QStringLiteral("yyyy") : QStringLiteral("yy"); break;
        case u'h':
        case u'H': out += run(c) >= 2 ? QStringLiteral("hh") : QStringLiteral("h"); break;
        case u'm': out += run(c) >= 2 ? QStringLiteral("mm") : QStringLiteral("m"); break;
        case u's': out += run(c) >= 2 ? QStringLiteral("ss") : QStringLiteral("s"); break;
        // Any run of "z" becomes three decimals of a second, written with a point of their own.
        case u'z': run(c); out += QStringLiteral(".000"); break;
        case u't': run(c); break; // time zone: Excel has none
        case u'A':
        case u'a':
            run(c);
            // A "p" right after the run completes an "ap" marker, so "AP" and "a" alike give one
            // "AM/PM".
            if (i < n && (pattern[i] == QLatin1Char('P') || pattern[i] == QLatin1Char('p')))
                ++i;
            out += QStringLiteral("AM/PM");
            break;
        default: {
            ++i;
            // Separators pass as they are and a double quote is dropped. Any other character is
            // escaped with a backslash so that Excel reads it as text: "T" gives "\T".
            if (c == QLatin1Char(' ') || c == QLatin1Char('/') || c == QLatin1Char('-') || c == QLatin1Char('.')
                || c == QLatin1Char(':') || c == QLatin1Char(',') || c == QLatin1Char('(') || c == QLatin1Char(')'))
                out += c;
            else if (c == QLatin1Char('"'))
                break;
            else
                out += QLatin1Char('\\') + QString(c);
            break;
        }
        }
    }
    // Trimming keeps a space that stood before a dropped time zone from staying at the end: "HH:mm
    // t" gives "hh:mm".
    return out.trimmed();
}

} // namespace cells
