#include "RowIndicator.h"

#include "GridModel.h"

#include "db/Dataset.h"

#include <QPainter>
#include <cmath>
#include <QPainterPath>
#include <QTableView>

namespace grid {

constexpr int indicatorWidth = 14;

RowIndicator::RowIndicator(QTableView *view) : QHeaderView(Qt::Vertical, view), m_view(view) {
    setSectionResizeMode(QHeaderView::Fixed);
    setHighlightSections(false);
    setSectionsClickable(true);
    setFixedWidth(indicatorWidth);
}

QSize RowIndicator::sizeHint() const { return QSize(indicatorWidth, defaultSectionSize()); }

QSize RowIndicator::sectionSizeFromContents(int) const { return QSize(indicatorWidth, defaultSectionSize()); }

void RowIndicator::paintSection(QPainter *p, const QRect &rect, int logicalIndex) const {
    const QColor bg = m_look ? m_look->indicatorBackground : palette().color(QPalette::Button);
    p->fillRect(rect, bg);
    p->setPen(bg.darker(125));
    p->drawLine(rect.topRight(), rect.bottomRight());
    p->drawLine(rect.bottomLeft(), rect.bottomRight());
    if (!m_model)
        return;
    const bool current = m_view->currentIndex().isValid() && m_view->currentIndex().row() == logicalIndex;
    const qsizetype row = m_model->datasetRow(logicalIndex);
    const db::Dataset *ds = m_model->dataset();
    const bool inserting = ds && row >= 0 && ds->state() == db::Dataset::State::Insert && row == ds->currentRow();
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(rect).center();
    if (inserting) {
        // a small star: the row exists only on screen until it is posted
        p->setPen(QPen(Qt::black, 1.3));
        const double r = 3.5;
        const double cx = current ? c.x() + 1.5 : c.x();
        for (int i = 0; i < 3; ++i) {
            const double a = i * 3.14159265 / 3;
            p->drawLine(QPointF(cx - r * std::cos(a), c.y() - r * std::sin(a)), QPointF(cx + r * std::cos(a), c.y() + r * std::sin(a)));
        }
    } else if (current) {
        QPainterPath tri;
        tri.moveTo(c.x() - 2.5, c.y() - 4);
        tri.lineTo(c.x() + 2.5, c.y());
        tri.lineTo(c.x() - 2.5, c.y() + 4);
        tri.closeSubpath();
        p->fillPath(tri, Qt::black);
    }
    p->restore();
}

} // namespace grid
