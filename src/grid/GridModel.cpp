#include "GridModel.h"

#include "db/AppError.h"
#include "db/Activity.h"
#include "db/Dataset.h"

#include <QEventLoop>
#include <QScopedValueRollback>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace grid {

using cells::ColumnFilter;
using cells::LayoutStop;
using cells::describeFilters;
using cells::firstLine;

using db::FieldType;

GridModel::GridModel(QObject *parent) : QAbstractTableModel(parent) {}

void GridModel::setDataset(db::Dataset *dataset) {
    m_dataset = dataset;
    setColumns(m_columns);
}

void GridModel::setColumns(const QList<GridColumn> &columns) {
    beginResetModel();
    m_columns = columns;
    m_fieldCols.assign(size_t(columns.size()), -1);
    if (m_dataset)
        for (int i = 0; i < columns.size(); ++i)
            m_fieldCols[size_t(i)] = m_dataset->rows().indexOf(columns[i].fieldName);
    endResetModel();
    rebuild();
}

int GridModel::fieldColumn(int modelColumn) const {
    if (modelColumn < 0 || size_t(modelColumn) >= m_fieldCols.size())
        return -1;
    return m_fieldCols[size_t(modelColumn)];
}

int GridModel::modelColumnOf(const QString &fieldName) const {
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].fieldName.compare(fieldName, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

FieldType GridModel::columnType(int modelColumn) const {
    const int c = fieldColumn(modelColumn);
    return c < 0 ? FieldType::WideString : m_dataset->rows().field(c).type;
}

QString GridModel::columnCaption(int modelColumn) const {
    const GridColumn &c = m_columns[modelColumn];
    return c.caption.isEmpty() ? c.fieldName : c.caption;
}

void GridModel::setFilterText(const QString &fieldName, const QString &text) {
    const QString key = fieldName.toLower();
    if (text.isEmpty()) {
        if (!m_filterTexts.remove(key))
            return;
    } else {
        auto it = m_filterTexts.find(key);
        if (it != m_filterTexts.end() && *it == text)
            return;
        m_filterTexts.insert(key, text);
    }
    relayout();
}

QString GridModel::filterText(const QString &fieldName) const { return m_filterTexts.value(fieldName.toLower()); }

void GridModel::clearFilter() {
    if (m_filterTexts.isEmpty())
        return;
    m_filterTexts.clear();
    relayout();
}

QString GridModel::filterDescription() const {
    std::vector<ColumnFilter> filters;
    for (int i = 0; i < m_columns.size(); ++i) {
        const QString t = m_shownFilterTexts.value(m_columns[i].fieldName.toLower());
        if (!t.isEmpty())
            filters.emplace_back(columnCaption(i), fieldColumn(i), columnType(i), t, m_format);
    }
    return describeFilters(filters);
}

void GridModel::setGroupColumns(const QStringList &fieldNames) {
    if (fieldNames == m_groupFields)
        return;
    m_groupFields = fieldNames;
    m_expandedKeys.clear(); // a new grouping starts collapsed
    m_allExpanded = false;
    relayout();
}

void GridModel::resolveColumns() {
    for (int i = 0; i < m_columns.size(); ++i)
        m_fieldCols[size_t(i)] = m_dataset ? m_dataset->rows().indexOf(m_columns[i].fieldName) : -1;
    m_groupCols.clear();
    if (m_dataset)
        for (const QString &f : m_groupFields) {
            const int c = m_dataset->rows().indexOf(f);
            if (c >= 0)
                m_groupCols.push_back(c);
        }
}

GridModel::LayoutInput GridModel::layoutInput() const {
    LayoutInput in;
    for (int i = 0; i < m_columns.size(); ++i) {
        const QString t = m_filterTexts.value(m_columns[i].fieldName.toLower());
        if (t.isEmpty())
            continue;
        if (fieldColumn(i) < 0) {
            in.missingFilterColumn = true;
            break;
        }
        in.filters.emplace_back(columnCaption(i), fieldColumn(i), columnType(i), t, m_format);
    }
    in.groupCols = m_groupCols;
    if (m_dataset && m_dataset->state() == db::Dataset::State::Insert)
        in.pendingInsert = m_dataset->currentRow();
    in.filterTexts = m_filterTexts;
    return in;
}

GridModel::Layout GridModel::computeLayout(const db::RowSet &rows, const LayoutInput &in) {
    Layout layout;
    filterRows(rows, in, layout);
    groupRows(rows, in, layout);
    positionRows(rows.rowCount(), !in.groupCols.empty(), in.stop, layout);
    layout.filterTexts = in.filterTexts;
    return layout;
}

void GridModel::rebuild() {
    resolveColumns();
    Layout layout;
    if (m_dataset && m_dataset->isOpen())
        layout = computeLayout(m_dataset->rows(), layoutInput());
    else
        layout.filterTexts = m_filterTexts; // no rows, but the filter is what was asked for
    install(std::move(layout));
}

namespace {
std::function<void(const LayoutStop &)> &layoutSeam() {
    static std::function<void(const LayoutStop &)> seam;
    return seam;
}
} // namespace

void GridModel::setLayoutSeam(std::function<void(const LayoutStop &)> seam) { layoutSeam() = std::move(seam); }

void GridModel::relayout() {
    if (m_relayingOut) {
        // Newer settings: the running layout is stopped and these laid out when it has gone.
        m_relayoutAgain = true;
        m_stop.request();
        return;
    }
    if (!m_dataset || !m_dataset->isOpen() || m_dataset->rows().rowCount() < db::Activity::BesideFromRows
        || m_dataset->state() != db::Dataset::State::Browse) {
        rebuild();
        return;
    }
    // Unlike other work over the rows it does not run here inside another wait (a search's):
    // it would hold that wait's window still for as long as it takes.
    if (db::Activity::instance().isWaiting()) {
        deferRelayout();
        return;
    }
    m_relayoutDeferred = false;
    const QScopedValueRollback busy(m_relayingOut, true);
    // Input is refused meanwhile except in the controls that change the settings: whatever they
    // change only sets m_relayoutAgain above, so the rows stay as they are and the previous
    // layout, still shown, reads the same rows.
    const db::Activity::Scope activity(db::Activity::Kind::Layout);
    do {
        m_relayoutAgain = false;
        m_stop.reset();
        resolveColumns();
        LayoutInput in = layoutInput();
        in.stop = &m_stop;
        Layout layout;
        const db::RowSet &rows = m_dataset->rows();
        try {
            db::Activity::waitFor([&] {
                if (const auto &seam = layoutSeam())
                    seam(m_stop);
                layout = computeLayout(rows, in);
            });
        } catch (const LayoutStop::Abandoned &) {
            continue; // superseded: m_relayoutAgain is set
        }
        if (m_relayoutAgain)
            continue; // superseded as it came in: nobody is to see it
        install(std::move(layout));
    } while (m_relayoutAgain);
}

void GridModel::deferRelayout() {
    if (m_relayoutDeferred)
        return;
    m_relayoutDeferred = true;
    emit layoutDeferred();
    // Queued: the wait that refused it is still unwinding when it says it has ended. Refused
    // again (another wait came first), it waits for that one's end in turn.
    connect(&db::Activity::instance(), &db::Activity::waitEnded, this, [this] {
        if (!m_relayoutDeferred)
            return; // laid out meanwhile
        m_relayoutDeferred = false;
        db::guard([this] { relayout(); });
    }, static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
}

void GridModel::install(Layout layout) {
    m_relayoutDeferred = false; // what a deferred layout would have made is made
    beginResetModel();
    m_shownFilterTexts.swap(layout.filterTexts);
    m_index.swap(layout.index);
    m_identityCount = layout.identityCount;
    m_nodes.swap(layout.nodes);
    m_rootCount = layout.rootCount;
    m_positions.swap(layout.positions);
    if (m_allExpanded) {
        for (Node &n : m_nodes)
            n.expanded = true;
    } else if (!m_expandedKeys.isEmpty()) {
        for (size_t i = 0; i < m_nodes.size(); ++i)
            if (m_expandedKeys.contains(groupKey(int(i))))
                m_nodes[i].expanded = true;
    }
    layoutSegments();
    endReset();
}

void GridModel::endReset() {
    // A view's row header keeps an entry per row. Rows past the most it has held make it grow
    // that list, copying and touching every entry: at millions of rows one pause of a tenth of
    // a second and more, and one more at each doubling. Past that mark the rows reach the views
    // a step per turn of the event loop, so the window paints the first screen at once.
    const qsizetype first = std::min(m_rowCount, std::max(m_viewPeak, m_announceStep));
    m_heldBack = m_rowCount - first;
    endResetModel();
    m_viewPeak = std::max(m_viewPeak, first);
    if (m_heldBack == 0)
        return;
    announceHeldBack();
    emit rowsSettled();
}

void GridModel::announceHeldBack() {
    // Inside another wait no loop may run: then the rest in one go.
    const bool nested = db::Activity::instance().isWaiting();
    auto step = [&] {
        if (m_heldBack == 0)
            return;
        const qsizetype from = m_rowCount - m_heldBack;
        const qsizetype n = nested ? m_heldBack : std::min(m_heldBack, m_announceStep);
        beginInsertRows({}, int(from), int(from + n - 1));
        m_heldBack -= n;
        endInsertRows();
        m_viewPeak = std::max(m_viewPeak, m_rowCount - m_heldBack);
    };
    if (nested) {
        step();
        return;
    }
    // Input is refused meanwhile, as during a search: nothing reads a half-told grid. Only the
    // controls that change the layout keep their input; a change there makes these rows stale,
    // so the telling stops and the next layout's reset starts over.
    const db::Activity::Scope scope(db::Activity::Kind::Layout);
    QEventLoop loop;
    QTimer turn;
    QObject::connect(&turn, &QTimer::timeout, &loop, [&] {
        if (!m_relayoutAgain)
            step();
        if (m_heldBack == 0 || m_relayoutAgain)
            loop.quit();
    });
    turn.start(0);
    const db::Activity::Wait waiting;
    loop.exec();
}

void GridModel::filterRows(const db::RowSet &rows, const LayoutInput &in, Layout &out) {
    std::vector<qsizetype> &index = out.index;
    index.clear();
    out.identityCount = -1;
    bool all = !in.missingFilterColumn; // index not filled yet: the first filter scans the rows themselves
    for (const ColumnFilter &filter : in.filters) {
        if (in.missingFilterColumn || (!all && index.empty()))
            break;
        if (all)
            filter.applyToAll(rows, index, in.stop);
        else
            filter.apply(rows, index, in.stop);
        all = false;
    }
    if (all && in.groupCols.empty()) {
        // Every row in dataset order, a row being inserted included: no vector needed.
        out.identityCount = rows.rowCount();
        return;
    }
    if (all) {
        index.resize(size_t(rows.rowCount()));
        std::iota(index.begin(), index.end(), qsizetype(0));
    }
    const qsizetype pending = in.pendingInsert;
    if (pending >= 0 && !std::binary_search(index.begin(), index.end(), pending))
        index.insert(std::lower_bound(index.begin(), index.end(), pending), pending);
}

namespace {

// Ranks from value ids: ranks follow the value order of the ids' values, equal values share a
// rank, NULL ranks 0 (first). `rank` holds an id per row of `rows` (-1 for NULL) on entry.
template <typename Less>
void ranksFromIds(std::vector<qint32> &rank, const std::vector<qsizetype> &rows, size_t idCount, Less less) {
    std::vector<qint32> order(idCount);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), less);
    std::vector<qint32> rankOfId(idCount);
    for (size_t i = 0; i < order.size(); ++i)
        rankOfId[size_t(order[i])] = qint32(i) + 1;
    for (qsizetype r : rows)
        rank[size_t(r)] = rank[size_t(r)] < 0 ? 0 : rankOfId[size_t(rank[size_t(r)])];
}

// Hashing first keeps the sort to the distinct values.
template <typename Key, typename Hash, typename Get, typename Less>
std::vector<qint32> rankBy(const std::vector<qsizetype> &rows, qsizetype rowCount, const db::RowSet &rs, int col, Get get,
                           Less less, const LayoutStop *stop) {
    std::vector<qint32> rank(size_t(rowCount), 0);
    std::unordered_map<Key, qint32, Hash> ids;
    std::vector<Key> values;
    qsizetype step = 0;
    for (qsizetype r : rows) {
        LayoutStop::checkEvery(stop, ++step);
        if (rs.isNull(r, col)) {
            rank[size_t(r)] = -1;
            continue;
        }
        const Key k = get(r);
        auto [it, inserted] = ids.try_emplace(k, qint32(values.size()));
        if (inserted)
            values.push_back(k);
        rank[size_t(r)] = it->second;
    }
    ranksFromIds(rank, rows, values.size(), [&](qint32 a, qint32 b) { return less(values[size_t(a)], values[size_t(b)]); });
    return rank;
}

struct ViewHash {
    size_t operator()(QStringView v) const noexcept { return qHash(v); }
};

// Text orders ignoring case, then by case so that values differing only in case stay apart.
bool textLess(QStringView a, QStringView b) {
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a.compare(b) < 0;
}

} // namespace

