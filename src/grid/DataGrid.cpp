/*
 * Builds a DataGrid's pieces and connects them, so that most public methods only forward to one
 * helper. The dataset reaches the GridModel through DatasetLink. The view, both headers, the
 * frozen pane, the footer and the group bar read that model. User actions in the view come back
 * through signals to RecordActions, DatasetLink or the model. Private::look is resolved once per
 * style change and handed to the parts by pointer, which is why the destructor lets the children
 * go before Private.
 */
#include "DataGrid.h"

#include "DatasetLink.h"
#include "FilterBar.h"
#include "FilterHeader.h"
#include "FindBar.h"
#include "FrozenColumns.h"
#include "GridClipboard.h"
#include "GridDelegate.h"
#include "GridFind.h"
#include "GridLayoutMemory.h"
#include "GridLook.h"
#include "GridModel.h"
#include "GridParts.h"
#include "GridTotals.h"
#include "GridView.h"
#include "GroupByBar.h"
#include "RecordActions.h"
#include "RecordNavigator.h"
#include "RowIndicator.h"
#include "SelectedCells.h"
#include "SelectionSummary.h"
#include "TotalsFooter.h"

#include "db/AppError.h"
#include "db/Dataset.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QItemSelection>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace grid {

using cells::firstLine;

// The inside of a DataGrid: its pieces and the classes that each do one of its jobs.
struct DataGrid::Private {
    explicit Private(DataGrid *grid);

    // The owning grid: it parents the helpers and the connections, and GridLook::resolve reads it.
    DataGrid *q;
    // The column design as last given to setColumns, indexed like the model's columns and the
    // header's logical sections.
    QList<GridColumn> columns;
    const GridStyleSheet *styleSheet = nullptr;
    // The parts keep a pointer to this member, so applyLook assigns it in place and every part
    // sees the new look without being handed it again.
    GridLook look;

    // Filled in step by step by the constructor before any helper that takes it is created.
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

    // These helpers are children of the grid; the destructor deletes link before the others.
    DatasetLink *link = nullptr;
    RecordActions *actions = nullptr;
    GridLayoutMemory *layoutMemory = nullptr;
    GridFind *find = nullptr;

    void applyLook();
    void rowsLaidOut();
    void showContextMenu(QWidget *on, const QPoint &pos);
};

