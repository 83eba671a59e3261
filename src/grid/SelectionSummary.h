#pragma once

#include "cells/DecimalSum.h"

#include <QLabel>
#include <QTimer>

#include <functional>
#include <utility>
#include <vector>

class QTableView;

namespace grid {

class GridModel;

// The thin line that shows Sum, Average, Count, Min and Max of the selected number cells while
// two or more cells are selected. It lies over the bottom edge of the rows, so no control of a
// designed window moves when it comes and goes. A cell inside several selected ranges counts
// once; a group row's cells hold no values and count nothing. Sums are exact (DecimalSum).
// A screen reader reads it as its text (its accessible name and value).
//
// Counting the selected cells is arithmetic over the selected ranges; reading their values is
// a pass over the selected number cells, which goes beside the window when there are many (a
// whole column of millions of rows): the window keeps painting, and the line shows the new
// figures once they are in.
class SelectionSummary : public QLabel {
    Q_OBJECT
public:
    SelectionSummary(QTableView *view, GridModel *model);

    struct Figures {
        qint64 cells = 0;   // selected cells, each once
        qint64 numbers = 0; // of them, number cells holding a value
        cells::DecimalSum sum;
        double min = 0, max = 0;
    };
    // The selected cells' figures now, on this thread whatever their number.
    Figures figures() const;

    // For tests: runs on the thread that reads the values, before it reads them.
    static void setSeam(std::function<void()> seam);
    // The line's text for them ("" below two cells).
    QString describe(const Figures &f) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The selected cells per column, as sorted ranges of view rows, each cell once.
    struct Plan {
        std::vector<std::pair<int, std::vector<std::pair<int, int>>>> columns;
        qint64 cells = 0;
        qint64 numberCells = 0; // of them, in number columns: the rows the values pass reads
    };
    Plan plan() const;
    Figures figuresOf(const Plan &plan) const;
    void refresh();
    void place();

    QTableView *m_view;
    // The rows' viewport, kept from the start: the view is asked nothing while it is taken down
    // (its events still pass here then).
    QWidget *m_viewport = nullptr;
    GridModel *m_model;
    QTimer m_later;
};

} // namespace grid
