#include "ColumnFitter.h"

#include "GridModel.h"

#include "db/Dataset.h"

#include <QFontMetrics>

#include <algorithm>

namespace grid {

using cells::firstLine;

using db::FieldType;

namespace {
constexpr int CellPadding = 4 + 1;    // GridDelegate: 2 px each side, the grid line
constexpr int CaptionPadding = 8 + 1; // FilterHeader: 4 px each side, the edge
constexpr int CheckBoxWidth = 22;     // a Boolean cell's box and its margins
} // namespace

ColumnFitter::ColumnFitter(const GridModel &model, const QFont &cellFont, const QFont &captionFont)
    : m_model(model), m_cellFont(cellFont), m_captionFont(captionFont) {}

int ColumnFitter::width(int column, int firstViewRow, int lastViewRow) const {
    const QFontMetrics captionMetrics(m_captionFont);
    int widest = captionMetrics.horizontalAdvance(m_model.columnCaption(column)) + CaptionPadding;
    const db::Dataset *dataset = m_model.dataset();
    const int col = m_model.fieldColumn(column);
    if (!dataset || col < 0)
        return std::min(widest, MaxWidth);
    const db::RowSet &rows = dataset->rows();
    const FieldType type = rows.field(col).type;
    if (type == FieldType::Boolean)
        return std::min(std::max(widest, CheckBoxWidth), MaxWidth);

    const QFontMetrics metrics(m_cellFont);
    const bool memo = type == FieldType::WideMemo;
    auto measure = [&](const QString &text) {
        widest = std::max(widest, metrics.horizontalAdvance(text) + CellPadding);
    };
    auto measureRow = [&](qsizetype row) {
        if (row < 0 || rows.isNull(row, col))
            return;
        measure(memo ? firstLine(rows.text(row, col)) : m_model.format().text(rows, row, col));
    };
    for (int v = std::max(firstViewRow, 0); v <= lastViewRow && v < m_model.rowCount(); ++v)
        measureRow(m_model.datasetRow(v));

    // A text column's distinct values are few enough to measure them all: no long value is
    // missed however far down it sits (some may be filtered out: a little too wide is harmless).
    if (rows.isEncoded(col) && rows.distinctCount(col) <= MaxDistinct) {
        for (qsizetype id = 0; id < rows.distinctCount(col) && widest < MaxWidth; ++id)
            measure(memo ? firstLine(rows.distinctText(col, id)) : rows.distinctText(col, id).toString());
        return std::min(widest, MaxWidth);
    }
    const qsizetype records = m_model.recordCount();
    const qsizetype step = std::max<qsizetype>(1, records / SampleRows);
    for (qsizetype p = 0; p < records && widest < MaxWidth; p += step)
        measureRow(m_model.recordAtPosition(p));
    if (records > 0)
        measureRow(m_model.recordAtPosition(records - 1));
    return std::min(widest, MaxWidth);
}

} // namespace grid
