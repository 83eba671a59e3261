#include "GridClipboard.h"

#include "GridModel.h"

#include "cells/SpreadsheetValues.h"
#include "db/Dataset.h"
#include "db/FieldDef.h"

#include <QMimeData>

namespace grid {

using cells::CellFormat;
using cells::SpreadsheetValues;

namespace {

using db::FieldType;

// One line per cell: a tab or line break inside a value would split the row.
QString flat(QString text) {
    for (QChar &c : text)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    return text;
}

QString number(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

} // namespace

GridClipboard::GridClipboard(const GridModel &model, std::vector<int> rows, QList<int> columns)
    : m_model(model), m_rows(std::move(rows)), m_columns(std::move(columns)) {}

QString GridClipboard::text() const {
    QString out;
    write(&out, nullptr);
    return out;
}

QString GridClipboard::html() const {
    QString out;
    write(nullptr, &out);
    return out;
}

QMimeData *GridClipboard::mimeData() const {
    QString text, html;
    write(&text, &html);
    auto *mime = new QMimeData;
    mime->setText(text);
    mime->setHtml(html);
    return mime;
}

// Both forms in one pass over the rows, so each cell's shown text is made once.
void GridClipboard::write(QString *text, QString *html) const {
    QString scratch;
    QString &t = text ? *text : scratch;
    QString &h = html ? *html : scratch;
    // Excel reads a cell's format from its class; the patterns are the ones the export writes.
    const CellFormat &fmt = m_model.format();
    const QString datePattern = SpreadsheetValues::excelNumberFormat(fmt.shortDatePattern());
    const QString timePattern = SpreadsheetValues::excelNumberFormat(fmt.shortTimePattern());
    // in a CSS string, where character references do not count: only the quote needs escaping
    auto css = [](QString pattern) { return pattern.replace(QLatin1Char('"'), QStringLiteral("\\\"")); };
    if (html)
        h = QStringLiteral("<html xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
                           "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/>"
                           "<style>.t{mso-number-format:\"\\@\"} .d{mso-number-format:\"%1\"} .dt{mso-number-format:\"%2\"}</style>"
                           "</head><body><table>\n<tr>")
                .arg(css(datePattern), css(datePattern + QLatin1Char(' ') + timePattern));
    for (int i = 0; i < m_columns.size(); ++i) {
        const QString caption = m_model.columnCaption(m_columns[i]);
        if (text)
            t += (i ? QStringLiteral("\t") : QString()) + flat(caption);
        if (html)
            h += QStringLiteral("<th>") + caption.toHtmlEscaped() + QStringLiteral("</th>");
    }
    if (text)
        t += QLatin1Char('\n');
    if (html)
        h += QStringLiteral("</tr>\n");
    const db::Dataset *ds = m_model.dataset();
    for (int row : m_rows) {
        const int node = m_model.groupNodeAt(row);
        if (node >= 0) {
            const QString caption = m_model.groupText(node);
            if (text)
                t += flat(caption) + QLatin1Char('\n');
            if (html)
                h += QStringLiteral("<tr><td colspan=\"") + QString::number(std::max<qsizetype>(1, m_columns.size()))
                     + QStringLiteral("\">") + caption.toHtmlEscaped() + QStringLiteral("</td></tr>\n");
            continue;
        }
        const qsizetype record = m_model.datasetRow(row);
        if (html)
            h += QStringLiteral("<tr>");
        for (int i = 0; i < m_columns.size(); ++i) {
            const int c = m_columns[i];
            const QString shown = m_model.data(m_model.index(row, c), Qt::DisplayRole).toString();
            if (text) {
                if (i)
                    t += QLatin1Char('\t');
                t += flat(shown);
            }
            if (html)
                appendCell(h, c, record, shown.toHtmlEscaped(), ds);
        }
        if (text)
            t += QLatin1Char('\n');
        if (html)
            h += QStringLiteral("</tr>\n");
    }
    if (html)
        h += QStringLiteral("</table></body></html>\n");
}

void GridClipboard::appendCell(QString &h, int column, qsizetype record, const QString &shown, const db::Dataset *ds) const {
    const int field = m_model.fieldColumn(column);
    const FieldType type = m_model.columnType(column);
    if (!ds || record < 0 || field < 0 || ds->rows().isNull(record, field)) {
        h += QStringLiteral("<td></td>");
        return;
    }
    const db::RowSet &rs = ds->rows();
    auto typed = [&](QLatin1String cls, const QString &value, QLatin1String sdFormat) {
        h += QStringLiteral("<td");
        if (!cls.isEmpty())
            h += QStringLiteral(" class=\"") + cls + QLatin1Char('"');
        h += QStringLiteral(" sdval=\"") + value + QStringLiteral("\" sdnum=\"1033;1033;") + sdFormat + QStringLiteral("\" x:num=\"")
             + value + QStringLiteral("\">") + shown + QStringLiteral("</td>");
    };
    // text stays text: "00123" keeps its zeros
    auto asText = [&] { h += QStringLiteral("<td class=\"t\" sdnum=\"1033;1033;@\">") + shown + QStringLiteral("</td>"); };
    switch (type) {
    case FieldType::Float: typed(QLatin1String(""), number(rs.real(record, field)), QLatin1String("General")); return;
    case FieldType::Integer: typed(QLatin1String(""), QString::number(rs.int32(record, field)), QLatin1String("General")); return;
    case FieldType::LargeInt: typed(QLatin1String(""), QString::number(rs.int64(record, field)), QLatin1String("General")); return;
    case FieldType::Date:
    case FieldType::DateTime: {
        qint64 jd, ms = 0;
        if (type == FieldType::Date) {
            jd = rs.julianDay(record, field);
        } else {
            const qint64 key = rs.dateTimeKey(record, field);
            jd = db::DateTimeKey::julianDay(key);
            ms = db::DateTimeKey::msOfDay(key);
        }
        const qint64 serial = SpreadsheetValues::serialOfDay(jd);
        if (!SpreadsheetValues::holdsSerial(serial)) { // spreadsheets' dates run from 1900 to 9999
            asText();
            return;
        }
        // LibreOffice takes only its own built-in codes here, and in its en-US codes "." is the
        // decimal point: ISO dates are the codes that always read as dates.
        if (ms != 0)
            typed(QLatin1String("dt"), number(SpreadsheetValues::serialOfDateTime(jd, ms)), QLatin1String("YYYY-MM-DD HH:MM:SS"));
        else
            typed(QLatin1String("d"), QString::number(serial), QLatin1String("YYYY-MM-DD"));
        return;
    }
    case FieldType::Boolean: h += QStringLiteral("<td>") + shown + QStringLiteral("</td>"); return; // "True"/"False"
    default: asText(); return;
    }
}

} // namespace grid
