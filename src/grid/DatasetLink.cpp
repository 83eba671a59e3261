/*
 * Keeps the grid's focused row and the dataset's current row in step, in both directions.
 * connectDataset ties the dataset's signals to this link and keeps the connections, so a new
 * dataset or the destructor drops them. Those signals rebuild the model, shift the bookmark, or
 * move the view through syncViewToDataset. The view's currentChanged goes the other way in
 * onViewCurrentChanged and moves the dataset. m_syncing stops each direction from starting the
 * other, and RebuildHold puts rebuilds off until the last hold ends.
 */
#include "DatasetLink.h"

#include "GridModel.h"
#include "GridView.h"
#include "RowIndicator.h"

#include "db/AppError.h"
#include "db/Dataset.h"

#include <QItemSelectionModel>
#include <QScopedValueRollback>

#include <algorithm>

namespace grid {

DatasetLink::DatasetLink(const GridParts &parts, QObject *parent) : QObject(parent), m_parts(parts) {
    connect(m_parts.view->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) { onViewCurrentChanged(current); });
}

DatasetLink::~DatasetLink() { disconnectDataset(); }

// The old connections go before the model changes dataset, so the old dataset's signals cannot
// reach a model bound to the new one.
void DatasetLink::setDataset(db::Dataset *dataset) {
    disconnectDataset();
    m_dataset = dataset;
    m_bookmark = -1;
    m_parts.model->setDataset(dataset);
    connectDataset();
}

void DatasetLink::disconnectDataset() {
    for (const auto &c : m_connections)
        disconnect(c);
    m_connections.clear();
}

// While any hold is alive the rebuild is skipped; the last hold's destructor does it once.
void DatasetLink::rebuild() {
    if (m_rebuildHolds == 0)
        m_parts.model->rebuild();
}

// Holds nest: with two holds alive, the rebuild happens when the second one ends.
DatasetLink::RebuildHold::RebuildHold(DatasetLink &link) : m_link(link) { ++m_link.m_rebuildHolds; }

DatasetLink::RebuildHold::~RebuildHold() {
    if (--m_link.m_rebuildHolds == 0)
        db::guard([&] { m_link.m_parts.model->rebuild(); });
}

void DatasetLink::connectDataset() {
    db::Dataset *ds = m_dataset;
    if (!ds)
        return;
    GridModel *model = m_parts.model;
    auto &c = m_connections;
    // A reset rebuilds the model at once, even while held, since the fields may have changed with
    // the rows.
    c << connect(ds, &db::Dataset::rowsReset, this, [this, model] {
        m_bookmark = -1;
        // the columns may have changed with the rows: bind them again, in the same reset
        model->rebuild();
    });
    // A row inserted at or above the bookmark pushes it down: an insert at 3 moves bookmark 5 to
    // 6, and bookmark 3 to 4.
    c << connect(ds, &db::Dataset::rowInserted, this, [this](qsizetype row) {
        if (m_bookmark >= row)
            ++m_bookmark;
        rebuild();
    });
    // Removing the bookmarked row forgets it; a removal above it moves it up by one.
    c << connect(ds, &db::Dataset::rowRemoved, this, [this](qsizetype row) {
        if (m_bookmark == row)
            m_bookmark = -1;
        else if (m_bookmark > row)
            --m_bookmark;
        rebuild();
    });
    // Only a row with a view row is repainted, across all its columns; a row that is filtered out
    // or inside a collapsed group gives a negative view row.
    c << connect(ds, &db::Dataset::rowChanged, this, [model](qsizetype row) {
        const int vr = model->viewRowOfDatasetRow(row);
        if (vr >= 0)
            emit model->dataChanged(model->index(vr, 0), model->index(vr, model->columnCount() - 1));
    });
    c << connect(ds, &db::Dataset::currentRowChanged, this, [this, model](qsizetype row) {
        // A new row becomes current only after it was announced: show it now, filter or not.
        if (m_dataset->state() == db::Dataset::State::Insert && row >= 0 && model->recordPosition(row) == 0 &&
            m_rebuildHolds == 0) {
            rebuild();
            return;
        }
        // While the view itself is moving the dataset, the echo of that move is ignored.
        if (!m_syncing)
            syncViewToDataset();
    });
    c << connect(ds, &db::Dataset::stateChanged, this, [this] {
        emit navigationChanged();
        m_parts.indicator->viewport()->update();
    });
    // The sender is gone, so the list is cleared without disconnecting, and the model lets go of
    // the dataset.
    c << connect(ds, &QObject::destroyed, this, [this, model] {
        m_connections.clear();
        model->setDataset(nullptr);
        emit navigationChanged();
    });
}