// A rank per dataset row (index = row) such that equal values get equal ranks and ranks follow
// the value order; NULL ranks first. Only the rows in `rows` are ranked.
std::vector<qint32> GridModel::rankColumn(const db::RowSet &rs, int col, const std::vector<qsizetype> &rows,
                                          const LayoutStop *stop) {
    const qsizetype n = rs.rowCount();
    switch (rs.field(col).type) {
    case FieldType::WideString:
    case FieldType::WideMemo:
    case FieldType::Unknown: {
        if (!rs.isEncoded(col))
            return rankBy<QStringView, ViewHash>(rows, n, rs, col, [&](qsizetype r) { return rs.text(r, col); }, textLess,
                                                 stop);
        // The column's dictionary already gives each value an id: sort the distinct values once.
        std::vector<qint32> rank(size_t(n), 0);
        rs.visitIds(col, [&](const auto *ids) {
            for (qsizetype r : rows)
                rank[size_t(r)] = rs.isNull(r, col) ? -1 : qint32(ids[r]);
        });
        ranksFromIds(rank, rows, size_t(rs.distinctCount(col)),
                     [&](qint32 a, qint32 b) { return textLess(rs.distinctText(col, a), rs.distinctText(col, b)); });
        return rank;
    }
    case FieldType::Float:
        return rankBy<quint64, std::hash<quint64>>(
            rows, n, rs, col,
            [&](qsizetype r) {
                double d = rs.real(r, col);
                if (d == 0)
                    d = 0; // -0 groups with 0
                else if (std::isnan(d))
                    d = std::numeric_limits<double>::quiet_NaN(); // every NaN in one group
                quint64 bits;
                std::memcpy(&bits, &d, sizeof bits);
                return bits;
            },
            [](quint64 a, quint64 b) {
                double x, y;
                std::memcpy(&x, &a, sizeof x);
                std::memcpy(&y, &b, sizeof y);
                if (std::isnan(x) || std::isnan(y))
                    return std::isnan(x) && !std::isnan(y); // NaN before every number
                return x < y;
            },
            stop);
    case FieldType::DateTime:
        return rankBy<qint64, std::hash<qint64>>(rows, n, rs, col, [&](qsizetype r) { return rs.dateTimeKey(r, col); },
                                                 std::less<qint64>(), stop);
    default:
        return rankBy<qint64, std::hash<qint64>>(rows, n, rs, col, [&](qsizetype r) { return rs.int64(r, col); },
                                                 std::less<qint64>(), stop);
    }
}