// Order matters here: each widget exists before the one that takes it (the delegate before the
// frozen pane, the model before the totals and footer), and the helpers are created last, once
// parts is complete.
DataGrid::Private::Private(DataGrid *grid) : q(grid) {
    parts.grid = grid;
    GridModel *model = parts.model = new GridModel(grid);
    GridView *view = parts.view = new GridView(grid);
    view->setObjectName(QStringLiteral("gridView"));
    FilterHeader *header = parts.header = new FilterHeader(view);
    view->setHorizontalHeader(header);
    parts.indicator = new RowIndicator(view);
    view->setVerticalHeader(parts.indicator);
    view->setGridModel(model);
    header->setGridModel(model);
    parts.indicator->setGridModel(model);
    delegate = new GridDelegate(view, model);
    view->setItemDelegate(delegate);
    parts.frozen = new FrozenColumns(parts, delegate, grid); // hidden until columns are frozen
    parts.groupBar = new GroupByBar(grid);
    parts.groupBar->setGridModel(model);
    filterBar = new FilterBar(grid);
    progress = new QProgressBar(grid);
    progress->setObjectName(QStringLiteral("exportProgress"));
    progress->setTextVisible(true);
    progress->hide();
    parts.navigator = new RecordNavigator(grid);

    // Zero margins and spacing keep the bars flush; only the view gets stretch 1, so the bars keep
    // their own heights and the view takes the rest.
    auto *layout = new QVBoxLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(parts.groupBar);
    layout->addWidget(view, 1);
    parts.totals = new GridTotals(model, grid);
    footer = new TotalsFooter(view, model, parts.totals, grid); // hidden until a total is chosen
    layout->addWidget(footer);
    findBar = new FindBar(grid); // hidden until Ctrl+F
    layout->addWidget(findBar);
    // The selection summary gets the view and the model but is not placed in this layout.
    selectionSummary = new SelectionSummary(view, model);
    layout->addWidget(filterBar);
    layout->addWidget(progress);
    layout->addWidget(parts.navigator);
    // Focus given to the grid goes to the rows' view.
    grid->setFocusProxy(view);

    link = new DatasetLink(parts, grid);
    actions = new RecordActions(parts, *link, grid);
    layoutMemory = new GridLayoutMemory(parts, columns, grid);
    find = new GridFind(parts, findBar, grid);
    QObject::connect(link, &DatasetLink::navigationChanged, grid, [this] { actions->updateNavigator(); });
    QObject::connect(link, &DatasetLink::focusedRowChanged, grid, &DataGrid::focusedRowChanged);

    // The filter row, the group-by box and the filter bar.
    QObject::connect(header, &FilterHeader::filterEdited, grid, [model](const QString &field, const QString &text) {
        // Both the main header and the frozen pane's header feed the same filter in the model; the
        // call goes through db::guard, whose result DatasetLink reads as success or failure.
        db::guard([&] { model->setFilterText(field, text); });
    });
    QObject::connect(parts.frozen->header(), &FilterHeader::filterEdited, grid, [model](const QString &field, const QString &text) {
        db::guard([&] { model->setFilterText(field, text); });
    });
    // The footer is told how many columns the frozen pane holds each time the freeze changes.
    QObject::connect(parts.frozen, &FrozenColumns::changed, footer, [this] { footer->setFrozenCount(parts.frozen->frozenCount()); });
    QObject::connect(filterBar, &FilterBar::clearRequested, grid, [grid] { grid->clearFilter(); });
    QObject::connect(parts.groupBar, &GroupByBar::groupingRequested, grid, [grid](const QStringList &f) { grid->setGroupColumns(f); });
    // A reset and the end of an announcement both lead to rowsLaidOut, which skips the first while
    // the model is still announcing.
    QObject::connect(model, &QAbstractItemModel::modelReset, grid, [this] { rowsLaidOut(); });
    QObject::connect(model, &GridModel::rowsSettled, grid, [this] { rowsLaidOut(); });

    // The rows and the navigator.
    QObject::connect(model, &QAbstractItemModel::rowsInserted, grid, [this] { actions->updateNavigator(); });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, grid, [this] { actions->updateNavigator(); });
    QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, grid, [this] { actions->updateNavigator(); });
    QObject::connect(view, &GridView::deleteRequested, grid, [this] { actions->deleteSelected(); });
    // Insert is a no-op when RecordActions reports that no row may be inserted.
    QObject::connect(view, &GridView::insertRequested, grid, [this] {
        if (actions->canInsert())
            actions->insertRow();
    });
    QObject::connect(view, &GridView::cancelRequested, grid, [this] { actions->cancelInsert(); });
    // row is a view row. groupNodeAt gives a negative node for a record row, which is ignored.
    // After expanding or collapsing, the group row becomes current and selected, in the column the
    // link last remembered, or column 0 when that is negative.
    QObject::connect(view, &GridView::groupToggled, grid, [this, model, view](int row, bool expand) {
        const int node = model->groupNodeAt(row);
        if (node < 0)
            return;
        model->setExpanded(node, expand);
        const QModelIndex idx = model->index(row, std::max(0, link->currentColumn()));
        view->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        actions->updateNavigator();
    });
    // The navigator's button number is passed as given to RecordActions::navigate, inside
    // db::guard.
    QObject::connect(parts.navigator, &RecordNavigator::clicked, grid, [this](int b) { db::guard([&] { actions->navigate(b); }); });

    // Copy and the menus.
    copyAction = new QAction(QStringLiteral("Copy"), grid);
    copyAction->setObjectName(QStringLiteral("copyAction"));
    copyAction->setShortcut(QKeySequence::Copy); // shown in the menu; the view takes the key itself
    // With a widget context the key only fires while the action's own widget has focus, so the
    // view's copyRequested does the work.
    copyAction->setShortcutContext(Qt::WidgetShortcut);
    resetLayoutAction = new QAction(QStringLiteral("Reset layout"), grid);
    resetLayoutAction->setObjectName(QStringLiteral("resetLayoutAction"));
    fitAllAction = new QAction(QStringLiteral("Fit all columns"), grid);
    fitAllAction->setObjectName(QStringLiteral("fitAllAction"));
    // Each shown column is resized through the view; hidden columns are skipped because
    // shownColumnIndexes leaves them out.
    QObject::connect(fitAllAction, &QAction::triggered, grid, [grid] {
        for (int logical : grid->shownColumnIndexes())
            grid->view()->resizeColumnToContents(logical);
    });
    QObject::connect(copyAction, &QAction::triggered, grid, [grid] { grid->copySelection(); });
    QObject::connect(resetLayoutAction, &QAction::triggered, grid, [grid] { grid->resetLayout(); });
    QObject::connect(view, &GridView::copyRequested, grid, [grid] { grid->copySelection(); });
    // For a scroll area Qt reports the menu position in viewport coordinates, so for the two views
    // the menu is placed from the viewport, and for the headers from the header itself.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(view, &QWidget::customContextMenuRequested, grid,
                     [this, view](const QPoint &pos) { showContextMenu(view->viewport(), pos); });
    QObject::connect(header, &QWidget::customContextMenuRequested, grid,
                     [this, header](const QPoint &pos) { showContextMenu(header, pos); });
    GridView *frozenView = parts.frozen->view();
    frozenView->setContextMenuPolicy(Qt::CustomContextMenu);
    parts.frozen->header()->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(frozenView, &QWidget::customContextMenuRequested, grid,
                     [this, frozenView](const QPoint &pos) { showContextMenu(frozenView->viewport(), pos); });
    QObject::connect(parts.frozen->header(), &QWidget::customContextMenuRequested, grid,
                     [this](const QPoint &pos) { showContextMenu(parts.frozen->header(), pos); });
}

