#include "TotalsFooter.h"

#include "GridModel.h"
#include "GridTotals.h"

#include "cells/ColumnTotals.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>

namespace grid {

using cells::ColumnTotals;

TotalsFooter::TotalsFooter(QTableView *view, GridModel *model, GridTotals *totals, QWidget *parent)
    : QWidget(parent), m_view(view), m_model(model), m_totals(totals) {
    setObjectName(QStringLiteral("totalsFooter"));
    setAccessibleName(QStringLiteral("Totals"));
    setAutoFillBackground(true);
    setFixedHeight(fontMetrics().height() + 6);
    QHeaderView *h = m_view->horizontalHeader();
    connect(h, &QHeaderView::sectionResized, this, &TotalsFooter::place);
    connect(h, &QHeaderView::sectionMoved, this, &TotalsFooter::place);
    connect(h, &QHeaderView::geometriesChanged, this, &TotalsFooter::place);
    connect(m_view->horizontalScrollBar(), &QScrollBar::valueChanged, this, &TotalsFooter::place);
    connect(m_model, &QAbstractItemModel::modelReset, this, &TotalsFooter::rebuild);
    connect(m_totals, &GridTotals::changed, this, &TotalsFooter::rebuild);
    setVisible(false);
    rebuild();
}

QLabel *TotalsFooter::cell(int modelColumn) const {
    return modelColumn >= 0 && modelColumn < m_cells.size() ? m_cells[modelColumn] : nullptr;
}

void TotalsFooter::rebuild() {
    const int columns = m_model->columnCount();
    while (m_cells.size() > columns)
        delete m_cells.takeLast();
    while (m_cells.size() < columns) {
        auto *l = new QLabel(this);
        l->setTextFormat(Qt::PlainText);
        l->setContentsMargins(3, 0, 3, 0);
        m_cells.append(l);
    }
    for (int c = 0; c < columns; ++c) {
        QLabel *l = m_cells[c];
        const ColumnTotals::Kind kind = m_totals->kindAt(c);
        const QString text = m_totals->text(c);
        l->setText(text);
        l->setObjectName(QStringLiteral("total_") + m_model->columns()[c].fieldName);
        l->setAlignment(db::isNumericType(m_model->columnType(c)) ? Qt::AlignRight | Qt::AlignVCenter
                                                                  : Qt::AlignLeft | Qt::AlignVCenter);
        if (kind == ColumnTotals::Kind::None) {
            l->setAccessibleName(QString());
            l->setToolTip(QString());
        } else {
            const QString said = m_totals->isComputing() ? QStringLiteral("being computed") : text;
            l->setAccessibleName(m_model->columnCaption(c) + QStringLiteral(", ") + ColumnTotals::kindName(kind)
                                 + QStringLiteral(", ") + said);
            l->setToolTip(ColumnTotals::kindName(kind) + QStringLiteral(" of ") + m_model->columnCaption(c));
        }
    }
    setVisible(!m_totals->isEmpty());
    place();
}

void TotalsFooter::setFrozenCount(int count) {
    if (m_frozen == count)
        return;
    m_frozen = count;
    place();
}

void TotalsFooter::place() {
    QHeaderView *h = m_view->horizontalHeader();
    // the cells sit under the header's sections, which start after the row indicator
    const int left = m_view->viewport()->mapTo(parentWidget(), QPoint(0, 0)).x() - x();
    // Frozen columns stay where they are laid out; the others scroll and pass under them.
    int frozenRight = left;
    for (int v = 0; v < std::min(m_frozen, h->count()); ++v)
        if (!h->isSectionHidden(h->logicalIndex(v)))
            frozenRight += h->sectionSize(h->logicalIndex(v));
    for (int c = 0; c < m_cells.size(); ++c) {
        QLabel *l = m_cells[c];
        if (h->isSectionHidden(c) || m_totals->kindAt(c) == ColumnTotals::Kind::None) {
            l->hide();
            continue;
        }
        const bool frozen = h->visualIndex(c) < m_frozen;
        const int x0 = left + (frozen ? h->sectionPosition(c) : h->sectionViewportPosition(c));
        const int w = h->sectionSize(c);
        // not over the row indicator's part, nor over the frozen columns' totals
        const int clippedX = std::max(x0, frozen ? left : frozenRight);
        l->setGeometry(clippedX, 0, std::max(0, x0 + w - clippedX), height());
        l->setVisible(x0 + w > clippedX && x0 < width());
    }
}

void TotalsFooter::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    place();
}

void TotalsFooter::addKindActions(QMenu *menu, int modelColumn) {
    if (modelColumn < 0 || modelColumn >= m_model->columnCount())
        return;
    const QString field = m_model->columns()[modelColumn].fieldName;
    const ColumnTotals::Kind current = m_totals->kindAt(modelColumn);
    QMenu *sub = menu->addMenu(QStringLiteral("Total"));
    sub->setObjectName(QStringLiteral("totalMenu"));
    for (ColumnTotals::Kind k : ColumnTotals::kindsFor(m_model->columnType(modelColumn))) {
        QAction *a = sub->addAction(ColumnTotals::kindName(k));
        a->setObjectName(QStringLiteral("total") + ColumnTotals::kindName(k));
        a->setCheckable(true);
        a->setChecked(k == current);
        connect(a, &QAction::triggered, this, [this, field, k] { m_totals->setKind(field, k); });
    }
}

void TotalsFooter::contextMenuEvent(QContextMenuEvent *event) {
    const int left = m_view->viewport()->mapTo(parentWidget(), QPoint(0, 0)).x() - x();
    const int column = m_view->horizontalHeader()->logicalIndexAt(event->pos().x() - left);
    if (column < 0)
        return;
    QMenu menu(this);
    addKindActions(&menu, column);
    menu.exec(event->globalPos());
}

} // namespace grid
