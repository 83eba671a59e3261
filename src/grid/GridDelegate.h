#pragma once

#include "GridLook.h"

#include <QStyledItemDelegate>

class QAbstractItemView;

namespace grid {

class GridModel;

// Draws a data cell by its column type: a check box for Boolean, the first line of long text,
// numbers right-aligned, everything else as text, on the even/odd/selection colours of the style
// sheet, with the grid lines. Group rows are left to the view, which draws them across the row.
class GridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    GridDelegate(QAbstractItemView *view, GridModel *model);
    void setLook(const GridLook *look) { m_look = look; }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    static void drawCheckBox(QPainter *painter, const QRect &cell, Qt::CheckState state, const QColor &color);

private:
    QAbstractItemView *m_view;
    GridModel *m_model;
    const GridLook *m_look = nullptr;
};

} // namespace grid