// Private is complete before the look is applied, since applyLook touches every part.
DataGrid::DataGrid(QWidget *parent) : QWidget(parent), d(std::make_unique<Private>(this)) {
    d->applyLook();
    d->actions->updateNavigator();
}

DataGrid::~DataGrid() {
    // Stop following the dataset first: it may outlive the grid and still announce rows.
    delete d->link;
    d->link = nullptr;
    // The child widgets read the look held in d while they go (focus changes and hiding during
    // their destruction repaint and re-lay out the filter row): let them go while d is alive.
    const QList<QObject *> children = this->children();
    // The list is copied first because deleting a child removes it from children().
    for (QObject *child : children)
        delete child;
    // Private goes last, after no child can read its look.
    d.reset();
}

// Runs after a reset or once announced rows settle. The view's current row is moved to the
// dataset's current row. The current cell is only made sure of while the view has focus. The
// filter bar's text and the group bar are refreshed.
void DataGrid::Private::rowsLaidOut() {
    if (parts.model->isAnnouncing())
        return; // rowsSettled follows
    link->syncViewToDataset();
    if (parts.view->hasFocus())
        parts.view->ensureCurrentCell();
    filterBar->showDescription(parts.model->filterDescription());
    parts.groupBar->update();
}

void DataGrid::Private::applyLook() {
    // styleSheet may be null; resolve receives it with the grid as given.
    look = GridLook::resolve(styleSheet, q);
    GridView *view = parts.view;
    parts.header->setLook(&look);
    parts.indicator->setLook(&look);
    delegate->setLook(&look);
    view->setLook(&look);
    parts.groupBar->setLook(&look);
    // Base and Window both get the background, with auto fill, so the area below the last row
    // shows the grid's background.
    QPalette vp = view->viewport()->palette();
    vp.setColor(QPalette::Base, look.background);
    vp.setColor(QPalette::Window, look.background);
    view->viewport()->setPalette(vp);
    view->viewport()->setAutoFillBackground(true);
    filterBar->setLook(look);
    // Row height follows the view's font: a font 16 px high gives 21 px rows.
    view->verticalHeader()->setDefaultSectionSize(QFontMetrics(view->font()).height() + 5);
    view->verticalHeader()->setMinimumSectionSize(8);
    // Sizes may have changed with the font, so the header and the view ask their layouts again.
    parts.header->updateGeometry();
    view->updateGeometry();
    view->viewport()->update();
    parts.frozen->setLook(&look);
}

