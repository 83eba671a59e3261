#pragma once

// The inside of a DataGrid: its pieces and the classes that each do one of its jobs. Not for the
// windows.

#include "DataGrid.h"
#include "DatasetLink.h"
#include "GridLayoutMemory.h"
#include "GridLook.h"
#include "GridParts.h"
#include "RecordActions.h"
#include "SelectionSummary.h"
#include "TotalsFooter.h"

class QAction;
class QPoint;
class QProgressBar;

namespace grid {

class FilterBar;
class FindBar;
class GridFind;
class GridDelegate;

struct DataGrid::Private {
    explicit Private(DataGrid *grid);

    DataGrid *q;
    QList<GridColumn> columns;
    const GridStyleSheet *styleSheet = nullptr;
    GridLook look;

    GridParts parts;
    GridDelegate *delegate = nullptr;
    FilterBar *filterBar = nullptr;
    FindBar *findBar = nullptr;
    QProgressBar *progress = nullptr;
    TotalsFooter *footer = nullptr;
    SelectionSummary *selectionSummary = nullptr;

    QAction *copyAction = nullptr;
    QAction *resetLayoutAction = nullptr;
    QAction *fitAllAction = nullptr;

    DatasetLink *link = nullptr;
    RecordActions *actions = nullptr;
    GridLayoutMemory *layoutMemory = nullptr;
    GridFind *find = nullptr;

    void applyLook();
    void rowsLaidOut();
    void showContextMenu(QWidget *on, const QPoint &pos);
};

} // namespace grid