void GridModel::groupRows(const db::RowSet &rows, const LayoutInput &in, Layout &out) {
    std::vector<qsizetype> &index = out.index;
    std::vector<Node> &nodes = out.nodes;
    nodes.clear();
    out.rootCount = 0;
    if (in.groupCols.empty() || index.empty())
        return;
    const int levels = int(in.groupCols.size());
    std::vector<std::vector<qint32>> ranks(static_cast<size_t>(levels));
    for (int l = 0; l < levels; ++l)
        ranks[size_t(l)] = rankColumn(rows, in.groupCols[size_t(l)], index, in.stop);

    // Stable counting sorts from the innermost level out leave the rows ordered by every level,
    // and within a group in dataset order.
    std::vector<qsizetype> sorted(index.size());
    for (int l = levels - 1; l >= 0; --l) {
        LayoutStop::check(in.stop);
        const auto &rank = ranks[size_t(l)];
        qint32 maxRank = 0;
        for (qsizetype r : index)
            maxRank = std::max(maxRank, rank[size_t(r)]);
        std::vector<qsizetype> start(size_t(maxRank) + 2, 0);
        for (qsizetype r : index)
            ++start[size_t(rank[size_t(r)]) + 1];
        std::partial_sum(start.begin(), start.end(), start.begin());
        for (qsizetype r : index)
            sorted[size_t(start[size_t(rank[size_t(r)])]++)] = r;
        index.swap(sorted);
    }

    // Level by level, so that a node's children sit next to each other.
    auto runs = [&](int level, int parent, qsizetype begin, qsizetype end) {
        const auto &rank = ranks[size_t(level)];
        qsizetype b = begin;
        while (b < end) {
            const qint32 key = rank[size_t(index[size_t(b)])];
            qsizetype e = b + 1;
            while (e < end && rank[size_t(index[size_t(e)])] == key)
                ++e;
            nodes.push_back(Node{level, parent, b, e});
            b = e;
        }
    };
    LayoutStop::check(in.stop);
    runs(0, -1, 0, qsizetype(index.size()));
    out.rootCount = int(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].level + 1 >= levels)
            continue;
        const int first = int(nodes.size());
        const Node n = nodes[i];
        runs(n.level + 1, int(i), n.begin, n.end);
        nodes[i].firstChild = first;
        nodes[i].childCount = int(nodes.size()) - first;
    }
}