// The menu lives on the stack and exec blocks, so actions created with menu.addAction(QString)
// belong to it and go with it. The shared Copy, Fit and Reset actions belong to the grid. Over
// rows only Copy is offered; over either header the column's actions follow.
void DataGrid::Private::showContextMenu(QWidget *on, const QPoint &pos) {
    QMenu menu(on);
    menu.addAction(copyAction);
    if (on == parts.header || on == parts.frozen->header()) {
        // Both headers are FilterHeaders; logicalIndexAt gives -1 outside every section, and the
        // footer receives that value too.
        const int logical = static_cast<QHeaderView *>(on)->logicalIndexAt(pos);
        footer->addKindActions(&menu, logical);
        menu.addSeparator();
        if (logical >= 0 && logical < columns.size()) {
            const QString field = columns[logical].fieldName;
            QAction *freeze = menu.addAction(QStringLiteral("Freeze columns up to here"));
            freeze->setObjectName(QStringLiteral("freezeAction"));
            // The column is captured by field name, so the action still names the right column
            // after the menu is gone.
            QObject::connect(freeze, &QAction::triggered, q, [this, field] { parts.frozen->freezeThrough(field); });
        }
        // Unfreeze is offered only while some column is frozen.
        if (!parts.frozen->frozenThrough().isEmpty()) {
            QAction *unfreeze = menu.addAction(QStringLiteral("Unfreeze"));
            unfreeze->setObjectName(QStringLiteral("unfreezeAction"));
            QObject::connect(unfreeze, &QAction::triggered, q, [this] { parts.frozen->freezeThrough(QString()); });
        }
        menu.addAction(fitAllAction);
        menu.addAction(resetLayoutAction);
    }
    menu.exec(on->mapToGlobal(pos));
}

// The header editors are rebuilt in both headers because the new dataset's fields may differ.
void DataGrid::setDataset(db::Dataset *dataset) {
    d->link->setDataset(dataset);
    d->parts.header->rebuildEditors();
    d->parts.frozen->header()->rebuildEditors();
    d->actions->updateNavigator();
}

db::Dataset *DataGrid::dataset() const { return d->link->dataset(); }

// The design is applied first: section sizes and hidden flags by logical index, then positions. A
// kept layout is read last, so it overrides the design only when a layout name is set.
void DataGrid::setColumns(const QList<GridColumn> &columns) {
    d->columns = columns;
    d->parts.model->setColumns(columns);
    FilterHeader *header = d->parts.header;
    header->rebuildEditors();
    for (int i = 0; i < columns.size(); ++i) {
        header->resizeSection(i, columns[i].shownWidth());
        header->setSectionHidden(i, !columns[i].visible);
    }
    header->adjustPositions();
    d->parts.frozen->header()->rebuildEditors();
    // Freezing again through the same name lets FrozenColumns check it against the new columns.
    d->parts.frozen->freezeThrough(d->parts.frozen->frozenThrough()); // unless that column is gone
    d->actions->updateNavigator();
    if (!d->layoutMemory->name().isEmpty())
        d->layoutMemory->read();
}

