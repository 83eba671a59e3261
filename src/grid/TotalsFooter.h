#pragma once

#include <QList>
#include <QWidget>

class QLabel;
class QMenu;
class QTableView;

namespace grid {

class GridModel;
class GridTotals;

// The row under a grid's rows that shows its column totals (GridTotals), each under its column
// as the header lays the columns out, scrolled with them. Hidden while no total is chosen, so a
// window looks as designed until its user asks for one. Each cell is a label a screen reader
// reads as "caption, kind of total, value". A right-click on it (or on the column's header,
// through addKindActions) chooses the column's total.
class TotalsFooter : public QWidget {
    Q_OBJECT
public:
    TotalsFooter(QTableView *view, GridModel *model, GridTotals *totals, QWidget *parent = nullptr);

    // The kinds the column offers, the chosen one checked, into `menu`.
    void addKindActions(QMenu *menu, int modelColumn);
    // The cell label of a column (for tests); null when the column has none.
    QLabel *cell(int modelColumn) const;
    // The first `count` columns shown stay in view (FrozenColumns): their totals stay too.
    void setFrozenCount(int count);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void place();

    QTableView *m_view;
    GridModel *m_model;
    GridTotals *m_totals;
    QList<QLabel *> m_cells; // by model column
    int m_frozen = 0;
};

} // namespace grid