void GridModel::appendSegments(int node) {
    const Node &n = m_nodes[size_t(node)];
    m_segments.push_back(Segment{m_rowCount, node, n.begin, n.begin});
    ++m_rowCount;
    if (!n.expanded)
        return;
    if (n.childCount == 0) {
        m_segments.push_back(Segment{m_rowCount, -1, n.begin, n.end});
        m_rowCount += n.end - n.begin;
        return;
    }
    for (int c = n.firstChild; c < n.firstChild + n.childCount; ++c)
        appendSegments(c);
}

void GridModel::layoutSegments() {
    m_segments.clear();
    m_rowCount = 0;
    if (m_groupCols.empty()) {
        const qsizetype count = recordCount();
        if (count > 0)
            m_segments.push_back(Segment{0, -1, 0, count});
        m_rowCount = count;
        return;
    }
    for (int i = 0; i < m_rootCount; ++i)
        appendSegments(i);
}

const GridModel::Segment *GridModel::segmentAt(int viewRow) const {
    if (viewRow < 0 || viewRow >= m_rowCount)
        return nullptr;
    auto it = std::upper_bound(m_segments.begin(), m_segments.end(), qsizetype(viewRow),
                               [](qsizetype row, const Segment &s) { return row < s.start; });
    return &*(it - 1);
}