const QList<GridColumn> &DataGrid::columns() const { return d->columns; }

void DataGrid::setStyleSheetDef(const GridStyleSheet *styleSheet) {
    d->styleSheet = styleSheet;
    d->applyLook();
}

void DataGrid::setDataOptions(const GridDataOptions &options) {
    d->actions->setOptions(options);
    // Editing and inserting are passed to the model as well as to RecordActions, and the navigator
    // is refreshed so its buttons match.
    d->parts.model->setEditable(options.editing, options.inserting);
    d->actions->updateNavigator();
}

void DataGrid::setEnterMovesToNextCell(bool on) { d->parts.view->setEnterMovesToNextCell(on); }

// Both the editor shown in the header and the model's filter are set.
void DataGrid::setFilterText(const QString &fieldName, const QString &text) {
    d->parts.header->setFilterText(fieldName, text);
    d->parts.model->setFilterText(fieldName, text);
}

QString DataGrid::filterText(const QString &fieldName) const { return d->parts.model->filterText(fieldName); }

void DataGrid::clearFilter() {
    d->parts.header->clearAll();
    d->parts.model->clearFilter();
}

void DataGrid::setGroupColumns(const QStringList &fieldNames) {
    // Names the model has no column for are dropped, and so are repeats, compared ignoring case:
    // {"City", "city", "Nope"} becomes {"City"}.
    QStringList valid;
    for (const QString &f : fieldNames)
        if (d->parts.model->modelColumnOf(f) >= 0 && !valid.contains(f, Qt::CaseInsensitive))
            valid << f;
    d->parts.model->setGroupColumns(valid);
    d->parts.groupBar->update();
}

QStringList DataGrid::groupColumns() const { return d->parts.model->groupColumns(); }

void DataGrid::expandAllGroups() { d->parts.model->expandAll(); }

// A segment with a group node is one group row. Any other segment is the range [begin, end) of the
// model's ordered rows, each a record at the deepest level. With two group columns, records get
// level 2.
QList<DataGrid::ShownRow> DataGrid::shownRows() const {
    QList<ShownRow> out;
    const int levels = d->parts.model->groupLevels();
    for (const GridModel::Segment &s : d->parts.model->segments()) {
        if (s.node >= 0) {
            out.push_back(ShownRow{-1, d->parts.model->groupLevel(s.node), d->parts.model->groupText(s.node)});
            continue;
        }
        for (qsizetype i = s.begin; i < s.end; ++i)
            out.push_back(ShownRow{d->parts.model->orderedRows()[size_t(i)], levels, QString()});
    }
    return out;
}

// Walks the header's on-screen order, maps each position to its logical column, and keeps only
// shown columns within columns().
QList<int> DataGrid::shownColumnIndexes() const {
    QList<int> out;
    QHeaderView *h = d->parts.header;
    for (int v = 0; v < h->count(); ++v) {
        const int logical = h->logicalIndex(v);
        if (logical >= 0 && logical < d->columns.size() && !h->isSectionHidden(logical))
            out.push_back(logical);
    }
    return out;
}

// Copies of the design whose width is replaced by the section's size on screen.
QList<GridColumn> DataGrid::shownColumns() const {
    QList<GridColumn> out;
    for (int logical : shownColumnIndexes()) {
        GridColumn c = d->columns[logical];
        c.width = d->parts.header->sectionSize(logical);
        out.push_back(c);
    }
    return out;
}

ShownRowsView DataGrid::shownRowsView() const { return ShownRowsView(*d->parts.model); }

TotalsView DataGrid::totalsView() const { return TotalsView(*d->parts.totals, *d->parts.model); }

const GridLook &DataGrid::look() const { return d->look; }

QProgressBar *DataGrid::progressBar() const { return d->progress; }

