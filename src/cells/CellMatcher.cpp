#include "CellMatcher.h"

#include <QDate>

namespace cells {

using db::FieldType;

namespace {

// Whether every character of `text` can appear in `alphabet` (letter case ignored): a number
// column never shows a letter outside its exponent and NaN/Infinity, so "Articol" skips it.
bool within(const QString &text, const QString &alphabet) {
    for (const QChar c : text)
        if (!alphabet.contains(c, Qt::CaseInsensitive))
            return false;
    return true;
}

QString numberAlphabet(const CellFormat &format) {
    const QLocale &l = format.locale();
    return QStringLiteral("0123456789+-eE.NaInfity") + l.decimalPoint() + l.negativeSign() + l.positiveSign()
         + l.exponential();
}

// The characters a date of this format can hold: its digits and the pattern's separators.
QString dateAlphabet(const CellFormat &format) {
    QString alphabet = QStringLiteral("0123456789");
    for (const QDate &d : {QDate(2024, 12, 31), QDate(1999, 1, 2)})
        alphabet += format.date(d);
    return alphabet;
}

} // namespace

CellMatcher::CellMatcher(const db::RowSet &rows, const CellFormat &format, const std::vector<int> &columns, QString text,
                         bool wholeCell, const LayoutStop *stop)
    : m_rows(&rows), m_format(&format), m_text(std::move(text)), m_whole(wholeCell) {
    const QString numbers = numberAlphabet(format);
    const QString dates = dateAlphabet(format);
    for (int col : columns) {
        Column c;
        c.col = col;
        if (col < 0 || col >= rows.columnCount() || m_text.isEmpty()) {
            m_columns.push_back(std::move(c));
            continue;
        }
        const FieldType type = rows.field(col).type;
        c.memo = type == FieldType::WideMemo;
        switch (type) {
        case FieldType::WideString:
        case FieldType::WideMemo:
        case FieldType::Unknown:
            if (rows.isEncoded(col)) {
                c.kind = Kind::Ids;
                const qsizetype distinct = rows.distinctCount(col);
                c.hits.resize(size_t(distinct));
                for (qsizetype id = 0; id < distinct; ++id) {
                    LayoutStop::checkEvery(stop, id);
                    const QStringView v = rows.distinctText(col, id);
                    c.hits[size_t(id)] = matchShown(v, c.memo);
                }
            } else {
                c.kind = Kind::Text;
            }
            break;
        case FieldType::Integer:
        case FieldType::LargeInt:
        case FieldType::Float: c.kind = within(m_text, numbers) ? Kind::Formatted : Kind::Never; break;
        case FieldType::Date:
        case FieldType::DateTime:
            // A date-time also shows a time; only a bare date's characters are known here.
            c.kind = type == FieldType::DateTime || within(m_text, dates) ? Kind::Formatted : Kind::Never;
            break;
        case FieldType::Boolean:
            c.kind = Kind::Fixed;
            c.fixedTrue = matchText(u"True");
            c.fixedFalse = matchText(u"False");
            break;
        }
        m_columns.push_back(std::move(c));
    }
}

bool CellMatcher::matchText(QStringView shown) const {
    if (m_whole)
        return shown.size() == m_text.size() && shown.compare(m_text, Qt::CaseInsensitive) == 0;
    return shown.contains(m_text, Qt::CaseInsensitive);
}

bool CellMatcher::matchShown(QStringView value, bool memo) const {
    if (!memo)
        return matchText(value);
    qsizetype end = 0;
    while (end < value.size() && value[end] != u'\n' && value[end] != u'\r')
        ++end;
    if (end == value.size())
        return matchText(value);
    // A cut text shows its first line and an ellipsis: only a whole-cell match or a text
    // holding the ellipsis needs the shown form built.
    if (m_whole || m_text.contains(QChar(0x2026)))
        return matchText(firstLine(value));
    return matchText(value.left(end));
}

bool CellMatcher::matches(qsizetype row, int which) const {
    const Column &c = m_columns[size_t(which)];
    if (c.kind == Kind::Never || m_rows->isNull(row, c.col))
        return false;
    switch (c.kind) {
    case Kind::Never: return false;
    case Kind::Ids: return c.hits[m_rows->textId(row, c.col)] != 0;
    case Kind::Text: return matchShown(m_rows->text(row, c.col), c.memo);
    case Kind::Formatted: return matchText(m_format->text(*m_rows, row, c.col));
    case Kind::Fixed: return m_rows->boolean(row, c.col) ? c.fixedTrue : c.fixedFalse;
    }
    return false;
}

} // namespace cells
