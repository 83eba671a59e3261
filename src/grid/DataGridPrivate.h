#pragma once

// The inside of a DataGrid. Not for the windows.

#include "DataGrid.h"
#include "FilterHeader.h"
#include "GridDelegate.h"
#include "GridLayoutFile.h"
#include "GridLook.h"
#include "GridModel.h"
#include "GridView.h"
#include "GroupByBar.h"
#include "RecordNavigator.h"
#include "RowIndicator.h"
#include "GridTotals.h"
#include "SelectionSummary.h"
#include "TotalsFooter.h"

#include <optional>

#include "db/Dataset.h"

#include <QAction>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QToolButton>

namespace grid {

struct DataGrid::Private {
    DataGrid *q;
    QPointer<db::Dataset> dataset;
    QList<GridColumn> columns;
    const GridStyleSheet *styleSheet = nullptr;
    GridLook look;
    GridDataOptions options;

    GridModel *model = nullptr;
    GridView *view = nullptr;
    FilterHeader *header = nullptr;
    RowIndicator *indicator = nullptr;
    GridDelegate *delegate = nullptr;
    GroupByBar *groupBar = nullptr;
    QWidget *filterBar = nullptr;
    QLabel *filterBarText = nullptr;
    QToolButton *filterBarClear = nullptr;
    QProgressBar *progress = nullptr;
    RecordNavigator *navigator = nullptr;
    GridTotals *totals = nullptr;
    TotalsFooter *footer = nullptr;
    SelectionSummary *selectionSummary = nullptr;

    qsizetype bookmark = -1;
    int currentColumn = 0;
    bool syncing = false;   // the view and the dataset are being brought in line
    bool batch = false;     // several rows are being deleted: one rebuild at the end
    QList<QMetaObject::Connection> datasetConnections;

    QAction *copyAction = nullptr;
    QAction *resetLayoutAction = nullptr;
    QString layoutName;
    QString layoutReadFor; // file and user the shown layout was read for; saved only for them
    // The layout as last read or saved: a grid left so saves nothing, so that another instance's
    // newer layout for the same window is not undone by one read before it.
    std::optional<GridLayoutFile::Layout> layoutAsKept;
    QPointer<QWidget> watchedWindow;

    explicit Private(DataGrid *grid) : q(grid) {}
    void build();
    void applyLook();
    void connectDataset();
    void rebuild();
    void syncViewToDataset();
    void onViewCurrentChanged(const QModelIndex &current);
    void updateNavigator();
    void updateFilterBar();
    void navigate(int button);
    void moveToViewRow(int row);
    void deleteSelected();
    void insertRow();
    void cancelInsert();
    bool canModify() const;
    bool canDelete() const;
    bool canInsert() const;
    bool canEditCell() const;
    qsizetype focusedDatasetRow() const;

    QString layoutOwner() const;
    GridLayoutFile::Layout designLayout() const;
    GridLayoutFile::Layout currentLayout() const;
    void applyLayout(const GridLayoutFile::Layout &layout);
    void readLayout();
    void showContextMenu(QWidget *on, const QPoint &pos);
};

} // namespace grid