qsizetype GridModel::datasetRow(int viewRow) const {
    const Segment *s = segmentAt(viewRow);
    if (!s || s->node >= 0)
        return -1;
    const qsizetype row = indexAt(s->begin + (viewRow - s->start));
    return row < m_dataset->rows().rowCount() ? row : -1;
}

int GridModel::groupNodeAt(int viewRow) const {
    const Segment *s = segmentAt(viewRow);
    return s ? s->node : -1;
}

qsizetype GridModel::positionInIndex(qsizetype datasetRow) const {
    if (datasetRow < 0)
        return -1;
    if (m_identityCount >= 0)
        return datasetRow < m_identityCount ? datasetRow : -1;
    if (m_groupCols.empty()) {
        auto it = std::lower_bound(m_index.begin(), m_index.end(), datasetRow);
        return (it != m_index.end() && *it == datasetRow) ? qsizetype(it - m_index.begin()) : -1;
    }
    if (size_t(datasetRow) >= m_positions.size())
        return -1;
    return qsizetype(m_positions[size_t(datasetRow)]) - 1;
}

void GridModel::positionRows(qsizetype rowCount, bool grouped, const LayoutStop *stop, Layout &out) {
    // Grouped rows are out of dataset order, so finding a row's place needs this map. Over
    // every row it takes a tenth of a second at ten million: it is made with the layout,
    // beside the window.
    out.positions.clear();
    if (!grouped)
        return; // not grouped: the index is in dataset order and searched instead
    LayoutStop::check(stop);
    out.positions.assign(size_t(rowCount), 0);
    for (size_t i = 0; i < out.index.size(); ++i)
        out.positions[size_t(out.index[i])] = qint32(i + 1);
}

int GridModel::viewRowOfDatasetRow(qsizetype row) const {
    const qsizetype pos = positionInIndex(row);
    if (pos < 0)
        return -1;
    auto it = std::upper_bound(m_segments.begin(), m_segments.end(), pos,
                               [](qsizetype p, const Segment &s) { return p < s.begin; });
    if (it == m_segments.begin())
        return -1;
    const Segment &s = *(it - 1);
    if (s.node >= 0 || pos >= s.end)
        return -1;
    return int(s.start + (pos - s.begin));
}

