#include "GridView.h"

#include "ColumnFitter.h"

#include "GridModel.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

namespace grid {

constexpr int levelIndent = 18;

GridView::GridView(QWidget *parent) : QTableView(parent) {
    setShowGrid(false); // the delegate draws the lines in the grid-line colour the export uses
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setTabKeyNavigation(false);
    // The corner above the row indicator is part of the header band: paint it as the header.
    if (QWidget *corner = findChild<QAbstractButton *>(QString(), Qt::FindDirectChildrenOnly))
        corner->installEventFilter(this);
}

void GridView::setLook(const GridLook *look) {
    m_look = look;
    viewport()->update();
    if (QWidget *corner = findChild<QAbstractButton *>(QString(), Qt::FindDirectChildrenOnly))
        corner->update();
}

bool GridView::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Paint && m_look && qobject_cast<QAbstractButton *>(watched)) {
        auto *corner = static_cast<QWidget *>(watched);
        QPainter p(corner);
        p.fillRect(corner->rect(), m_look->headerBackground);
        p.setPen(m_look->edge);
        p.drawLine(corner->rect().topRight(), corner->rect().bottomRight());
        p.drawLine(corner->rect().bottomLeft(), corner->rect().bottomRight());
        return true;
    }
    return QTableView::eventFilter(watched, event);
}

void GridView::setGridModel(GridModel *model) {
    m_model = model;
    setModel(model);
}

int GridView::pageRows() const {
    const int h = verticalHeader()->defaultSectionSize();
    return std::max(1, viewport()->height() / std::max(1, h) - 1);
}

QRect GridView::expanderRect(int row) const {
    const int level = m_model->levelOfViewRow(row);
    const int y = rowViewportPosition(row);
    const int h = rowHeight(row);
    const int s = 9;
    return QRect(level * levelIndent + 4 - horizontalOffset(), y + (h - s) / 2, s, s);
}

void GridView::paintEvent(QPaintEvent *event) {
    QTableView::paintEvent(event);
    QPainter p(viewport());
    if (!m_model || m_model->rowCount() == 0) {
        p.setPen(m_look ? m_look->evenText : palette().color(QPalette::Text));
        p.drawText(QRect(0, 4, viewport()->width(), fontMetrics().height() + 8), Qt::AlignHCenter | Qt::AlignVCenter,
                   QStringLiteral("<No data to display>"));
        return;
    }
    if (m_model->groupLevels() == 0)
        return;
    const int first = rowAt(0);
    int last = rowAt(viewport()->height() - 1);
    if (first < 0)
        return;
    if (last < 0)
        last = m_model->rowCount() - 1;
    const int right = horizontalHeader()->length() - horizontalOffset();
    const QModelIndex current = currentIndex();
    const bool focused = hasFocus();
    for (int row = first; row <= last; ++row) {
        const int node = m_model->groupNodeAt(row);
        if (node < 0)
            continue;
        const QRect r(0, rowViewportPosition(row), std::max(right, 0), rowHeight(row));
        const bool isCurrent = current.isValid() && current.row() == row;
        QColor bg = m_look ? m_look->groupBackground : palette().color(QPalette::Window);
        QColor fg = m_look ? m_look->groupText : palette().color(QPalette::WindowText);
        if (isCurrent || selectionModel()->isRowSelected(row, QModelIndex())) {
            bg = focused ? (m_look ? m_look->selectionBackground : palette().color(QPalette::Highlight))
                         : (m_look ? m_look->inactiveBackground : palette().color(QPalette::Highlight));
            fg = focused ? (m_look ? m_look->selectionText : palette().color(QPalette::HighlightedText)) : fg;
        }
        p.fillRect(r, bg);
        p.setPen(m_look ? m_look->gridLine : palette().color(QPalette::Mid));
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
        const QRect ex = expanderRect(row);
        p.setPen(fg == Qt::white ? fg : QColor(0x7F7F7F));
        p.fillRect(ex, Qt::white);
        p.drawRect(ex);
        p.setPen(Qt::black);
        const int cy = ex.center().y();
        p.drawLine(ex.left() + 2, cy, ex.right() - 2, cy);
        if (!m_model->isExpanded(node))
            p.drawLine(ex.center().x(), ex.top() + 2, ex.center().x(), ex.bottom() - 2);
        QFont f = font();
        f.setBold(true);
        p.setFont(f);
        p.setPen(fg);
        const QRect tr(ex.right() + 6, r.top(), std::max(0, r.right() - ex.right() - 8), r.height());
        p.drawText(tr, Qt::AlignLeft | Qt::AlignVCenter, m_model->groupText(node));
    }
}

