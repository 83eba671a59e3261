#pragma once

#include "GridLook.h"

#include <QHeaderView>

class QTableView;

namespace grid {

class GridModel;

// The row indicator column at the left edge: a triangle at the focused row, a star at a row
// being inserted. Rows have one fixed height, so a million rows cost nothing to lay out.
class RowIndicator : public QHeaderView {
    Q_OBJECT
public:
    explicit RowIndicator(QTableView *view);
    void setGridModel(GridModel *model) { m_model = model; }
    void setLook(const GridLook *look) { m_look = look; viewport()->update(); }
    QSize sizeHint() const override;

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    QSize sectionSizeFromContents(int logicalIndex) const override;

private:
    QTableView *m_view;
    GridModel *m_model = nullptr;
    const GridLook *m_look = nullptr;
};

} // namespace grid
