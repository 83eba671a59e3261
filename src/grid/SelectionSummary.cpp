#include "SelectionSummary.h"

#include "GridModel.h"

#include "cells/ColumnTotals.h"
#include "db/Activity.h"
#include "db/AppError.h"
#include "db/Dataset.h"

#include <QEvent>
#include <QItemSelectionModel>
#include <QTableView>

#include <algorithm>
#include <map>
#include <vector>

namespace grid {

using cells::ColumnTotals;

// A sibling of the rows' view rather than its child: a table's accessible children are its
// cells, so a reader walking the grid would never meet the line inside it.
SelectionSummary::SelectionSummary(QTableView *view, GridModel *model)
    : QLabel(view->parentWidget() ? view->parentWidget() : view), m_view(view), m_model(model) {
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
    m_viewport = m_view->viewport();
    m_viewport->installEventFilter(this);
    m_view->installEventFilter(this);
}

namespace {
std::function<void()> &seam() {
    static std::function<void()> s;
    return s;
}
} // namespace

void SelectionSummary::setSeam(std::function<void()> s) { seam() = std::move(s); }

SelectionSummary::Plan SelectionSummary::plan() const {
    Plan p;
    const db::Dataset *ds = m_model->dataset();
    if (!ds || !ds->isOpen())
        return p;
    const db::RowSet &rs = ds->rows();
    const QItemSelection selection = m_view->selectionModel()->selection();
    // The current row alone, whole, is how the grid shows where the focus is, not cells the user
    // chose: it is summed only when chosen with others (or in part).
    const QModelIndex current = m_view->currentIndex();
    if (selection.size() == 1 && current.isValid() && selection.front().top() == current.row() &&
        selection.front().bottom() == current.row() && selection.front().left() == 0 &&
        selection.front().right() == m_model->columnCount() - 1)
        return p;
    // Per column the selected rows as merged ranges, so a cell selected twice counts once.
    std::map<int, std::vector<std::pair<int, int>>> byColumn;
    for (const QItemSelectionRange &r : selection)
        for (int c = r.left(); c <= r.right(); ++c)
            byColumn[c].emplace_back(r.top(), r.bottom());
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
            p.cells += bottom - top + 1;
            if (number)
                p.numberCells += bottom - top + 1;
        }
        if (number)
            p.columns.emplace_back(column, std::move(merged));
    }
    return p;
}

// Reads the model and the rows only: safe on a worker while the window waits for it.
SelectionSummary::Figures SelectionSummary::figuresOf(const Plan &p) const {
    Figures f;
    f.cells = p.cells;
    if (p.columns.empty())
        return f;
    const db::RowSet &rs = m_model->dataset()->rows();
    bool seen = false;
    for (const auto &[column, ranges] : p.columns) {
        const int col = m_model->fieldColumn(column);
        const db::FieldType t = rs.field(col).type;
        const int scale = t == db::FieldType::Float ? rs.floatScale(col) : 0;
        for (const auto &[top, bottom] : ranges) {
            for (int viewRow = top; viewRow <= bottom; ++viewRow) {
                const qsizetype row = m_model->datasetRow(viewRow);
                if (row < 0 || rs.isNull(row, col))
                    continue;
                double v;
                if (t == db::FieldType::Float) {
                    v = rs.real(row, col);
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

SelectionSummary::Figures SelectionSummary::figures() const { return figuresOf(plan()); }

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
    const Plan p = plan();
    Figures f;
    if (p.numberCells >= db::Activity::BesideFromRows) {
        if (db::Activity::instance().isRunning()) {
            // Inside another wait no loop of ours may run, and a pass over this many cells there
            // would hold the window: once that work has ended, the selection of then is summed.
            hide();
            connect(&db::Activity::instance(), &db::Activity::finished, &m_later, qOverload<>(&QTimer::start),
                    static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
            return;
        }
        hide(); // the figures of the previous selection are no longer the selection's
        // As a layout: the filter row keeps its keys, and the rows cannot change under the pass.
        const bool done = db::guard([&] {
            db::Activity::runOverRows(qsizetype(p.numberCells), db::Activity::Kind::Layout, [&] {
                if (const auto &s = seam())
                    s();
                f = figuresOf(p);
            });
        });
        // a newer selection (or rows laid out again) is already waiting for its own figures
        if (!done || m_later.isActive())
            return;
    } else {
        f = figuresOf(p);
    }
    const QString t = describe(f);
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
    const QPoint at = vp->mapTo(parentWidget(), QPoint(0, vp->height() - h));
    setGeometry(at.x(), at.y(), vp->width(), h);
    raise();
}

bool SelectionSummary::eventFilter(QObject *watched, QEvent *event) {
    if ((watched == m_viewport && event->type() == QEvent::Resize)
        || (watched == m_view && (event->type() == QEvent::Move || event->type() == QEvent::Resize)))
        place();
    return QLabel::eventFilter(watched, event);
}

} // namespace grid
