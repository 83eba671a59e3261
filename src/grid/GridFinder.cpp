#include "GridFinder.h"

#include "GridModel.h"

#include "db/Activity.h"
#include "db/AppError.h"
#include "db/Dataset.h"

#include <QScopedValueRollback>

#include <algorithm>

namespace grid {

using cells::CellMatcher;
using cells::LayoutStop;

namespace {
std::function<void(const LayoutStop &)> &countSeam() {
    static std::function<void(const LayoutStop &)> seam;
    return seam;
}
} // namespace

void GridFinder::setCountSeam(std::function<void(const LayoutStop &)> seam) { countSeam() = std::move(seam); }

GridFinder::GridFinder(GridModel *model, QObject *parent) : QObject(parent), m_model(model) {
    // Rows laid out again, or a layout asked for while this count waits: what it counts is stale.
    auto stale = [this] {
        m_counted = false;
        if (m_counting)
            m_stop.request();
        if (m_query.text.isEmpty() || m_deferred)
            return;
        // Queued: a reset comes in the middle of the model's own work.
        m_deferred = true;
        QMetaObject::invokeMethod(this, [this] {
            m_deferred = false;
            db::guard([this] { recount(); });
        }, Qt::QueuedConnection);
    };
    connect(model, &QAbstractItemModel::modelReset, this, stale);
    // A row inserted or deleted changes the records; rows of a layout told to the views in
    // steps do not.
    auto recordsChanged = [this, stale] {
        if (m_model->recordCount() != m_records)
            stale();
    };
    connect(model, &QAbstractItemModel::rowsInserted, this, recordsChanged);
    connect(model, &QAbstractItemModel::rowsRemoved, this, recordsChanged);
    connect(model, &GridModel::layoutDeferred, this, [this] {
        // The model lays out again once this wait ends; counting on is wasted (the reset recounts).
        m_counted = false;
        if (m_counting)
            m_stop.request();
    });
}

void GridFinder::setQuery(const Query &query) {
    if (query == m_query && (m_counted || m_counting))
        return;
    m_query = query;
    recount();
}

void GridFinder::recount() {
    m_counted = false;
    if (m_counting) {
        // A newer query: the running count stops and this one is counted when it has gone.
        m_again = true;
        m_stop.request();
        return;
    }
    if (db::Activity::instance().isWaiting()) {
        // Inside another wait no loop may run: count once it ends.
        if (!m_afterWait) {
            m_afterWait = true;
            connect(&db::Activity::instance(), &db::Activity::waitEnded, this, [this] {
                m_afterWait = false;
                db::guard([this] { recount(); });
            }, static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
        }
        return;
    }
    const QScopedValueRollback busy(m_counting, true);
    bool done = false;
    do {
        m_again = false;
        m_stop.reset();
        const Query query = m_query;
        Counts counts;
        const qsizetype records = m_model->dataset() ? m_model->recordCount() : 0;
        try {
            db::Activity::runOverRows(records, db::Activity::Kind::Layout, [&] {
                if (const auto &seam = countSeam(); seam && records >= db::Activity::BesideFromRows)
                    seam(m_stop);
                counts = count(query, &m_stop);
            });
        } catch (const LayoutStop::Abandoned &) {
            continue; // superseded (m_again), or the rows are being laid out again
        }
        if (m_again)
            continue;
        m_matcher = std::move(counts.matcher);
        m_blocks = std::move(counts.blocks);
        m_total = counts.total;
        m_records = records;
        m_counted = true;
        done = true;
    } while (m_again);
    if (done)
        emit counted();
}

GridFinder::Counts GridFinder::count(const Query &query, const LayoutStop *stop) const {
    Counts c;
    const db::Dataset *dataset = m_model->dataset();
    if (!dataset || query.text.isEmpty() || query.columns.isEmpty())
        return c;
    std::vector<int> fieldCols;
    for (int column : query.columns)
        fieldCols.push_back(m_model->fieldColumn(column));
    const db::RowSet &rows = dataset->rows();
    auto matcher = std::make_shared<CellMatcher>(rows, m_model->format(), fieldCols, query.text, query.wholeCell, stop);
    const qsizetype n = m_model->recordCount();
    c.blocks.assign(size_t((n + BlockRows - 1) / BlockRows), 0);
    const int width = matcher->columnCount();
    for (qsizetype p = 0; p < n; ++p) {
        LayoutStop::checkEvery(stop, p);
        const qsizetype row = m_model->recordAtPosition(p);
        quint32 hits = 0;
        for (int w = 0; w < width; ++w)
            hits += matcher->matches(row, w) ? 1 : 0;
        c.blocks[size_t(p / BlockRows)] += hits;
        c.total += hits;
    }
    c.matcher = std::move(matcher);
    return c;
}

int GridFinder::columnSlot(int modelColumn) const { return int(m_query.columns.indexOf(modelColumn)); }

GridFinder::Match GridFinder::next(Match from, bool forward) const {
    const qsizetype n = m_model->recordCount();
    const qsizetype width = m_query.columns.size();
    if (!m_counted || m_total == 0 || !m_matcher || width == 0 || qsizetype(m_blocks.size()) != (n + BlockRows - 1) / BlockRows)
        return {};
    const qsizetype cells = n * width;
    // Cells numbered row by row; `at` is the cell to start after (forward) or before (back).
    qsizetype at;
    if (!from.isValid()) {
        at = forward ? -1 : cells;
    } else {
        const int slot = columnSlot(from.column);
        at = from.position * width + (slot < 0 ? (forward ? -1 : 0) : slot);
    }
    const qsizetype blockCells = BlockRows * width;
    auto cellMatches = [&](qsizetype cell) {
        return m_matcher->matches(m_model->recordAtPosition(cell / width), int(cell % width));
    };
    auto found = [&](qsizetype cell) { return Match{cell / width, m_query.columns[int(cell % width)]}; };
    // The first match in [begin, end), or the last going back; empty blocks are skipped whole.
    auto search = [&](qsizetype begin, qsizetype end) -> Match {
        if (forward) {
            for (qsizetype cell = std::max<qsizetype>(begin, 0); cell < end;) {
                const qsizetype block = cell / blockCells;
                if (m_blocks[size_t(block)] == 0) {
                    cell = (block + 1) * blockCells;
                    continue;
                }
                if (cellMatches(cell))
                    return found(cell);
                ++cell;
            }
        } else {
            for (qsizetype cell = std::min(end, cells) - 1; cell >= begin;) {
                const qsizetype block = cell / blockCells;
                if (m_blocks[size_t(block)] == 0) {
                    cell = block * blockCells - 1;
                    continue;
                }
                if (cellMatches(cell))
                    return found(cell);
                --cell;
            }
        }
        return {};
    };
    at = std::clamp<qsizetype>(at, -1, cells);
    if (forward) {
        const Match m = search(at + 1, cells);
        return m.isValid() ? m : search(0, at + 1);
    }
    const Match m = search(0, at);
    return m.isValid() ? m : search(std::max<qsizetype>(at, 0), cells);
}

qsizetype GridFinder::rankOf(Match m) const {
    const int slot = columnSlot(m.column);
    if (!m_counted || !m_matcher || !m.isValid() || slot < 0 || m.position >= m_model->recordCount())
        return 0;
    const qsizetype row = m_model->recordAtPosition(m.position);
    if (!m_matcher->matches(row, slot))
        return 0;
    const qsizetype block = m.position / BlockRows;
    qsizetype rank = 0;
    for (qsizetype b = 0; b < block; ++b)
        rank += m_blocks[size_t(b)];
    const int width = m_matcher->columnCount();
    for (qsizetype p = block * BlockRows; p <= m.position; ++p) {
        const qsizetype r = m_model->recordAtPosition(p);
        const int last = p == m.position ? slot : width - 1;
        for (int w = 0; w <= last; ++w)
            rank += m_matcher->matches(r, w) ? 1 : 0;
    }
    return rank;
}

} // namespace grid
