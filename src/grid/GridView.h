#pragma once

#include "GridLook.h"

#include <QTableView>

namespace grid {

class GridModel;

// The rows of a grid. A table view whatever the grouping: group rows are rows of the flat model
// that this view paints across the whole width with an expander, indented by level (a tree view
// lays out every visible row when it is shown; a table view with fixed row heights does not).
// Also draws "<No data to display>" over an empty grid, and turns keys into the grid's actions.
class GridView : public QTableView {
    Q_OBJECT
public:
    explicit GridView(QWidget *parent = nullptr);
    void setGridModel(GridModel *model);
    void setLook(const GridLook *look);
    void setEnterMovesToNextCell(bool on) { m_enterMoves = on; }
    bool enterMovesToNextCell() const { return m_enterMoves; }
    void moveToNextCell();
    void finishEditing(bool commit); // closes an open cell editor, keeping its value or not
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }
    QRect expanderRect(int row) const;
    int pageRows() const;
    // Makes the first shown cell current when there is none and there are rows. A focused
    // table without a current cell crashes screen readers that ask it for its focused cell.
    void ensureCurrentCell();

    // The first `count` columns shown are drawn over the left `width` pixels of the rows
    // (FrozenColumns): scrolling to a cell leaves them alone and keeps others clear of them.
    void setFrozen(int count, int width);
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

    // The fitted width (ColumnFitter): a double-click on a header divider and "Fit all columns".
    int sizeHintForColumn(int column) const override;

signals:
    void deleteRequested();
    void insertRequested();
    void cancelRequested();
    void groupToggled(int viewRow, bool expand);
    void copyRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    GridModel *m_model = nullptr;
    const GridLook *m_look = nullptr;
    bool m_enterMoves = false;
    int m_frozenCount = 0;
    int m_frozenWidth = 0;
};

} // namespace grid
