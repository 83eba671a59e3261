#pragma once

#include "DecimalSum.h"

#include <QLabel>
#include <QTimer>

class QTableView;

namespace grid {

class GridModel;

// The thin line that shows Sum, Average, Count, Min and Max of the selected number cells while
// two or more cells are selected. It lies over the bottom edge of the rows, so no control of a
// designed window moves when it comes and goes. A cell inside several selected ranges counts
// once; a group row's cells hold no values and count nothing. Sums are exact (DecimalSum).
// A screen reader reads it as its text.
class SelectionSummary : public QLabel {
    Q_OBJECT
public:
    SelectionSummary(QTableView *view, GridModel *model);

    struct Figures {
        qint64 cells = 0;   // selected cells, each once
        qint64 numbers = 0; // of them, number cells holding a value
        DecimalSum sum;
        double min = 0, max = 0;
    };
    // The selected cells' figures now.
    Figures figures() const;
    // The line's text for them ("" below two cells).
    QString describe(const Figures &f) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void place();

    QTableView *m_view;
    GridModel *m_model;
    QTimer m_later;
};

} // namespace grid