// This is the default section size that applyLook sets from the font.
int DataGrid::rowHeight() const { return d->parts.view->verticalHeader()->defaultSectionSize(); }

int DataGrid::headerHeight() const { return d->parts.header->sectionHeight(); }

// Empty for no dataset, an out-of-range row or an unknown field. A WideMemo shows only its first
// line, or nothing when null. Other fields use the model's formatter.
QString DataGrid::displayText(qsizetype datasetRow, const QString &fieldName) const {
    const db::Dataset *dataset = d->link->dataset();
    if (!dataset || datasetRow < 0 || datasetRow >= dataset->rowCount())
        return {};
    const int col = dataset->rows().indexOf(fieldName);
    if (col < 0)
        return {};
    const db::RowSet &rs = dataset->rows();
    if (rs.field(col).type == db::FieldType::WideMemo)
        return rs.isNull(datasetRow, col) ? QString() : firstLine(rs.text(datasetRow, col));
    return d->parts.model->format().text(rs, datasetRow, col);
}

QTableView *DataGrid::view() const { return d->parts.view; }

// isVisibleTo(this) judges the bar against the grid, so the answer holds even while the grid
// itself is not shown.
QString DataGrid::filterBarText() const { return d->filterBar->isVisibleTo(this) ? d->filterBar->text() : QString(); }

QString DataGrid::navigatorInfo() const { return d->parts.navigator->infoText(); }

// A negative count hands the panel back to RecordActions.
void DataGrid::showRowsRead(qint64 rows) {
    if (rows < 0)
        d->actions->updateNavigator();
    else
        d->parts.navigator->setInfoText(QStringLiteral("%1 rows read").arg(rows));
}

qsizetype DataGrid::focusedDatasetRow() const { return d->link->focusedDatasetRow(); }

void DataGrid::setLayoutName(const QString &name) { d->layoutMemory->setName(name); }

QString DataGrid::layoutName() const { return d->layoutMemory->name(); }

void DataGrid::saveLayout() { d->layoutMemory->save(); }

void DataGrid::resetLayout() { d->layoutMemory->reset(); }

void DataGrid::freezeColumnsThrough(const QString &fieldName) { d->parts.frozen->freezeThrough(fieldName); }

QString DataGrid::frozenThrough() const { return d->parts.frozen->frozenThrough(); }

// The spanned rows are counted before any cell is collected, so an oversized selection is refused
// with a modal box on the window before the copy starts.
void DataGrid::copySelection() {
    const QModelIndex current = d->parts.view->currentIndex();
    const QItemSelection selection = d->parts.view->selectionModel()->selection();
    const qsizetype count = SelectedCells::spannedRows(selection);
    if (count > GridClipboard::MaxRows) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Copy"),
                        QStringLiteral("%1 rows are selected: at most %2 rows can be copied at once. Export the grid "
                                       "to take them all.")
                            .arg(QLocale().toString(count), QLocale().toString(GridClipboard::MaxRows)),
                        QMessageBox::Ok, window());
        box.setObjectName(QStringLiteral("copyRefused"));
        box.exec();
        return;
    }
    SelectedCells cells = SelectedCells::of(selection, shownColumnIndexes());
    // A selection that is empty, or covers only the focused row, becomes the focused cell: a whole
    // selected row 5 with focus on row 5 copies one cell.
    if (current.isValid() && (cells.rows.empty() || (cells.rows.size() == 1 && cells.rows.front() == current.row()))) {
        // Only the focused row: its focused cell, as a spreadsheet copies the cell under the cursor.
        cells.rows = {current.row()};
        cells.columns = {current.column()};
    }
    if (cells.rows.empty())
        return;
    // The row list is moved into GridClipboard, whose mime data replaces the clipboard's contents.
    QApplication::clipboard()->setMimeData(GridClipboard(*d->parts.model, std::move(cells.rows), cells.columns).mimeData());
}

} // namespace grid
