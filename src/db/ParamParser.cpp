// ":name" → "$n" for statements sent with positional parameters.
#include "Query.h"

#include <QHash>

namespace db {

namespace {

bool isIdentStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool isIdentChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); }

// Index just past a quoted run that starts at `i` (on the opening quote). A doubled quote is
// an escaped one; with backslashEscapes (E'...') a backslash escapes the next character. An
// unterminated run ends at the end of the text.
qsizetype skipQuoted(const QString &s, qsizetype i, QChar quote, bool backslashEscapes) {
    const qsizetype n = s.size();
    ++i;
    while (i < n) {
        const QChar c = s[i];
        if (backslashEscapes && c == QLatin1Char('\\')) {
            i += 2;
            continue;
        }
        if (c == quote) {
            if (i + 1 < n && s[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return n;
}

// Block comments nest in PostgreSQL.
qsizetype skipBlockComment(const QString &s, qsizetype i) {
    const qsizetype n = s.size();
    int depth = 0;
    while (i < n) {
        if (s[i] == QLatin1Char('/') && i + 1 < n && s[i + 1] == QLatin1Char('*')) {
            ++depth;
            i += 2;
        } else if (s[i] == QLatin1Char('*') && i + 1 < n && s[i + 1] == QLatin1Char('/')) {
            i += 2;
            if (--depth == 0)
                return i;
        } else {
            ++i;
        }
    }
    return n;
}

// The length of a dollar-quote tag ("$$", "$body$") starting at `i`, or 0 when there is none.
qsizetype dollarTagLength(const QString &s, qsizetype i) {
    const qsizetype n = s.size();
    qsizetype j = i + 1;
    if (j < n && s[j] == QLatin1Char('$'))
        return 2;
    if (j >= n || !isIdentStart(s[j]))
        return 0;
    while (j < n && (s[j].isLetterOrNumber() || s[j] == QLatin1Char('_')))
        ++j;
    return j < n && s[j] == QLatin1Char('$') ? j - i + 1 : 0;
}

} // namespace

ParsedStatement parseParameters(const QString &sql) {
    ParsedStatement out;
    out.text.reserve(sql.size());
    QHash<QString, int> numbers; // lower-cased name → $n
    const qsizetype n = sql.size();
    qsizetype i = 0;
    auto copyTo = [&](qsizetype end) {
        out.text += QStringView(sql).mid(i, end - i);
        i = end;
    };

    while (i < n) {
        const QChar c = sql[i];
        const bool afterIdent = i > 0 && isIdentChar(sql[i - 1]);
        if (c == QLatin1Char('\'')) {
            const bool escapes = i > 0 && (sql[i - 1] == QLatin1Char('E') || sql[i - 1] == QLatin1Char('e'))
                && !(i > 1 && isIdentChar(sql[i - 2]));
            copyTo(skipQuoted(sql, i, c, escapes));
        } else if (c == QLatin1Char('"')) {
            copyTo(skipQuoted(sql, i, c, false));
        } else if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            qsizetype end = sql.indexOf(QLatin1Char('\n'), i);
            copyTo(end < 0 ? n : end);
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            copyTo(skipBlockComment(sql, i));
        } else if (c == QLatin1Char('$') && !afterIdent && dollarTagLength(sql, i) > 0) {
            const qsizetype tagLen = dollarTagLength(sql, i);
            const QStringView tag = QStringView(sql).mid(i, tagLen);
            const qsizetype close = sql.indexOf(tag, i + tagLen);
            copyTo(close < 0 ? n : close + tagLen);
        } else if (c == QLatin1Char(':') && i + 1 < n && sql[i + 1] == QLatin1Char(':')) {
            // a "::type" cast, never a parameter
            qsizetype end = i + 2;
            while (end < n && sql[end] == QLatin1Char(':'))
                ++end;
            copyTo(end);
        } else if (c == QLatin1Char(':') && i + 1 < n && isIdentStart(sql[i + 1])) {
            qsizetype end = i + 2;
            while (end < n && (sql[end].isLetterOrNumber() || sql[end] == QLatin1Char('_')))
                ++end;
            const QString name = sql.mid(i + 1, end - i - 1);
            const QString key = name.toLower();
            auto it = numbers.constFind(key);
            if (it == numbers.constEnd()) {
                out.names.append(name);
                it = numbers.insert(key, int(out.names.size()));
            }
            out.text += QLatin1Char('$') + QString::number(*it);
            i = end;
        } else {
            ++i;
            out.text += c;
        }
    }
    return out;
}

} // namespace db
