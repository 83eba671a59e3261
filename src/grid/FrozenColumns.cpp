#include "FrozenColumns.h"

#include "FilterHeader.h"
#include "GridModel.h"
#include "GridView.h"
#include "SelectionSummary.h"

#include <QEvent>
#include <QScrollBar>

namespace grid {

FrozenColumns::FrozenColumns(const GridParts &parts, QAbstractItemDelegate *delegate, QObject *parent)
    : QObject(parent), m_parts(parts), m_view(new GridView(parts.view)), m_header(new FilterHeader(m_view)) {
    GridView *rows = parts.view;
    m_view->setObjectName(QStringLiteral("frozenView"));
    m_view->setHorizontalHeader(m_header);
    m_view->setGridModel(parts.model);
    m_header->setGridModel(parts.model);
    m_view->setSelectionModel(rows->selectionModel());
    m_view->setItemDelegate(delegate);
    m_view->setSelectionBehavior(rows->selectionBehavior());
    m_view->setSelectionMode(rows->selectionMode());
    m_view->verticalHeader()->hide();
    m_view->setFrameStyle(QFrame::NoFrame);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setHorizontalScrollMode(rows->horizontalScrollMode());
    m_view->setVerticalScrollMode(rows->verticalScrollMode());
    m_header->setSectionsMovable(false); // columns move in the rows' header
    m_view->hide();

    // Up and down together.
    connect(rows->verticalScrollBar(), &QScrollBar::valueChanged, m_view->verticalScrollBar(), &QScrollBar::setValue);
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, rows->verticalScrollBar(), &QScrollBar::setValue);
    // What the grid does with the rows' keys and clicks, it does with these.
    connect(m_view, &GridView::groupToggled, rows, &GridView::groupToggled);
    connect(m_view, &GridView::copyRequested, rows, &GridView::copyRequested);
    connect(m_view, &GridView::deleteRequested, rows, &GridView::deleteRequested);
    connect(m_view, &GridView::insertRequested, rows, &GridView::insertRequested);
    connect(m_view, &GridView::cancelRequested, rows, &GridView::cancelRequested);
    // Filter cells: what is typed in one header shows in the other.
    connect(m_header, &FilterHeader::filterEdited, parts.header, &FilterHeader::setFilterText);
    connect(parts.header, &FilterHeader::filterEdited, m_header, &FilterHeader::setFilterText);

    FilterHeader *h = parts.header;
    connect(h, &QHeaderView::sectionResized, this, &FrozenColumns::sync);
    connect(h, &QHeaderView::sectionMoved, this, &FrozenColumns::sync);
    connect(h, &QHeaderView::geometriesChanged, this, &FrozenColumns::sync);
    connect(h, &QHeaderView::sectionCountChanged, this, &FrozenColumns::sync);
    connect(m_header, &QHeaderView::sectionCountChanged, this, &FrozenColumns::sync); // whichever hears last
    connect(m_header, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
        if (!m_syncing && m_parts.header->sectionSize(logical) != size)
            m_parts.header->resizeSection(logical, size); // resizing a frozen column resizes it
    });
    connect(parts.model, &QAbstractItemModel::modelReset, this, &FrozenColumns::sync);
    connect(rows->verticalHeader(), &QHeaderView::sectionResized, this, &FrozenColumns::sync);
    m_rowsViewport = rows->viewport();
    m_rowsViewport->installEventFilter(this);
    connect(rows->horizontalScrollBar(), &QScrollBar::rangeChanged, this, &FrozenColumns::place);
}

void FrozenColumns::setLook(const GridLook *look) {
    m_view->setLook(look);
    m_header->setLook(look);
    m_view->viewport()->setPalette(m_parts.view->viewport()->palette());
    m_view->viewport()->setAutoFillBackground(true);
    m_view->setFont(m_parts.view->font());
    sync();
}

void FrozenColumns::freezeThrough(const QString &fieldName) {
    m_through = m_parts.model->modelColumnOf(fieldName) >= 0 ? fieldName : QString();
    sync();
}

int FrozenColumns::frozenCount() const {
    if (m_through.isEmpty())
        return 0;
    const int logical = m_parts.model->modelColumnOf(m_through);
    if (logical < 0 || logical >= m_parts.header->count())
        return 0;
    return m_parts.header->visualIndex(logical) + 1;
}

int FrozenColumns::frozenWidth() const {
    const FilterHeader *h = m_parts.header;
    int width = 0;
    for (int v = 0; v < frozenCount(); ++v) {
        const int logical = h->logicalIndex(v);
        if (!h->isSectionHidden(logical))
            width += h->sectionSize(logical);
    }
    return width;
}

void FrozenColumns::sync() {
    if (m_syncing)
        return;
    m_syncing = true;
    const FilterHeader *h = m_parts.header;
    const int frozen = frozenCount();
    if (m_header->count() == h->count()) {
        for (int v = 0; v < h->count(); ++v) {
            const int logical = h->logicalIndex(v);
            if (m_header->visualIndex(logical) != v)
                m_header->moveSection(m_header->visualIndex(logical), v);
            m_header->setSectionHidden(logical, h->isSectionHidden(logical) || v >= frozen);
            if (m_header->sectionSize(logical) != h->sectionSize(logical) && !h->isSectionHidden(logical))
                m_header->resizeSection(logical, h->sectionSize(logical));
        }
        for (FilterEdit *e : m_header->editors())
            if (QLineEdit *mine = h->editor(e->fieldName()); mine && mine->text() != e->text())
                m_header->setFilterText(e->fieldName(), mine->text());
    }
    m_view->verticalHeader()->setDefaultSectionSize(m_parts.view->verticalHeader()->defaultSectionSize());
    m_view->verticalHeader()->setMinimumSectionSize(m_parts.view->verticalHeader()->minimumSectionSize());
    m_header->adjustPositions();
    m_syncing = false;
    place();
}

bool FrozenColumns::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Resize && watched == m_rowsViewport)
        place();
    return QObject::eventFilter(watched, event);
}

void FrozenColumns::place() {
    GridView *rows = m_parts.view;
    const int width = frozenWidth();
    if (width <= 0) {
        rows->setFrozen(0, 0);
        m_view->hide();
        emit changed();
        return;
    }
    // Over the rows' own header and cells, right of the row indicator, never over all of them.
    const QRect vp = rows->viewport()->geometry();
    const int w = std::min(width, std::max(0, vp.width() - 40));
    rows->setFrozen(frozenCount(), w);
    m_view->setGeometry(vp.x(), rows->horizontalHeader()->geometry().y(), w,
                        vp.bottom() - rows->horizontalHeader()->geometry().y() + 1);
    m_view->show();
    m_view->raise();
    // What the grid lays over the rows' bottom edge (the selection's sums) stays on top.
    for (SelectionSummary *summary : rows->findChildren<SelectionSummary *>(Qt::FindDirectChildrenOnly))
        summary->raise();
    m_view->verticalScrollBar()->setValue(rows->verticalScrollBar()->value());
    emit changed();
}

} // namespace grid
