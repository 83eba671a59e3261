#include "GridTotals.h"

#include "GridModel.h"

#include "db/Activity.h"
#include "db/AppError.h"
#include "db/Dataset.h"

#include <QScopedValueRollback>

#include <cmath>
#include <limits>

namespace grid {

using cells::ColumnTotals;
using cells::LayoutStop;

namespace {
std::function<void(const LayoutStop &)> &seam() {
    static std::function<void(const LayoutStop &)> s;
    return s;
}
} // namespace

void GridTotals::setSeam(std::function<void(const LayoutStop &)> s) { seam() = std::move(s); }

GridTotals::GridTotals(GridModel *model, QObject *parent) : QObject(parent), m_model(model) {
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, &GridTotals::invalidate);
    connect(m_model, &QAbstractItemModel::modelReset, this, &GridTotals::schedule);
    connect(m_model, &GridModel::layoutDeferred, this, [this] {
        // the rows are about to be laid out again: what is being computed is for nobody
        if (m_running)
            m_stop.request();
    });
    m_model->setGroupNote([this](int node) { return groupNote(node); });
}

int GridTotals::slotOf(int modelColumn) const {
    if (modelColumn < 0 || modelColumn >= m_model->columns().size())
        return -1;
    const QString &name = m_model->columns()[modelColumn].fieldName;
    for (int i = 0; i < m_kinds.size(); ++i)
        if (m_kinds[i].first.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

ColumnTotals::Kind GridTotals::kind(const QString &fieldName) const {
    for (const auto &k : m_kinds)
        if (k.first.compare(fieldName, Qt::CaseInsensitive) == 0)
            return k.second;
    return ColumnTotals::Kind::None;
}

ColumnTotals::Kind GridTotals::kindAt(int modelColumn) const {
    const int s = slotOf(modelColumn);
    return s < 0 ? ColumnTotals::Kind::None : m_kinds[s].second;
}

void GridTotals::setKind(const QString &fieldName, ColumnTotals::Kind kind) {
    QList<QPair<QString, ColumnTotals::Kind>> kinds = m_kinds;
    auto it = std::find_if(kinds.begin(), kinds.end(),
                           [&](const auto &k) { return k.first.compare(fieldName, Qt::CaseInsensitive) == 0; });
    if (kind == ColumnTotals::Kind::None) {
        if (it == kinds.end())
            return;
        kinds.erase(it);
    } else if (it != kinds.end()) {
        if (it->second == kind)
            return;
        it->second = kind;
    } else {
        kinds.append({fieldName, kind});
    }
    setKinds(kinds);
}

void GridTotals::setKinds(const QList<QPair<QString, ColumnTotals::Kind>> &kinds) {
    QList<QPair<QString, ColumnTotals::Kind>> clean;
    for (const auto &k : kinds)
        if (k.second != ColumnTotals::Kind::None && !k.first.isEmpty())
            clean.append(k);
    if (clean == m_kinds)
        return;
    // Only a column added needs new values: a kind changed on a column already computed reads
    // the same values another way.
    bool sameColumns = clean.size() == m_kinds.size();
    for (int i = 0; sameColumns && i < clean.size(); ++i)
        sameColumns = clean[i].first.compare(m_kinds[i].first, Qt::CaseInsensitive) == 0;
    m_kinds = clean;
    if (!sameColumns) {
        invalidate();
        schedule();
    }
    emit changed();
    // group rows show the totals after their caption
    if (m_model->groupLevels() > 0 && m_model->rowCount() > 0)
        emit m_model->dataChanged(m_model->index(0, 0), m_model->index(m_model->rowCount() - 1, 0));
}

void GridTotals::invalidate() {
    m_valid = false;
    m_result = {};
    if (m_running)
        m_stop.request();
}

void GridTotals::schedule() {
    if (isEmpty() || m_scheduled)
        return;
    m_scheduled = true;
    emit changed();
    // Not inside the reset that asked for it: the views are still taking it in.
    QMetaObject::invokeMethod(this, [this] {
        m_scheduled = false;
        if (m_valid || isEmpty())
            return;
        if (db::Activity::instance().isWaiting() || m_running) {
            // Another wait first (a layout, a search): once it has ended.
            m_scheduled = true;
            connect(&db::Activity::instance(), &db::Activity::waitEnded, this, [this] {
                m_scheduled = false;
                schedule();
            }, static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
            return;
        }
        db::guard([this] { computeNow(); });
    }, Qt::QueuedConnection);
}

void GridTotals::computeNow() {
    if (m_valid || isEmpty() || m_running)
        return;
    db::Dataset *ds = m_model->dataset();
    if (!ds || !ds->isOpen()) {
        m_result = {};
        m_valid = true;
        emit changed();
        return;
    }
    if (m_model->hasDeferredLayout())
        return; // the rows shown are about to change: their layout's reset brings us back
    const db::RowSet &rows = ds->rows();
    std::vector<int> cols;
    for (const auto &k : m_kinds)
        cols.push_back(rows.indexOf(k.first));
    ColumnTotals::Records records;
    records.count = m_model->recordCount();
    // Every row in dataset order: no need to make (or read) a vector of them.
    if (m_model->groupLevels() > 0 || m_model->recordCount() != rows.rowCount()) {
        const std::vector<qsizetype> &ordered = m_model->orderedRows();
        records.index = ordered.data();
        records.count = qsizetype(ordered.size());
    }
    std::vector<ColumnTotals::Group> groups;
    groups.reserve(size_t(m_model->groupNodeCount()));
    for (int g = 0; g < m_model->groupNodeCount(); ++g) {
        const GridModel::GroupRange r = m_model->groupRange(g);
        groups.push_back(ColumnTotals::Group{r.begin, r.end, r.parent, r.innermost});
    }
    const QScopedValueRollback running(m_running, true);
    m_stop.reset();
    ColumnTotals::Result result;
    try {
        const qsizetype work = records.count * qsizetype(std::max<size_t>(cols.size(), 1));
        db::Activity::runOverRows(work, db::Activity::Kind::Layout, [&] {
            if (const auto &s = seam())
                s(m_stop);
            result = ColumnTotals::compute(rows, cols, records, groups, &m_stop);
        });
    } catch (const LayoutStop::Abandoned &) {
        return; // superseded: the next layout's reset schedules the newest
    }
    if (m_stop.isRequested())
        return;
    m_result = std::move(result);
    m_valid = true;
    emit changed();
    if (m_model->groupLevels() > 0 && m_model->rowCount() > 0)
        emit m_model->dataChanged(m_model->index(0, 0), m_model->index(m_model->rowCount() - 1, 0));
}

QString GridTotals::text(int modelColumn) const {
    const int s = slotOf(modelColumn);
    if (s < 0)
        return {};
    if (!m_valid)
        return QString(Computing);
    if (size_t(s) >= m_result.totals.size())
        return {};
    const db::RowSet &rows = m_model->dataset()->rows();
    return ColumnTotals::text(m_kinds[s].second, m_result.totals[size_t(s)], rows, rows.indexOf(m_kinds[s].first),
                              m_model->format());
}

double GridTotals::number(int modelColumn) const {
    const int s = slotOf(modelColumn);
    if (s < 0 || !m_valid || size_t(s) >= m_result.totals.size())
        return std::numeric_limits<double>::quiet_NaN();
    const db::RowSet &rows = m_model->dataset()->rows();
    return ColumnTotals::number(m_kinds[s].second, m_result.totals[size_t(s)], rows, rows.indexOf(m_kinds[s].first));
}

QString GridTotals::groupText(int node, int modelColumn) const {
    const int s = slotOf(modelColumn);
    if (s < 0)
        return {};
    if (!m_valid)
        return QString(Computing);
    if (node < 0 || qsizetype(node) * m_result.columnCount >= qsizetype(m_result.groups.size()))
        return {};
    const db::RowSet &rows = m_model->dataset()->rows();
    return ColumnTotals::text(m_kinds[s].second, m_result.group(node, s), rows, rows.indexOf(m_kinds[s].first),
                              m_model->format());
}

double GridTotals::groupNumber(int node, int modelColumn) const {
    const int s = slotOf(modelColumn);
    if (s < 0 || !m_valid || node < 0 || qsizetype(node) * m_result.columnCount >= qsizetype(m_result.groups.size()))
        return std::numeric_limits<double>::quiet_NaN();
    const db::RowSet &rows = m_model->dataset()->rows();
    return ColumnTotals::number(m_kinds[s].second, m_result.group(node, s), rows, rows.indexOf(m_kinds[s].first));
}

qsizetype GridTotals::extremeRow(int node, int modelColumn) const {
    const int s = slotOf(modelColumn);
    if (s < 0 || !m_valid)
        return -1;
    const ColumnTotals::Kind k = m_kinds[s].second;
    if (k != ColumnTotals::Kind::Min && k != ColumnTotals::Kind::Max)
        return -1;
    const ColumnTotals::Value *v = nullptr;
    if (node < 0) {
        if (size_t(s) < m_result.totals.size())
            v = &m_result.totals[size_t(s)];
    } else if (qsizetype(node) * m_result.columnCount < qsizetype(m_result.groups.size())) {
        v = &m_result.group(node, s);
    }
    if (!v)
        return -1;
    return k == ColumnTotals::Kind::Min ? v->minRow : v->maxRow;
}

QString GridTotals::groupNote(int node) const {
    QString note;
    for (int c = 0; c < m_model->columns().size(); ++c) {
        const int s = slotOf(c);
        if (s < 0)
            continue;
        note += QStringLiteral("   ") + ColumnTotals::kindName(m_kinds[s].second) + QLatin1Char(' ')
                + m_model->columnCaption(c) + QStringLiteral(": ") + groupText(node, c);
    }
    return note;
}

} // namespace grid