int GridModel::viewRowOfGroupNode(int node) const {
    for (const Segment &s : m_segments)
        if (s.node == node)
            return int(s.start);
    return -1;
}

const std::vector<qsizetype> &GridModel::orderedRows() const {
    if (m_identityCount >= 0 && qsizetype(m_index.size()) != m_identityCount) {
        m_index.resize(size_t(m_identityCount));
        std::iota(m_index.begin(), m_index.end(), qsizetype(0));
    }
    return m_index;
}

qsizetype GridModel::recordPosition(qsizetype datasetRow) const { return positionInIndex(datasetRow) + 1; }

qsizetype GridModel::recordAtPosition(qsizetype position) const {
    if (position < 0 || position >= recordCount())
        return -1;
    return indexAt(position);
}

std::vector<int> GridModel::groupPathOf(qsizetype datasetRow) const {
    std::vector<int> path;
    const qsizetype pos = positionInIndex(datasetRow);
    if (pos < 0 || m_nodes.empty())
        return path;
    int first = 0, count = m_rootCount;
    while (count > 0) {
        int found = -1;
        auto begin = m_nodes.begin() + first, end = begin + count;
        auto it = std::upper_bound(begin, end, pos, [](qsizetype p, const Node &n) { return p < n.begin; });
        if (it != begin && pos < (it - 1)->end)
            found = int(it - 1 - m_nodes.begin());
        if (found < 0)
            break;
        path.push_back(found);
        first = m_nodes[size_t(found)].firstChild;
        count = m_nodes[size_t(found)].childCount;
    }
    return path;
}

QString GridModel::groupKey(int node) const {
    QString key;
    const db::RowSet &rs = m_dataset->rows();
    for (int n = node; n >= 0; n = m_nodes[size_t(n)].parent) {
        const Node &g = m_nodes[size_t(n)];
        if (size_t(g.level) >= m_groupCols.size())
            return {};
        const qsizetype r = m_index[size_t(g.begin)];
        const int c = m_groupCols[size_t(g.level)];
        key.prepend((rs.isNull(r, c) ? QStringLiteral("\x01") : m_format.text(rs, r, c)) + QChar(0x1F));
    }
    return m_groupFields.join(QChar(0x1E)) + QChar(0x1E) + key;
}

QString GridModel::groupText(int node) const {
    const Node &g = m_nodes[size_t(node)];
    const int col = m_groupCols[size_t(g.level)];
    const db::RowSet &rs = m_dataset->rows();
    const int modelCol = modelColumnOf(rs.field(col).name);
    const QString caption = modelCol >= 0 ? columnCaption(modelCol) : rs.field(col).name;
    const qsizetype r = m_index[size_t(g.begin)];
    QString value = rs.isNull(r, col) ? QString() : m_format.text(rs, r, col);
    if (rs.field(col).type == FieldType::WideMemo)
        value = firstLine(value);
    return caption + QStringLiteral(" : ") + value;
}

GridModel::GroupRange GridModel::groupRange(int node) const {
    const Node &g = m_nodes[size_t(node)];
    return GroupRange{g.begin, g.end, g.parent, g.childCount == 0};
}

qsizetype GridModel::groupRecordCount(int node) const {
    const Node &g = m_nodes[size_t(node)];
    return g.end - g.begin;
}

int GridModel::levelOfViewRow(int viewRow) const {
    const int node = groupNodeAt(viewRow);
    return node >= 0 ? m_nodes[size_t(node)].level : groupLevels();
}