void GridView::moveToNextCell() {
    QModelIndex cur = currentIndex();
    if (!m_model || m_model->rowCount() == 0)
        return;
    if (!cur.isValid()) {
        setCurrentIndex(m_model->index(0, horizontalHeader()->logicalIndex(0)));
        return;
    }
    QHeaderView *h = horizontalHeader();
    int visual = h->visualIndex(cur.column());
    int row = cur.row();
    do {
        ++visual;
    } while (visual < h->count() && h->isSectionHidden(h->logicalIndex(visual)));
    if (visual >= h->count() || m_model->isGroupRow(row)) {
        if (row + 1 >= m_model->rowCount())
            return;
        ++row;
        visual = 0;
        while (visual < h->count() && h->isSectionHidden(h->logicalIndex(visual)))
            ++visual;
        if (visual >= h->count())
            return;
    }
    const QModelIndex next = m_model->index(row, h->logicalIndex(visual));
    selectionModel()->setCurrentIndex(next, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(next);
}

void GridView::finishEditing(bool commit) {
    if (state() != QAbstractItemView::EditingState)
        return;
    QWidget *editor = indexWidget(currentIndex());
    if (!editor)
        return;
    if (commit)
        commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void GridView::keyPressEvent(QKeyEvent *event) {
    const int key = event->key();
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if (state() != QAbstractItemView::EditingState) {
        if (event->matches(QKeySequence::Copy)) { // the table view would copy one cell's text only
            emit copyRequested();
            event->accept();
            return;
        }
        if (key == Qt::Key_Delete && (mods == Qt::NoModifier || mods == Qt::ControlModifier)) {
            emit deleteRequested();
            event->accept();
            return;
        }
        if (key == Qt::Key_Insert && mods == Qt::NoModifier) {
            emit insertRequested();
            event->accept();
            return;
        }
        if (key == Qt::Key_Escape && mods == Qt::NoModifier) {
            emit cancelRequested();
            event->accept();
            return;
        }
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_enterMoves) {
            moveToNextCell();
            event->accept();
            return;
        }
        const QModelIndex cur = currentIndex();
        if (cur.isValid() && m_model && m_model->isGroupRow(cur.row())) {
            const int node = m_model->groupNodeAt(cur.row());
            if (key == Qt::Key_Right || key == Qt::Key_Plus || key == Qt::Key_Left || key == Qt::Key_Minus) {
                const bool expand = key == Qt::Key_Right || key == Qt::Key_Plus;
                if (m_model->isExpanded(node) != expand) {
                    emit groupToggled(cur.row(), expand);
                    event->accept();
                    return;
                }
            }
        }
    }
    QTableView::keyPressEvent(event);
}

void GridView::mousePressEvent(QMouseEvent *event) {
    const QPoint pos = event->position().toPoint();
    const int row = rowAt(pos.y());
    if (m_model && row >= 0 && m_model->isGroupRow(row) && event->button() == Qt::LeftButton
        && expanderRect(row).adjusted(-3, -3, 3, 3).contains(pos)) {
        emit groupToggled(row, !m_model->isExpanded(m_model->groupNodeAt(row)));
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void GridView::mouseDoubleClickEvent(QMouseEvent *event) {
    const int row = rowAt(event->position().toPoint().y());
    if (m_model && row >= 0 && m_model->isGroupRow(row)) {
        emit groupToggled(row, !m_model->isExpanded(m_model->groupNodeAt(row)));
        event->accept();
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
}

void GridView::ensureCurrentCell() {
    if (!m_model || currentIndex().isValid() || m_model->rowCount() == 0)
        return;
    QHeaderView *h = horizontalHeader();
    for (int visual = 0; visual < h->count(); ++visual) {
        const int logical = h->logicalIndex(visual);
        if (!h->isSectionHidden(logical)) {
            selectionModel()->setCurrentIndex(m_model->index(0, logical),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return;
        }
    }
}

void GridView::focusInEvent(QFocusEvent *event) {
    // before the base class, which tells screen readers which cell has the focus
    ensureCurrentCell();
    QTableView::focusInEvent(event);
    viewport()->update(); // selection colours differ with and without the focus
}

void GridView::focusOutEvent(QFocusEvent *event) {
    QTableView::focusOutEvent(event);
    viewport()->update();
}

void GridView::setFrozen(int count, int width) {
    m_frozenCount = count;
    m_frozenWidth = width;
}

void GridView::scrollTo(const QModelIndex &index, ScrollHint hint) {
    if (m_frozenCount <= 0 || !index.isValid()) {
        QTableView::scrollTo(index, hint);
        return;
    }
    QScrollBar *bar = horizontalScrollBar();
    const int before = bar->value();
    QTableView::scrollTo(index, hint);
    if (horizontalHeader()->visualIndex(index.column()) < m_frozenCount) {
        bar->setValue(before); // always in view: only up and down
        return;
    }
    // A cell that would sit under the frozen columns moves out right of them.
    const int hidden = m_frozenWidth - columnViewportPosition(index.column());
    if (hidden > 0)
        bar->setValue(bar->value() - hidden);
}

int GridView::sizeHintForColumn(int column) const {
    if (!m_model)
        return QTableView::sizeHintForColumn(column);
    const int first = rowAt(0);
    const int last = rowAt(viewport()->height() - 1);
    const ColumnFitter fitter(*m_model, font(), m_look ? m_look->headerFont : horizontalHeader()->font());
    return fitter.width(column, first, last < 0 ? m_model->rowCount() - 1 : last);
}

} // namespace grid
