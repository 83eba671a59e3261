#pragma once

#include "GridLook.h"

#include <QStringList>
#include <QWidget>

namespace grid {

class GridModel;

// The bar above the headers: "Drag a column header here to group by that column" while the grid
// is not grouped, else one box per group column, outermost first. A header dropped here groups by
// its column (at the drop position); a box dragged off the bar ungroups, dragged along it
// reorders the levels.
class GroupByBar : public QWidget {
    Q_OBJECT
public:
    explicit GroupByBar(QWidget *parent = nullptr);
    void setGridModel(GridModel *model) { m_model = model; update(); }
    void setLook(const GridLook *look) { m_look = look; update(); }
    QSize sizeHint() const override;
    QRect boxRect(int level) const;

signals:
    void groupingRequested(const QStringList &fieldNames);

protected:
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QString captionOf(const QString &field) const;
    int insertPosition(const QPoint &pos) const;

    GridModel *m_model = nullptr;
    const GridLook *m_look = nullptr;
    int m_pressedLevel = -1;
    QPoint m_pressPos;
    bool m_droppedHere = false;
};

} // namespace grid
