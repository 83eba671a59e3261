#include "GridClipboard.h"

#include "GridExport.h"
#include "GridModel.h"

#include "db/Dataset.h"
#include "db/FieldDef.h"

#include <QDate>
#include <QDateTime>
#include <QMimeData>

namespace grid {

namespace {

using db::FieldType;

constexpr qint64 serialEpochJulianDay = 2415019; // 1899-12-30: day 0 of spreadsheet dates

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
    for (int i = 0; i < m_columns.size(); ++i)
        out += (i ? QStringLiteral("\t") : QString()) + flat(m_model.columnCaption(m_columns[i]));
    out += QLatin1Char('\n');
    for (int row : m_rows) {
        const int node = m_model.groupNodeAt(row);
        if (node >= 0) {
            out += flat(m_model.groupText(node)) + QLatin1Char('\n');
            continue;
        }
        for (int i = 0; i < m_columns.size(); ++i) {
            if (i)
                out += QLatin1Char('\t');
            out += flat(m_model.data(m_model.index(row, m_columns[i]), Qt::DisplayRole).toString());
        }
        out += QLatin1Char('\n');
    }
    return out;
}

QString GridClipboard::html() const {
    const CellFormat &fmt = m_model.format();
    const QString datePattern = excelNumberFormat(fmt.shortDatePattern()).toHtmlEscaped();
    const QString dateTimePattern =
        (excelNumberFormat(fmt.shortDatePattern()) + QLatin1Char(' ') + excelNumberFormat(fmt.shortTimePattern())).toHtmlEscaped();
    QString out = QStringLiteral("<html xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
                                 "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/></head>"
                                 "<body><table>\n<tr>");
    for (int c : m_columns)
        out += QStringLiteral("<th>") + m_model.columnCaption(c).toHtmlEscaped() + QStringLiteral("</th>");
    out += QStringLiteral("</tr>\n");
    const db::Dataset *ds = m_model.dataset();
    for (int row : m_rows) {
        const int node = m_model.groupNodeAt(row);
        if (node >= 0) {
            out += QStringLiteral("<tr><td colspan=\"%1\">%2</td></tr>\n")
                       .arg(std::max<qsizetype>(1, m_columns.size()))
                       .arg(m_model.groupText(node).toHtmlEscaped());
            continue;
        }
        const qsizetype record = m_model.datasetRow(row);
        out += QStringLiteral("<tr>");
        for (int c : m_columns) {
            const QString shown = m_model.data(m_model.index(row, c), Qt::DisplayRole).toString().toHtmlEscaped();
            const int field = m_model.fieldColumn(c);
            if (!ds || record < 0 || field < 0 || ds->rows().isNull(record, field)) {
                out += QStringLiteral("<td></td>");
                continue;
            }
            const db::RowSet &rs = ds->rows();
            const FieldType type = m_model.columnType(c);
            QString value;     // locale-free
            QString sdFormat;  // LibreOffice's format code (en-US)
            QString xlFormat;  // Excel's
            if (db::isNumericType(type)) {
                value = type == FieldType::Float     ? number(rs.real(record, field))
                        : type == FieldType::Integer ? QString::number(rs.int32(record, field))
                                                     : QString::number(rs.int64(record, field));
            } else if (type == FieldType::Date || type == FieldType::DateTime) {
                qint64 jd, ms = 0;
                if (type == FieldType::Date) {
                    jd = rs.julianDay(record, field);
                } else {
                    const qint64 key = rs.dateTimeKey(record, field);
                    jd = key / db::msPerDay;
                    ms = key % db::msPerDay;
                }
                const qint64 serial = jd - serialEpochJulianDay;
                // spreadsheets' dates run from 1900 to 9999; others paste as the text shown
                if (serial >= 61 && serial <= 2958465) {
                    value = number(double(serial) + double(ms) / double(db::msPerDay));
                    // LibreOffice takes only its own built-in codes here, and in its en-US
                    // codes "." is the decimal point: ISO dates are the codes that always read.
                    sdFormat = ms != 0 ? QStringLiteral("YYYY-MM-DD HH:MM:SS") : QStringLiteral("YYYY-MM-DD");
                    xlFormat = ms != 0 ? dateTimePattern : datePattern;
                }
            } else if (type != FieldType::Boolean) {
                sdFormat = xlFormat = QStringLiteral("@"); // text stays text: "00123" keeps its zeros
            }
            if (!value.isEmpty()) {
                out += QStringLiteral("<td sdval=\"%1\" sdnum=\"1033;1033;%2\" x:num=\"%1\"%3>%4</td>")
                           .arg(value, sdFormat.isEmpty() ? QStringLiteral("General") : sdFormat,
                                xlFormat.isEmpty() ? QString() : QStringLiteral(" style=\"mso-number-format:'%1'\"").arg(xlFormat), shown);
            } else if (sdFormat == QLatin1String("@")) {
                out += QStringLiteral("<td sdnum=\"1033;1033;@\" style=\"mso-number-format:'\\@'\">") + shown + QStringLiteral("</td>");
            } else {
                out += QStringLiteral("<td>") + shown + QStringLiteral("</td>");
            }
        }
        out += QStringLiteral("</tr>\n");
    }
    out += QStringLiteral("</table></body></html>\n");
    return out;
}

QMimeData *GridClipboard::mimeData() const {
    auto *mime = new QMimeData;
    mime->setText(text());
    mime->setHtml(html());
    return mime;
}

} // namespace grid
