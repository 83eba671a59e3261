#include "GridDelegate.h"

#include "GridModel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>

namespace grid {

GridDelegate::GridDelegate(QAbstractItemView *view, GridModel *model) : QStyledItemDelegate(view), m_view(view), m_model(model) {}

void GridDelegate::drawCheckBox(QPainter *p, const QRect &cell, Qt::CheckState state, const QColor &color) {
    const int s = 13;
    const QRect box(cell.x() + (cell.width() - s) / 2, cell.y() + (cell.height() - s) / 2, s, s);
    p->save();
    p->setRenderHint(QPainter::Antialiasing, false);
    p->fillRect(box, state == Qt::PartiallyChecked ? QColor(0xD4D0C8) : QColor(Qt::white));
    p->setPen(QColor(0x1C5180));
    p->drawRect(box.adjusted(0, 0, -1, -1));
    if (state == Qt::Checked) {
        p->setRenderHint(QPainter::Antialiasing, true);
        p->setPen(QPen(color, 2));
        const QPointF a(box.left() + 3, box.top() + 6.5), b(box.left() + 5.5, box.top() + 9.5), c(box.right() - 2.5, box.top() + 3);
        p->drawLine(a, b);
        p->drawLine(b, c);
    }
    p->restore();
}

void GridDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const int row = index.row();
    if (m_model->isGroupRow(row))
        return;
    const GridLook *l = m_look;
    const bool selected = option.state & QStyle::State_Selected;
    QWidget *focus = QApplication::focusWidget();
    const bool focused = focus && (focus == m_view || m_view->isAncestorOf(focus));
    QColor bg, fg;
    if (selected) {
        bg = focused ? (l ? l->selectionBackground : option.palette.color(QPalette::Highlight))
                     : (l ? l->inactiveBackground : option.palette.color(QPalette::Inactive, QPalette::Highlight));
        fg = focused ? (l ? l->selectionText : option.palette.color(QPalette::HighlightedText))
                     : (l ? l->inactiveText : option.palette.color(QPalette::Text));
    } else if (row % 2 == 0) {
        bg = l ? l->evenBackground : option.palette.color(QPalette::Base);
        fg = l ? l->evenText : option.palette.color(QPalette::Text);
    } else {
        bg = l ? l->oddBackground : option.palette.color(QPalette::AlternateBase);
        fg = l ? l->oddText : option.palette.color(QPalette::Text);
    }
    const QRect r = option.rect;
    p->fillRect(r, bg);
    p->setPen(l ? l->gridLine : option.palette.color(QPalette::Mid));
    p->drawLine(r.topRight(), r.bottomRight());
    p->drawLine(r.bottomLeft(), r.bottomRight());

    const auto type = db::FieldType(index.data(GridModel::FieldTypeRole).toInt());
    if (type == db::FieldType::Boolean) {
        const QVariant v = index.data(Qt::EditRole);
        drawCheckBox(p, r, v.isNull() ? Qt::PartiallyChecked : (v.toBool() ? Qt::Checked : Qt::Unchecked), Qt::black);
    } else {
        const QString text = index.data(Qt::DisplayRole).toString();
        if (!text.isEmpty()) {
            const int align = index.data(Qt::TextAlignmentRole).toInt();
            // Text sits 2 px in from the cell's sides; it is cut only when it would run into the
            // grid line, so a date in a column of the default width keeps its last digit.
            const QRect tr = r.adjusted(2, 0, -2, -1);
            const int room = r.width() - 3;
            p->setPen(fg);
            p->setFont(option.font);
            const QString shown = option.fontMetrics.elidedText(text, Qt::ElideRight, room);
            const bool usesRightGap = option.fontMetrics.horizontalAdvance(shown) > tr.width();
            p->drawText(usesRightGap ? tr.adjusted(0, 0, room - tr.width(), 0) : tr, align, shown);
        }
    }
    if (option.state & QStyle::State_HasFocus && focused) {
        QPen pen(selected ? fg : Qt::black, 1, Qt::DotLine);
        p->setPen(pen);
        p->drawRect(r.adjusted(0, 0, -2, -2));
    }
}

} // namespace grid