void GridModel::setExpanded(int node, bool expanded) {
    if (node < 0 || size_t(node) >= m_nodes.size() || m_nodes[size_t(node)].expanded == expanded)
        return;
    if (!expanded && m_allExpanded) {
        m_allExpanded = false;
        for (size_t i = 0; i < m_nodes.size(); ++i)
            m_expandedKeys.insert(groupKey(int(i)));
    }
    if (expanded)
        m_expandedKeys.insert(groupKey(node));
    else
        m_expandedKeys.remove(groupKey(node));
    const int row = viewRowOfGroupNode(node);
    if (row < 0) { // inside a collapsed group: nothing on screen changes
        m_nodes[size_t(node)].expanded = expanded;
        return;
    }
    // Rows under the node when it is expanded, counted over its expanded descendants only.
    std::function<qsizetype(int)> under = [&](int n) -> qsizetype {
        const Node &g = m_nodes[size_t(n)];
        if (g.childCount == 0)
            return g.end - g.begin;
        qsizetype total = 0;
        for (int c = g.firstChild; c < g.firstChild + g.childCount; ++c)
            total += 1 + (m_nodes[size_t(c)].expanded ? under(c) : 0);
        return total;
    };
    const qsizetype count = under(node);
    if (count > 0) {
        if (expanded)
            beginInsertRows({}, row + 1, int(row + count));
        else
            beginRemoveRows({}, row + 1, int(row + count));
    }
    m_nodes[size_t(node)].expanded = expanded;
    layoutSegments();
    if (count > 0) {
        if (expanded)
            endInsertRows();
        else
            endRemoveRows();
    }
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void GridModel::expandAll() {
    bool all = true;
    for (const Node &n : m_nodes)
        all = all && n.expanded;
    if (all) {
        m_allExpanded = !m_nodes.empty();
        return;
    }
    beginResetModel();
    m_allExpanded = true;
    for (Node &n : m_nodes)
        n.expanded = true;
    layoutSegments();
    endReset();
}

void GridModel::expandPathTo(qsizetype datasetRow) {
    for (int node : groupPathOf(datasetRow))
        setExpanded(node, true);
}

int GridModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_rowCount - m_heldBack);
}

int GridModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_columns.size()); }

QVariant GridModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_rowCount || index.column() >= m_columns.size())
        return {};
    const Segment *s = segmentAt(index.row());
    if (s->node >= 0) {
        switch (role) {
        case Qt::DisplayRole:
            return index.column() == 0 ? QVariant(groupText(s->node) + (m_groupNote ? m_groupNote(s->node) : QString()))
                                       : QVariant();
        // the row is painted as one caption across the columns: each of its cells reads as it
        case Qt::AccessibleTextRole: return groupText(s->node) + (m_groupNote ? m_groupNote(s->node) : QString());
        case DatasetRowRole: return qsizetype(-1);
        case GroupLevelRole: return m_nodes[size_t(s->node)].level;
        case GroupExpandedRole: return m_nodes[size_t(s->node)].expanded;
        case ShownRowRole: return index.row();
        default: return {};
        }
    }
    const qsizetype row = indexAt(s->begin + (index.row() - s->start));
    // Rows removed behind the model's back (it should never happen) read as nothing, not as
    // whatever lies past the end of the columns.
    if (row >= m_dataset->rows().rowCount())
        return {};
    const int col = fieldColumn(index.column());
    switch (role) {
    case Qt::DisplayRole: {
        if (col < 0)
            return QString();
        const db::RowSet &rs = m_dataset->rows();
        if (rs.field(col).type == FieldType::WideMemo)
            return rs.isNull(row, col) ? QString() : firstLine(rs.text(row, col));
        return m_format.text(rs, row, col);
    }
    case Qt::EditRole: return col < 0 ? QVariant() : m_dataset->rows().value(row, col);
    case Qt::ToolTipRole:
        if (col >= 0 && columnType(index.column()) == FieldType::WideMemo && !m_dataset->rows().isNull(row, col))
            return m_dataset->rows().text(row, col).left(2000).toString();
        return {};
    case Qt::TextAlignmentRole: {
        const FieldType t = columnType(index.column());
        if (db::isNumericType(t))
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (t == FieldType::Boolean)
            return int(Qt::AlignHCenter | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    case DatasetRowRole: return row;
    case GroupLevelRole: return -1;
    case FieldTypeRole: return int(columnType(index.column()));
    case ShownRowRole: return index.row();
    default: return {};
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return {};
    if (role == Qt::DisplayRole)
        return columnCaption(section);
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags GridModel::flags(const QModelIndex &index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    const qsizetype row = datasetRow(index.row());
    // Only a row being inserted can be typed into: the dataset has no editing of stored rows.
    if (row >= 0 && m_dataset && !m_dataset->isReadOnly() && m_dataset->state() == db::Dataset::State::Insert
        && row == m_dataset->currentRow() && (m_inserting || m_editing) && !m_columns[index.column()].readOnly
        && fieldColumn(index.column()) >= 0)
        f |= Qt::ItemIsEditable;
    return f;
}

bool GridModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    const QString name = m_columns[index.column()].fieldName;
    return db::guard([&] { m_dataset->setFieldValue(name, value); });
}

} // namespace grid
