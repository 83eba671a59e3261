#pragma once

class QWidget;

namespace grid {

class FilterHeader;
class FrozenColumns;
class GridModel;
class GridTotals;
class GridView;
class GroupByBar;
class RecordNavigator;
class RowIndicator;

// The pieces a data grid is made of, made once by the grid and handed to the classes that each
// do one of its jobs (following the dataset, the navigator's actions, the layout memory). They
// live as long as the grid.
struct GridParts {
    QWidget *grid = nullptr;
    GridModel *model = nullptr;
    GridView *view = nullptr;
    FilterHeader *header = nullptr;
    RowIndicator *indicator = nullptr;
    GroupByBar *groupBar = nullptr;
    RecordNavigator *navigator = nullptr;
    GridTotals *totals = nullptr;
    FrozenColumns *frozen = nullptr; // made after the others, with the rows' delegate
};

} // namespace grid
