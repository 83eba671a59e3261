#include "SelectionSummary.h"

#include "ColumnTotals.h"
#include "GridModel.h"

#include "db/Dataset.h"

#include <QEvent>
#include <QItemSelectionModel>
#include <QTableView>

#include <algorithm>
#include <map>
#include <vector>

namespace grid {

SelectionSummary::SelectionSummary(QTableView *view, GridModel *model)
    : QLabel(view), m_view(view), m_model(model) {
    setObjectName(QStringLiteral("selectionSummary"));
    setTextFormat(Qt::PlainText);
    setAutoFillBackground(true);
    setContentsMargins(4, 0, 4, 0);
    QPalette p = palette();
    p.setColor(QPalette::Window, p.color(QPalette::ToolTipBase));
    p.setColor(QPalette::WindowText, p.color(QPalette::ToolTipText));
    setPalette(p);
    hide();
    // a drag changes the selection at every row: one count when it rests
    m_later.setSingleShot(true);
    m_later.setInterval(30);
    connect(&m_later, &QTimer::timeout, this, &SelectionSummary::refresh);
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, &m_later, qOverload<>(&QTimer::start));
    connect(m_model, &QAbstractItemModel::modelReset, &m_later, qOverload<>(&QTimer::start));
    m_view->viewport()->installEventFilter(this);
}

SelectionSummary::Figures SelectionSummary::figures() const {
    Figures f;
    const db::Dataset *ds = m_model->dataset();
    if (!ds || !ds->isOpen())
        return f;
    const db::RowSet &rs = ds->rows();
    // Per column the selected rows as merged ranges, so a cell selected twice counts once.
    std::map<int, std::vector<std::pair<int, int>>> byColumn;
    for (const QItemSelectionRange &r : m_view->selectionModel()->selection())
        for (int c = r.left(); c <= r.right(); ++c)
            byColumn[c].emplace_back(r.top(), r.bottom());
    bool seen = false;
    for (auto &[column, ranges] : byColumn) {
        std::sort(ranges.begin(), ranges.end());
        std::vector<std::pair<int, int>> merged;
        for (const auto &r : ranges) {
            if (!merged.empty() && r.first <= merged.back().second + 1)
                merged.back().second = std::max(merged.back().second, r.second);
            else
                merged.push_back(r);
        }
        const int col = m_model->fieldColumn(column);
        const bool number = col >= 0 && ColumnTotals::isNumberType(rs.field(col).type);
        for (const auto &[top, bottom] : merged) {
            f.cells += bottom - top + 1;
            if (!number)
                continue;
            for (int viewRow = top; viewRow <= bottom; ++viewRow) {
                const qsizetype row = m_model->datasetRow(viewRow);
                if (row < 0 || rs.isNull(row, col))
                    continue;
                const db::FieldType t = rs.field(col).type;
                double v;
                if (t == db::FieldType::Float) {
                    v = rs.real(row, col);
                    const int scale = rs.floatScale(col);
                    if (scale >= 0)
                        f.sum.addScaled(rs.scaledFloat(row, col), scale);
                    else
                        f.sum.addDouble(v);
                } else {
                    const qint64 n = rs.int64(row, col);
                    v = double(n);
                    f.sum.addScaled(n, 0);
                }
                f.min = seen ? std::min(f.min, v) : v;
                f.max = seen ? std::max(f.max, v) : v;
                seen = true;
                ++f.numbers;
            }
        }
    }
    return f;
}

QString SelectionSummary::describe(const Figures &f) const {
    if (f.cells < 2)
        return {};
    const QLocale &l = m_model->format().locale();
    QString t = QStringLiteral("Count: %1").arg(l.toString(f.numbers));
    if (f.numbers > 0) {
        t = QStringLiteral("Sum: %1   Average: %2   ")
                .arg(ColumnTotals::localized(f.sum.text(), l), ColumnTotals::localized(f.sum.dividedText(f.numbers), l))
            + t
            + QStringLiteral("   Min: %1   Max: %2").arg(m_model->format().number(f.min), m_model->format().number(f.max));
    }
    return t;
}

void SelectionSummary::refresh() {
    const QString t = describe(figures());
    setText(t);
    setAccessibleName(t.isEmpty() ? QString() : QStringLiteral("Selection: ") + t);
    setVisible(!t.isEmpty());
    place();
}

void SelectionSummary::place() {
    if (!isVisible())
        return;
    const QWidget *vp = m_view->viewport();
    const int h = fontMetrics().height() + 4;
    const QPoint at = vp->mapTo(m_view, QPoint(0, vp->height() - h));
    setGeometry(at.x(), at.y(), vp->width(), h);
    raise();
}

bool SelectionSummary::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_view->viewport() && event->type() == QEvent::Resize)
        place();
    return QLabel::eventFilter(watched, event);
}

} // namespace grid
