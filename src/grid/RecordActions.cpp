#include "RecordActions.h"

#include "DatasetLink.h"
#include "FilterHeader.h"
#include "GridModel.h"
#include "GridView.h"
#include "RecordNavigator.h"

#include "db/AppError.h"
#include "db/Dataset.h"
#include "db/Query.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <vector>

namespace grid {

RecordActions::RecordActions(const GridParts &parts, DatasetLink &link, QObject *parent)
    : QObject(parent), m_parts(parts), m_link(link) {}

bool RecordActions::canModify() const {
    const db::Dataset *ds = m_link.dataset();
    return ds && ds->isOpen() && !ds->isReadOnly();
}

bool RecordActions::canInsert() const { return canModify() && m_options.inserting; }

bool RecordActions::canDelete() const {
    return canModify() && m_options.deleting && m_link.dataset()->rowCount() > 0 &&
           (m_link.focusedDatasetRow() >= 0 || !m_parts.view->selectionModel()->selectedRows().isEmpty());
}

bool RecordActions::canEditCell() const {
    const QModelIndex cur = m_parts.view->currentIndex();
    return canModify() && (m_options.editing || m_options.inserting) && cur.isValid() &&
           (m_parts.model->flags(cur) & Qt::ItemIsEditable);
}

void RecordActions::updateNavigator() {
    GridModel *model = m_parts.model;
    GridView *view = m_parts.view;
    db::Dataset *dataset = m_link.dataset();
    const int rows = model->rowCount();
    const int cur = view->currentIndex().isValid() ? view->currentIndex().row() : -1;
    const bool open = dataset && dataset->isOpen();
    const bool inserting = open && dataset->state() == db::Dataset::State::Insert;
    const qsizetype bookmark = m_link.bookmark();
    auto set = [&](RecordNavigator::Button b, bool on) { m_parts.navigator->button(b)->setEnabled(on); };
    set(RecordNavigator::First, cur > 0);
    set(RecordNavigator::PriorPage, cur > 0);
    set(RecordNavigator::Prior, cur > 0);
    set(RecordNavigator::Next, rows > 0 && cur < rows - 1);
    set(RecordNavigator::NextPage, rows > 0 && cur < rows - 1);
    set(RecordNavigator::Last, rows > 0 && cur < rows - 1);
    set(RecordNavigator::Insert, canInsert());
    set(RecordNavigator::Delete, canDelete());
    set(RecordNavigator::Edit, m_options.editing && canEditCell() && !view->isEditing());
    set(RecordNavigator::Post, inserting && canModify());
    set(RecordNavigator::Cancel, inserting && canModify());
    set(RecordNavigator::Refresh, open && qobject_cast<db::Query *>(dataset) != nullptr);
    set(RecordNavigator::SaveBookmark, m_link.focusedDatasetRow() >= 0);
    set(RecordNavigator::GotoBookmark, open && bookmark >= 0 && bookmark < dataset->rowCount());
    set(RecordNavigator::Filter, model->columnCount() > 0);
    const qsizetype position = open ? model->recordPosition(dataset->currentRow()) : 0;
    m_parts.navigator->setInfo(position, model->recordCount());
}

void RecordActions::moveToViewRow(int row) {
    GridModel *model = m_parts.model;
    const int rows = model->rowCount();
    if (rows == 0)
        return;
    row = std::clamp(row, 0, rows - 1);
    const QModelIndex idx = model->index(row, std::clamp(m_link.currentColumn(), 0, model->columnCount() - 1));
    m_parts.view->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_parts.view->scrollTo(idx);
}

void RecordActions::navigate(int button) {
    GridView *view = m_parts.view;
    db::Dataset *dataset = m_link.dataset();
    const int cur = view->currentIndex().isValid() ? view->currentIndex().row() : -1;
    switch (RecordNavigator::Button(button)) {
    case RecordNavigator::First: moveToViewRow(0); break;
    case RecordNavigator::PriorPage: moveToViewRow(cur - view->pageRows()); break;
    case RecordNavigator::Prior: moveToViewRow(cur - 1); break;
    case RecordNavigator::Next: moveToViewRow(cur + 1); break;
    case RecordNavigator::NextPage: moveToViewRow(cur + view->pageRows()); break;
    case RecordNavigator::Last: moveToViewRow(m_parts.model->rowCount() - 1); break;
    case RecordNavigator::Insert:
        if (canInsert())
            insertRow();
        break;
    case RecordNavigator::Delete: deleteSelected(); break;
    case RecordNavigator::Edit:
        if (canEditCell()) {
            view->setFocus();
            view->edit(view->currentIndex());
        }
        break;
    case RecordNavigator::Post:
        if (dataset && dataset->state() == db::Dataset::State::Insert) {
            view->finishEditing(true);
            dataset->post();
        }
        break;
    case RecordNavigator::Cancel: cancelInsert(); break;
    case RecordNavigator::Refresh:
        if (auto *query = qobject_cast<db::Query *>(dataset)) {
            view->finishEditing(true);
            query->refresh();
        }
        break;
    case RecordNavigator::SaveBookmark: m_link.setBookmark(m_link.focusedDatasetRow()); break;
    case RecordNavigator::GotoBookmark: {
        const qsizetype bookmark = m_link.bookmark();
        if (dataset && bookmark >= 0 && bookmark < dataset->rowCount()) {
            m_parts.model->expandPathTo(bookmark);
            if (m_parts.model->viewRowOfDatasetRow(bookmark) >= 0) {
                dataset->setCurrentRow(bookmark);
                m_link.syncViewToDataset();
            }
        }
        break;
    }
    case RecordNavigator::Filter: {
        const QModelIndex c = view->currentIndex();
        m_parts.header->focusEditor(c.isValid() ? c.column() : -1);
        break;
    }
    case RecordNavigator::ButtonCount: break;
    }
    updateNavigator();
}

void RecordActions::insertRow() {
    GridView *view = m_parts.view;
    db::guard([&] {
        view->finishEditing(true);
        m_link.dataset()->append();
        // open the first cell that can be typed into
        const QModelIndex cur = view->currentIndex();
        if (!cur.isValid())
            return;
        QHeaderView *h = view->horizontalHeader();
        for (int v = 0; v < h->count(); ++v) {
            const int logical = h->logicalIndex(v);
            const QModelIndex idx = m_parts.model->index(cur.row(), logical);
            if (!h->isSectionHidden(logical) && (m_parts.model->flags(idx) & Qt::ItemIsEditable)) {
                view->setFocus();
                view->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                view->edit(idx);
                break;
            }
        }
    });
    updateNavigator();
}

void RecordActions::cancelInsert() {
    db::Dataset *dataset = m_link.dataset();
    if (!dataset || dataset->state() != db::Dataset::State::Insert)
        return;
    m_parts.view->finishEditing(false);
    db::guard([&] { dataset->cancel(); });
}

void RecordActions::deleteSelected() {
    db::guard([&] {
        if (!canDelete())
            return;
        m_parts.view->finishEditing(true);
        std::vector<qsizetype> rows;
        for (const QModelIndex &i : m_parts.view->selectionModel()->selectedRows()) {
            const qsizetype r = m_parts.model->datasetRow(i.row());
            if (r >= 0)
                rows.push_back(r);
        }
        if (rows.empty()) {
            const qsizetype r = m_link.focusedDatasetRow();
            if (r < 0)
                return;
            rows.push_back(r);
        }
        if (m_options.deletingConfirmation) {
            QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"),
                            rows.size() > 1 ? QStringLiteral("Delete all selected records?") : QStringLiteral("Delete record?"),
                            QMessageBox::Ok | QMessageBox::Cancel, m_parts.grid->window());
            box.setObjectName(QStringLiteral("deleteConfirmation"));
            box.setDefaultButton(QMessageBox::Ok);
            if (box.exec() != QMessageBox::Ok)
                return;
        }
        const DatasetLink::RebuildHold oneLayoutAtTheEnd(m_link);
        if (db::Dataset *dataset = m_link.dataset())
            dataset->deleteRows(rows); // a failure stops there and leaves that row listed
    });
    updateNavigator();
}

} // namespace grid