qsizetype DatasetLink::focusedDatasetRow() const {
    const QModelIndex cur = m_parts.view->currentIndex();
    return cur.isValid() ? m_parts.model->datasetRow(cur.row()) : -1;
}

void DatasetLink::syncViewToDataset() {
    // m_syncing stays true until this method returns, whatever path it takes.
    QScopedValueRollback<bool> guardSync(m_syncing, true);
    GridModel *model = m_parts.model;
    GridView *view = m_parts.view;
    int vr = -1;
    if (m_dataset && m_dataset->isOpen() && model->rowCount() > 0) {
        qsizetype r = m_dataset->currentRow();
        if (model->recordPosition(r) == 0) {
            // The dataset's row is filtered out: the first shown record becomes current, so
            // what the window reads from the dataset is always a row the user can see.
            const qsizetype first = model->recordAtPosition(0);
            if (first >= 0 && first != r) {
                m_dataset->setCurrentRow(first);
                r = first;
            }
        }
        vr = model->viewRowOfDatasetRow(r);
        if (vr < 0) // inside collapsed groups: the innermost group row that is shown
            for (int node : model->groupPathOf(r)) {
                const int gr = model->viewRowOfGroupNode(node);
                if (gr < 0)
                    break;
                vr = gr;
            }
        if (vr < 0)
            vr = 0;
    }
    if (vr >= 0) {
        // A remembered column past the end is clamped: column 7 with 5 columns gives 4.
        const int col = std::clamp(m_currentColumn, 0, std::max(0, model->columnCount() - 1));
        const QModelIndex idx = model->index(vr, col);
        // The selection is only reset when the index or the row's selection differs, sparing the
        // extra signals.
        if (view->currentIndex() != idx || !view->selectionModel()->isRowSelected(vr, {}))
            view->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        view->scrollTo(idx);
    }
    emit navigationChanged();
    m_parts.indicator->viewport()->update();
    emit focusedRowChanged(focusedDatasetRow());
}

// During a sync only the navigator and the indicator are updated. Otherwise the column is
// remembered and, when the new row's dataset row differs from the current one, the dataset is
// moved with m_syncing set, so its currentRowChanged does not sync back halfway.
void DatasetLink::onViewCurrentChanged(const QModelIndex &current) {
    m_parts.indicator->viewport()->update();
    if (m_syncing) {
        emit navigationChanged();
        return;
    }
    if (current.isValid())
        m_currentColumn = current.column();
    GridModel *model = m_parts.model;
    const qsizetype r = current.isValid() ? model->datasetRow(current.row()) : -1;
    if (r >= 0 && m_dataset && m_dataset->isOpen() && r != m_dataset->currentRow()) {
        bool ok;
        {
            QScopedValueRollback<bool> guardSync(m_syncing, true);
            // Leaving a row being inserted stores it (or drops it when nothing was typed).
            ok = db::guard([&] {
                if (m_dataset->state() == db::Dataset::State::Insert)
                    m_dataset->checkBrowseMode();
                m_dataset->setCurrentRow(r);
            });
        }
        // If the move failed, or the dataset settled on another row, the view is put back on the
        // dataset's row.
        if (!ok || model->datasetRow(m_parts.view->currentIndex().row()) != m_dataset->currentRow())
            syncViewToDataset();
    }
    emit navigationChanged();
    emit focusedRowChanged(focusedDatasetRow());
}

} // namespace grid
