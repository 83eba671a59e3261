#include "GridFind.h"

#include "FindBar.h"
#include "GridModel.h"
#include "GridView.h"

#include "db/AppError.h"

#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>

namespace grid {

GridFind::GridFind(const GridParts &parts, FindBar *bar, QObject *parent)
    : QObject(parent), m_parts(parts), m_bar(bar), m_finder(new GridFinder(parts.model, this)),
      m_open(new QAction(QStringLiteral("Find…"), parts.grid)), m_next(new QAction(QStringLiteral("Find next"), parts.grid)),
      m_previous(new QAction(QStringLiteral("Find previous"), parts.grid)) {
    m_open->setObjectName(QStringLiteral("findAction"));
    m_open->setShortcut(QKeySequence::Find);
    m_next->setShortcut(QKeySequence::FindNext);
    m_previous->setShortcut(QKeySequence::FindPrevious);
    for (QAction *a : {m_open, m_next, m_previous}) {
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        parts.grid->addAction(a);
    }
    connect(m_open, &QAction::triggered, this, &GridFind::open);
    connect(m_next, &QAction::triggered, this, [this] { db::guard([this] { move(true); }); });
    connect(m_previous, &QAction::triggered, this, [this] { db::guard([this] { move(false); }); });
    connect(bar, &FindBar::queryChanged, this, [this] { db::guard([this] { queryChanged(); }); });
    connect(bar, &FindBar::moveRequested, this, [this](bool forward) { db::guard([&] { move(forward); }); });
    connect(bar, &FindBar::closeRequested, this, &GridFind::close);
    connect(m_finder, &GridFinder::counted, this, &GridFind::counted);
    // "n of m" follows the current cell, wherever it is moved.
    connect(parts.view->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        if (m_bar->isVisible() && m_finder->isCounted())
            showCount();
    });
}

void GridFind::open() {
    m_bar->open();
    if (!m_bar->text().isEmpty())
        db::guard([this] { queryChanged(); });
}

void GridFind::close() {
    m_pendingMove = 0;
    m_bar->hide();
    m_parts.view->setFocus(Qt::OtherFocusReason);
}

GridFinder::Query GridFind::currentQuery() const {
    GridFinder::Query q;
    q.text = m_bar->text();
    q.wholeCell = m_bar->wholeCell();
    const QHeaderView *h = m_parts.view->horizontalHeader();
    const int current = m_parts.view->currentIndex().isValid() ? m_parts.view->currentIndex().column() : -1;
    for (int v = 0; v < h->count(); ++v) {
        const int logical = h->logicalIndex(v);
        if (logical < 0 || h->isSectionHidden(logical))
            continue;
        if (!m_bar->thisColumnOnly() || logical == current)
            q.columns.push_back(logical);
    }
    if (m_bar->thisColumnOnly() && q.columns.isEmpty() && h->count() > 0)
        q.columns.push_back(h->logicalIndex(0)); // no current cell yet: the first column
    return q;
}

GridFinder::Match GridFind::currentMatch() const {
    const QModelIndex idx = m_parts.view->currentIndex();
    if (!idx.isValid())
        return {};
    GridModel *model = m_parts.model;
    const qsizetype row = model->datasetRow(idx.row());
    if (row >= 0) {
        const qsizetype position = model->recordPosition(row) - 1;
        return position < 0 ? GridFinder::Match{} : GridFinder::Match{position, idx.column()};
    }
    const int node = model->groupNodeAt(idx.row());
    if (node < 0)
        return {};
    return GridFinder::Match{model->groupRange(node).begin, -1}; // before the group's first record
}

void GridFind::queryChanged() {
    m_fromCurrent = true;
    const GridFinder::Query q = currentQuery();
    if (q.text.isEmpty()) {
        m_pendingMove = 0;
        m_bar->showCount(QString());
    } else {
        m_bar->showCount(QStringLiteral("Counting…"));
    }
    m_finder->setQuery(q);
}

void GridFind::move(bool forward) {
    if (!m_bar->isVisible()) {
        open();
        if (m_bar->text().isEmpty())
            return;
    }
    if (m_finder->query() != currentQuery() || !m_finder->isCounted()) {
        m_pendingMove = forward ? 1 : -1;
        if (m_finder->query() != currentQuery())
            queryChanged();
        return;
    }
    m_pendingMove = 0;
    GridFinder::Match from = currentMatch();
    if (m_fromCurrent && forward && from.isValid() && m_finder->rankOf(from) > 0) {
        // The first Enter after typing stays on the current cell when that cell matches.
        m_fromCurrent = false;
        showCount();
        return;
    }
    m_fromCurrent = false;
    const GridFinder::Match m = m_finder->next(from, forward);
    if (!m.isValid()) {
        showCount();
        return;
    }
    GridModel *model = m_parts.model;
    const qsizetype row = model->recordAtPosition(m.position);
    model->expandPathTo(row);
    const int viewRow = model->viewRowOfDatasetRow(row);
    if (viewRow < 0 || viewRow >= model->rowCount())
        return;
    const QModelIndex idx = model->index(viewRow, m.column);
    m_parts.view->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_parts.view->scrollTo(idx);
    showCount();
}

void GridFind::counted() {
    if (m_finder->query() != currentQuery())
        return; // an older query's count; the newer one follows
    showCount();
    if (m_pendingMove != 0)
        move(m_pendingMove > 0);
}

void GridFind::showCount() {
    if (m_bar->text().isEmpty()) {
        m_bar->showCount(QString());
        return;
    }
    const qsizetype total = m_finder->matchCount();
    if (total == 0) {
        m_bar->showCount(QStringLiteral("No matches"));
        return;
    }
    const qsizetype rank = m_finder->rankOf(currentMatch());
    // Plain digits, as the grid shows every number (no group separators).
    m_bar->showCount(rank > 0 ? QStringLiteral("%1 of %2").arg(rank).arg(total)
                              : QStringLiteral("%1 matches").arg(total));
}

} // namespace grid
