#include "DataGrid.h"

#include "DataGridPrivate.h"

#include "GridClipboard.h"

#include "db/Activity.h"
#include "db/AppError.h"
#include "db/Query.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QItemSelection>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

namespace grid {

namespace {
constexpr int defaultColumnWidth = 64;
}

DataGrid::DataGrid(QWidget *parent) : QWidget(parent), d(new Private(this)) { d->build(); }

DataGrid::~DataGrid() {
    // The window outlives the grid: stop listening to it before d goes, rather than count on
    // no event of the window arriving while the grid is taken down.
    if (d->watchedWindow)
        d->watchedWindow->removeEventFilter(this);
    for (const auto &c : d->datasetConnections)
        disconnect(c);
    // The child widgets read the look held in d while they go (focus changes and hiding during
    // their destruction repaint and re-lay out the filter row): let them go while d is alive.
    const QList<QObject *> children = this->children();
    for (QObject *child : children)
        delete child;
    delete d;
}

void DataGrid::Private::build() {
    model = new GridModel(q);
    view = new GridView(q);
    view->setObjectName(QStringLiteral("gridView"));
    header = new FilterHeader(view);
    view->setHorizontalHeader(header);
    indicator = new RowIndicator(view);
    view->setVerticalHeader(indicator);
    view->setGridModel(model);
    header->setGridModel(model);
    indicator->setGridModel(model);
    delegate = new GridDelegate(view, model);
    view->setItemDelegate(delegate);

    groupBar = new GroupByBar(q);
    groupBar->setGridModel(model);

    filterBar = new QWidget(q);
    filterBar->setObjectName(QStringLiteral("filterBar"));
    filterBar->setAutoFillBackground(true);
    auto *fl = new QHBoxLayout(filterBar);
    fl->setContentsMargins(4, 2, 4, 2);
    filterBarClear = new QToolButton(filterBar);
    filterBarClear->setObjectName(QStringLiteral("filterBarClear"));
    filterBarClear->setText(QStringLiteral("\u2715"));
    filterBarClear->setToolTip(QStringLiteral("Clear filter"));
    filterBarClear->setAutoRaise(true);
    filterBarClear->setFocusPolicy(Qt::NoFocus);
    filterBarClear->setProperty(db::Activity::SupersedingInput, true); // as Esc in the filter cells
    filterBarText = new QLabel(filterBar);
    filterBarText->setObjectName(QStringLiteral("filterBarText"));
    filterBarText->setTextFormat(Qt::PlainText);
    fl->addWidget(filterBarClear);
    fl->addWidget(filterBarText, 1);
    filterBar->hide();

    progress = new QProgressBar(q);
    progress->setObjectName(QStringLiteral("exportProgress"));
    progress->setTextVisible(true);
    progress->hide();

    navigator = new RecordNavigator(q);

    auto *layout = new QVBoxLayout(q);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(groupBar);
    layout->addWidget(view, 1);
    totals = new GridTotals(model, q);
    footer = new TotalsFooter(view, model, totals, q); // hidden until a total is chosen
    layout->addWidget(footer);
    selectionSummary = new SelectionSummary(view, model);
    layout->addWidget(filterBar);
    layout->addWidget(progress);
    layout->addWidget(navigator);
    q->setFocusProxy(view);

    QObject::connect(header, &FilterHeader::filterEdited, q, [this](const QString &field, const QString &text) {
        db::guard([&] { model->setFilterText(field, text); });
    });
    QObject::connect(filterBarClear, &QToolButton::clicked, q, [this] { q->clearFilter(); });
    QObject::connect(groupBar, &GroupByBar::groupingRequested, q, [this](const QStringList &f) { q->setGroupColumns(f); });
    auto rowsReset = [this] {
        if (model->isAnnouncing())
            return; // rowsSettled follows
        syncViewToDataset();
        if (view->hasFocus())
            view->ensureCurrentCell();
        updateFilterBar();
        groupBar->update();
    };
    QObject::connect(model, &QAbstractItemModel::modelReset, q, rowsReset);
    QObject::connect(model, &GridModel::rowsSettled, q, rowsReset);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, q, [this] { updateNavigator(); });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, q, [this] { updateNavigator(); });
    QObject::connect(view->selectionModel(), &QItemSelectionModel::currentChanged, q,
                     [this](const QModelIndex &cur) { onViewCurrentChanged(cur); });
    QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, q, [this] { updateNavigator(); });
    QObject::connect(view, &GridView::deleteRequested, q, [this] { deleteSelected(); });
    QObject::connect(view, &GridView::insertRequested, q, [this] {
        if (canInsert())
            insertRow();
    });
    QObject::connect(view, &GridView::cancelRequested, q, [this] { cancelInsert(); });
    QObject::connect(view, &GridView::groupToggled, q, [this](int row, bool expand) {
        const int node = model->groupNodeAt(row);
        if (node < 0)
            return;
        model->setExpanded(node, expand);
        const QModelIndex idx = model->index(row, std::max(0, currentColumn));
        view->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        updateNavigator();
    });
    QObject::connect(navigator, &RecordNavigator::clicked, q, [this](int b) { db::guard([&] { navigate(b); }); });

    copyAction = new QAction(QStringLiteral("Copy"), q);
    copyAction->setObjectName(QStringLiteral("copyAction"));
    copyAction->setShortcut(QKeySequence::Copy); // shown in the menu; the view takes the key itself
    copyAction->setShortcutContext(Qt::WidgetShortcut);
    resetLayoutAction = new QAction(QStringLiteral("Reset layout"), q);
    resetLayoutAction->setObjectName(QStringLiteral("resetLayoutAction"));
    QObject::connect(copyAction, &QAction::triggered, q, [this] { q->copySelection(); });
    QObject::connect(resetLayoutAction, &QAction::triggered, q, [this] { q->resetLayout(); });
    QObject::connect(view, &GridView::copyRequested, q, [this] { q->copySelection(); });
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(view, &QWidget::customContextMenuRequested, q,
                     [this](const QPoint &pos) { showContextMenu(view->viewport(), pos); });
    QObject::connect(header, &QWidget::customContextMenuRequested, q, [this](const QPoint &pos) { showContextMenu(header, pos); });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, q, [this] { q->saveLayout(); });
    applyLook();
    updateNavigator();
}

void DataGrid::Private::applyLook() {
    look = GridLook::resolve(styleSheet, q);
    header->setLook(&look);
    indicator->setLook(&look);
    delegate->setLook(&look);
    view->setLook(&look);
    groupBar->setLook(&look);
    QPalette vp = view->viewport()->palette();
    vp.setColor(QPalette::Base, look.background);
    vp.setColor(QPalette::Window, look.background);
    view->viewport()->setPalette(vp);
    view->viewport()->setAutoFillBackground(true);
    QPalette fp = filterBar->palette();
    fp.setColor(QPalette::Window, look.filterBoxBackground);
    fp.setColor(QPalette::WindowText, look.filterBoxText);
    filterBar->setPalette(fp);
    view->verticalHeader()->setDefaultSectionSize(QFontMetrics(view->font()).height() + 5);
    view->verticalHeader()->setMinimumSectionSize(8);
    header->updateGeometry();
    view->updateGeometry();
    view->viewport()->update();
}

void DataGrid::setDataset(db::Dataset *dataset) {
    for (const auto &c : d->datasetConnections)
        disconnect(c);
    d->datasetConnections.clear();
    d->dataset = dataset;
    d->bookmark = -1;
    d->model->setDataset(dataset);
    d->connectDataset();
    d->header->rebuildEditors();
    d->updateNavigator();
}

db::Dataset *DataGrid::dataset() const { return d->dataset; }

void DataGrid::Private::connectDataset() {
    db::Dataset *ds = dataset;
    if (!ds)
        return;
    auto &c = datasetConnections;
    c << QObject::connect(ds, &db::Dataset::rowsReset, q, [this] {
        bookmark = -1;
        // the columns may have changed with the rows: bind them again, in the same reset
        model->rebuild();
    });
    c << QObject::connect(ds, &db::Dataset::rowInserted, q, [this](qsizetype row) {
        if (bookmark >= row)
            ++bookmark;
        if (!batch)
            rebuild();
    });
    c << QObject::connect(ds, &db::Dataset::rowRemoved, q, [this](qsizetype row) {
        if (bookmark == row)
            bookmark = -1;
        else if (bookmark > row)
            --bookmark;
        if (!batch)
            rebuild();
    });
    c << QObject::connect(ds, &db::Dataset::rowChanged, q, [this](qsizetype row) {
        const int vr = model->viewRowOfDatasetRow(row);
        if (vr >= 0)
            emit model->dataChanged(model->index(vr, 0), model->index(vr, model->columnCount() - 1));
    });
    c << QObject::connect(ds, &db::Dataset::currentRowChanged, q, [this](qsizetype row) {
        // A new row becomes current only after it was announced: show it now, filter or not.
        if (dataset->state() == db::Dataset::State::Insert && row >= 0 && model->recordPosition(row) == 0 && !batch) {
            rebuild();
            return;
        }
        if (!syncing)
            syncViewToDataset();
    });
    c << QObject::connect(ds, &db::Dataset::stateChanged, q, [this] {
        updateNavigator();
        indicator->viewport()->update();
    });
    c << QObject::connect(ds, &QObject::destroyed, q, [this] {
        datasetConnections.clear();
        model->setDataset(nullptr);
        updateNavigator();
    });
}

void DataGrid::Private::rebuild() { model->rebuild(); }

qsizetype DataGrid::Private::focusedDatasetRow() const {
    const QModelIndex cur = view->currentIndex();
    return cur.isValid() ? model->datasetRow(cur.row()) : -1;
}

void DataGrid::Private::syncViewToDataset() {
    QScopedValueRollback<bool> guardSync(syncing, true);
    int vr = -1;
    if (dataset && dataset->isOpen() && model->rowCount() > 0) {
        qsizetype r = dataset->currentRow();
        if (model->recordPosition(r) == 0) {
            // The dataset's row is filtered out: the first shown record becomes current, so
            // what the window reads from the dataset is always a row the user can see.
            const qsizetype first = model->recordAtPosition(0);
            if (first >= 0 && first != r) {
                dataset->setCurrentRow(first);
                r = first;
            }
        }
        vr = model->viewRowOfDatasetRow(r);
        if (vr < 0) // inside collapsed groups: the innermost group row that is shown
            for (int node : model->groupPathOf(r)) {
                const int gr = model->viewRowOfGroupNode(node);
                if (gr < 0)
                    break;
                vr = gr;
            }
        if (vr < 0)
            vr = 0;
    }
    if (vr >= 0) {
        const int col = std::clamp(currentColumn, 0, std::max(0, model->columnCount() - 1));
        const QModelIndex idx = model->index(vr, col);
        if (view->currentIndex() != idx || !view->selectionModel()->isRowSelected(vr, {}))
            view->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        view->scrollTo(idx);
    }
    updateNavigator();
    indicator->viewport()->update();
    emit q->focusedRowChanged(focusedDatasetRow());
}

void DataGrid::Private::onViewCurrentChanged(const QModelIndex &current) {
    indicator->viewport()->update();
    if (syncing) {
        updateNavigator();
        return;
    }
    if (current.isValid())
        currentColumn = current.column();
    const qsizetype r = current.isValid() ? model->datasetRow(current.row()) : -1;
    if (r >= 0 && dataset && dataset->isOpen() && r != dataset->currentRow()) {
        bool ok;
        {
            QScopedValueRollback<bool> guardSync(syncing, true);
            // Leaving a row being inserted stores it (or drops it when nothing was typed).
            ok = db::guard([&] {
                if (dataset->state() == db::Dataset::State::Insert)
                    dataset->checkBrowseMode();
                dataset->setCurrentRow(r);
            });
        }
        if (!ok || model->datasetRow(view->currentIndex().row()) != dataset->currentRow())
            syncViewToDataset();
    }
    updateNavigator();
    emit q->focusedRowChanged(focusedDatasetRow());
}

bool DataGrid::Private::canModify() const { return dataset && dataset->isOpen() && !dataset->isReadOnly(); }
bool DataGrid::Private::canInsert() const { return canModify() && options.inserting; }
bool DataGrid::Private::canDelete() const {
    return canModify() && options.deleting && dataset->rowCount() > 0
           && (focusedDatasetRow() >= 0 || !view->selectionModel()->selectedRows().isEmpty());
}
bool DataGrid::Private::canEditCell() const {
    const QModelIndex cur = view->currentIndex();
    return canModify() && (options.editing || options.inserting) && cur.isValid() && (model->flags(cur) & Qt::ItemIsEditable);
}

void DataGrid::Private::updateNavigator() {
    const int rows = model->rowCount();
    const int cur = view->currentIndex().isValid() ? view->currentIndex().row() : -1;
    const bool open = dataset && dataset->isOpen();
    const bool inserting = open && dataset->state() == db::Dataset::State::Insert;
    auto set = [&](RecordNavigator::Button b, bool on) { navigator->button(b)->setEnabled(on); };
    set(RecordNavigator::First, cur > 0);
    set(RecordNavigator::PriorPage, cur > 0);
    set(RecordNavigator::Prior, cur > 0);
    set(RecordNavigator::Next, rows > 0 && cur < rows - 1);
    set(RecordNavigator::NextPage, rows > 0 && cur < rows - 1);
    set(RecordNavigator::Last, rows > 0 && cur < rows - 1);
    set(RecordNavigator::Insert, canInsert());
    set(RecordNavigator::Delete, canDelete());
    set(RecordNavigator::Edit, options.editing && canEditCell() && !view->isEditing());
    set(RecordNavigator::Post, inserting && canModify());
    set(RecordNavigator::Cancel, inserting && canModify());
    set(RecordNavigator::Refresh, open && qobject_cast<db::Query *>(dataset.data()) != nullptr);
    set(RecordNavigator::SaveBookmark, focusedDatasetRow() >= 0);
    set(RecordNavigator::GotoBookmark, open && bookmark >= 0 && bookmark < dataset->rowCount());
    set(RecordNavigator::Filter, model->columnCount() > 0);
    const qsizetype position = open ? model->recordPosition(dataset->currentRow()) : 0;
    navigator->setInfo(position, model->recordCount());
}

void DataGrid::Private::updateFilterBar() {
    const QString text = model->filterDescription();
    filterBarText->setText(text);
    filterBar->setVisible(!text.isEmpty());
}

void DataGrid::Private::moveToViewRow(int row) {
    const int rows = model->rowCount();
    if (rows == 0)
        return;
    row = std::clamp(row, 0, rows - 1);
    const QModelIndex idx = model->index(row, std::clamp(currentColumn, 0, model->columnCount() - 1));
    view->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->scrollTo(idx);
}

void DataGrid::Private::navigate(int button) {
    const int cur = view->currentIndex().isValid() ? view->currentIndex().row() : -1;
    switch (RecordNavigator::Button(button)) {
    case RecordNavigator::First: moveToViewRow(0); break;
    case RecordNavigator::PriorPage: moveToViewRow(cur - view->pageRows()); break;
    case RecordNavigator::Prior: moveToViewRow(cur - 1); break;
    case RecordNavigator::Next: moveToViewRow(cur + 1); break;
    case RecordNavigator::NextPage: moveToViewRow(cur + view->pageRows()); break;
    case RecordNavigator::Last: moveToViewRow(model->rowCount() - 1); break;
    case RecordNavigator::Insert:
        if (canInsert())
            insertRow();
        break;
    case RecordNavigator::Delete: deleteSelected(); break;
    case RecordNavigator::Edit:
        if (canEditCell()) {
            view->setFocus();
            view->edit(view->currentIndex());
        }
        break;
    case RecordNavigator::Post:
        if (dataset && dataset->state() == db::Dataset::State::Insert) {
            view->finishEditing(true);
            dataset->post();
        }
        break;
    case RecordNavigator::Cancel: cancelInsert(); break;
    case RecordNavigator::Refresh:
        if (auto *query = qobject_cast<db::Query *>(dataset.data())) {
            view->finishEditing(true);
            query->refresh();
        }
        break;
    case RecordNavigator::SaveBookmark: bookmark = focusedDatasetRow(); break;
    case RecordNavigator::GotoBookmark:
        if (dataset && bookmark >= 0 && bookmark < dataset->rowCount()) {
            model->expandPathTo(bookmark);
            if (model->viewRowOfDatasetRow(bookmark) >= 0) {
                dataset->setCurrentRow(bookmark);
                syncViewToDataset();
            }
        }
        break;
    case RecordNavigator::Filter: {
        const QModelIndex c = view->currentIndex();
        header->focusEditor(c.isValid() ? c.column() : -1);
        break;
    }
    case RecordNavigator::ButtonCount: break;
    }
    updateNavigator();
}

void DataGrid::Private::insertRow() {
    db::guard([&] {
        view->finishEditing(true);
        dataset->append();
        // open the first cell that can be typed into
        const QModelIndex cur = view->currentIndex();
        if (!cur.isValid())
            return;
        QHeaderView *h = view->horizontalHeader();
        for (int v = 0; v < h->count(); ++v) {
            const int logical = h->logicalIndex(v);
            const QModelIndex idx = model->index(cur.row(), logical);
            if (!h->isSectionHidden(logical) && (model->flags(idx) & Qt::ItemIsEditable)) {
                view->setFocus();
                view->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                view->edit(idx);
                break;
            }
        }
    });
    updateNavigator();
}

void DataGrid::Private::cancelInsert() {
    if (!dataset || dataset->state() != db::Dataset::State::Insert)
        return;
    view->finishEditing(false);
    db::guard([&] { dataset->cancel(); });
}

void DataGrid::Private::deleteSelected() {
    db::guard([&] {
        if (!canDelete())
            return;
        view->finishEditing(true);
        std::vector<qsizetype> rows;
        for (const QModelIndex &i : view->selectionModel()->selectedRows()) {
            const qsizetype r = model->datasetRow(i.row());
            if (r >= 0)
                rows.push_back(r);
        }
        if (rows.empty()) {
            const qsizetype r = focusedDatasetRow();
            if (r < 0)
                return;
            rows.push_back(r);
        }
        if (options.deletingConfirmation) {
            QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"),
                            rows.size() > 1 ? QStringLiteral("Delete all selected records?") : QStringLiteral("Delete record?"),
                            QMessageBox::Ok | QMessageBox::Cancel, q->window());
            box.setObjectName(QStringLiteral("deleteConfirmation"));
            box.setDefaultButton(QMessageBox::Ok);
            if (box.exec() != QMessageBox::Ok)
                return;
        }
        struct Batch {
            Private *p;
            explicit Batch(Private *pp) : p(pp) { p->batch = true; }
            ~Batch() {
                p->batch = false;
                p->rebuild();
            }
        } batchGuard(this);
        if (dataset)
            dataset->deleteRows(rows); // a failure stops there and leaves that row listed
    });
    updateNavigator();
}

void DataGrid::setColumns(const QList<GridColumn> &columns) {
    d->columns = columns;
    d->model->setColumns(columns);
    d->header->rebuildEditors();
    for (int i = 0; i < columns.size(); ++i) {
        d->header->resizeSection(i, columns[i].width > 0 ? columns[i].width : defaultColumnWidth);
        d->header->setSectionHidden(i, !columns[i].visible);
    }
    d->header->adjustPositions();
    d->updateNavigator();
    if (!d->layoutName.isEmpty())
        d->readLayout();
}

const QList<GridColumn> &DataGrid::columns() const { return d->columns; }

void DataGrid::setStyleSheetDef(const GridStyleSheet *styleSheet) {
    d->styleSheet = styleSheet;
    d->applyLook();
}

void DataGrid::setDataOptions(const GridDataOptions &options) {
    d->options = options;
    d->model->setEditable(options.editing, options.inserting);
    d->updateNavigator();
}

void DataGrid::setEnterMovesToNextCell(bool on) { d->view->setEnterMovesToNextCell(on); }

void DataGrid::setFilterText(const QString &fieldName, const QString &text) {
    d->header->setFilterText(fieldName, text);
    d->model->setFilterText(fieldName, text);
}

QString DataGrid::filterText(const QString &fieldName) const { return d->model->filterText(fieldName); }

void DataGrid::clearFilter() {
    d->header->clearAll();
    d->model->clearFilter();
}

void DataGrid::setGroupColumns(const QStringList &fieldNames) {
    QStringList valid;
    for (const QString &f : fieldNames)
        if (d->model->modelColumnOf(f) >= 0 && !valid.contains(f, Qt::CaseInsensitive))
            valid << f;
    d->model->setGroupColumns(valid);
    d->groupBar->update();
}

QStringList DataGrid::groupColumns() const { return d->model->groupColumns(); }

void DataGrid::expandAllGroups() { d->model->expandAll(); }

QList<DataGrid::ShownRow> DataGrid::shownRows() const {
    QList<ShownRow> out;
    const int levels = d->model->groupLevels();
    for (const GridModel::Segment &s : d->model->segments()) {
        if (s.node >= 0) {
            out.push_back(ShownRow{-1, d->model->groupLevel(s.node), d->model->groupText(s.node)});
            continue;
        }
        for (qsizetype i = s.begin; i < s.end; ++i)
            out.push_back(ShownRow{d->model->orderedRows()[size_t(i)], levels, QString()});
    }
    return out;
}

QList<int> DataGrid::shownColumnIndexes() const {
    QList<int> out;
    QHeaderView *h = d->header;
    for (int v = 0; v < h->count(); ++v) {
        const int logical = h->logicalIndex(v);
        if (logical >= 0 && logical < d->columns.size() && !h->isSectionHidden(logical))
            out.push_back(logical);
    }
    return out;
}

QList<GridColumn> DataGrid::shownColumns() const {
    QList<GridColumn> out;
    for (int logical : shownColumnIndexes()) {
        GridColumn c = d->columns[logical];
        c.width = d->header->sectionSize(logical);
        out.push_back(c);
    }
    return out;
}

const GridModel &DataGrid::model() const { return *d->model; }

const GridLook &DataGrid::look() const { return d->look; }

QProgressBar *DataGrid::progressBar() const { return d->progress; }

int DataGrid::rowHeight() const { return d->view->verticalHeader()->defaultSectionSize(); }

int DataGrid::headerHeight() const { return d->header->sectionHeight(); }

QString DataGrid::displayText(qsizetype datasetRow, const QString &fieldName) const {
    if (!d->dataset || datasetRow < 0 || datasetRow >= d->dataset->rowCount())
        return {};
    const int col = d->dataset->rows().indexOf(fieldName);
    if (col < 0)
        return {};
    const db::RowSet &rs = d->dataset->rows();
    if (rs.field(col).type == db::FieldType::WideMemo)
        return rs.isNull(datasetRow, col) ? QString() : firstLine(rs.text(datasetRow, col));
    return d->model->format().text(rs, datasetRow, col);
}

QTableView *DataGrid::view() const { return d->view; }

QString DataGrid::filterBarText() const { return d->filterBar->isVisibleTo(const_cast<DataGrid *>(this)) ? d->filterBarText->text() : QString(); }

QString DataGrid::navigatorInfo() const { return d->navigator->infoText(); }

void DataGrid::showRowsRead(qint64 rows) {
    if (rows < 0)
        d->updateNavigator();
    else
        d->navigator->setInfoText(QStringLiteral("%1 rows read").arg(rows));
}

qsizetype DataGrid::focusedDatasetRow() const { return d->focusedDatasetRow(); }

// ---------------------------------------------------------------------------------------------
// Layout memory

QString DataGrid::Private::layoutOwner() const { return GridLayoutFile::path() + QLatin1Char('\n') + GridLayoutFile::user(); }

GridLayoutFile::Layout DataGrid::Private::designLayout() const {
    GridLayoutFile::Layout layout;
    for (const GridColumn &c : columns)
        layout.columns << GridLayoutFile::Column{c.fieldName, c.width > 0 ? c.width : defaultColumnWidth, !c.visible};
    return layout;
}

GridLayoutFile::Layout DataGrid::Private::currentLayout() const {
    GridLayoutFile::Layout layout;
    for (int v = 0; v < header->count(); ++v) {
        const int logical = header->logicalIndex(v);
        if (logical < 0 || logical >= columns.size())
            continue;
        const GridColumn &c = columns[logical];
        const bool hidden = header->isSectionHidden(logical);
        // a hidden section has no width to tell: it keeps the design's
        const int width = hidden ? (c.width > 0 ? c.width : defaultColumnWidth) : header->sectionSize(logical);
        layout.columns << GridLayoutFile::Column{c.fieldName, width, hidden};
    }
    layout.groupColumns = model->groupColumns();
    for (const auto &t : totals->kinds())
        layout.totals.append({t.first, ColumnTotals::kindName(t.second)});
    return layout;
}

void DataGrid::Private::applyLayout(const GridLayoutFile::Layout &layout) {
    const int n = int(columns.size());
    // The kept columns the design still has, in their kept order, each once.
    std::vector<int> order;
    std::vector<const GridLayoutFile::Column *> kept(size_t(n), nullptr);
    for (const GridLayoutFile::Column &c : layout.columns) {
        const int logical = model->modelColumnOf(c.fieldName);
        if (logical < 0 || logical >= n || kept[size_t(logical)])
            continue;
        kept[size_t(logical)] = &c;
        order.push_back(logical);
    }
    // A design column the layout lacks goes right after its neighbour in the design.
    for (int i = 0; i < n; ++i)
        if (!kept[size_t(i)])
            order.insert(i == 0 ? order.begin() : std::find(order.begin(), order.end(), i - 1) + 1, i);
    auto hiddenAt = [&](int i) { return kept[size_t(i)] ? kept[size_t(i)]->hidden : !columns[i].visible; };
    bool anyShown = false;
    for (int i = 0; i < n; ++i)
        anyShown = anyShown || !hiddenAt(i);
    for (int i = 0; i < n; ++i) {
        const GridColumn &c = columns[i];
        const int width = kept[size_t(i)] && kept[size_t(i)]->width > 0 ? kept[size_t(i)]->width
                                                                         : (c.width > 0 ? c.width : defaultColumnWidth);
        header->setSectionHidden(i, anyShown ? hiddenAt(i) : !c.visible); // never a grid without columns
        header->resizeSection(i, width);
    }
    for (int v = 0; v < n; ++v)
        header->moveSection(header->visualIndex(order[size_t(v)]), v);
    QStringList groups;
    for (const QString &f : layout.groupColumns)
        if (model->modelColumnOf(f) >= 0 && !groups.contains(f, Qt::CaseInsensitive))
            groups << f;
    if (groups != model->groupColumns()) // regrouping collapses every group
        q->setGroupColumns(groups);
    QList<QPair<QString, ColumnTotals::Kind>> kinds;
    for (const auto &t : layout.totals) {
        const int c = model->modelColumnOf(t.first);
        const ColumnTotals::Kind k = ColumnTotals::kindFromName(t.second);
        if (c >= 0 && ColumnTotals::kindsFor(model->columnType(c)).contains(k))
            kinds.append({t.first, k});
    }
    totals->setKinds(kinds);
    header->adjustPositions();
}

void DataGrid::Private::readLayout() {
    layoutReadFor = layoutOwner();
    layoutAsKept.reset();
    if (columns.isEmpty() || GridLayoutFile::path().isEmpty()) // no layouts kept: the design stands
        return;
    const std::optional<GridLayoutFile::Layout> kept = GridLayoutFile::read(layoutName);
    // Without a kept layout a grid as designed is left untouched; one arranged otherwise (by
    // another user) goes back to the design.
    if (kept)
        applyLayout(*kept);
    else if (currentLayout() != designLayout())
        applyLayout(designLayout());
    layoutAsKept = currentLayout();
}

void DataGrid::setLayoutName(const QString &name) {
    d->layoutName = name;
    if (d->watchedWindow)
        d->watchedWindow->removeEventFilter(this);
    d->watchedWindow = name.isEmpty() ? nullptr : window();
    if (d->watchedWindow)
        d->watchedWindow->installEventFilter(this);
    if (!name.isEmpty())
        d->readLayout();
}

QString DataGrid::layoutName() const { return d->layoutName; }

void DataGrid::saveLayout() {
    // Never under another user than the one the layout was read for: a grid not shown since a
    // new login holds the previous user's layout.
    if (d->layoutName.isEmpty() || d->columns.isEmpty() || d->layoutReadFor != d->layoutOwner())
        return;
    const GridLayoutFile::Layout layout = d->currentLayout();
    // Left as it was read or last saved: nothing of this window to save, and writing what was
    // read would undo a newer layout another instance of the program saved for it meanwhile.
    if (d->layoutAsKept == layout)
        return;
    try {
        GridLayoutFile::write(d->layoutName, layout == d->designLayout() ? std::nullopt : std::optional(layout));
        d->layoutAsKept = layout;
    } catch (const db::AppError &e) {
        // The layout is a convenience: a window closing or the program ending is not stopped
        // for it, and the previous file is left whole.
        qWarning("%s", qUtf8Printable(e.message()));
    }
}

void DataGrid::resetLayout() {
    d->applyLayout(d->designLayout());
    if (d->layoutName.isEmpty())
        return;
    d->layoutReadFor = d->layoutOwner();
    d->layoutAsKept.reset(); // the next save forgets it again should this one fail
    try {
        GridLayoutFile::write(d->layoutName, std::nullopt);
        d->layoutAsKept = d->currentLayout();
    } catch (const db::AppError &e) {
        qWarning("%s", qUtf8Printable(e.message())); // the next save forgets it again
    }
}

bool DataGrid::eventFilter(QObject *watched, QEvent *event) {
    if (watched == d->watchedWindow) {
        if (event->type() == QEvent::Show && d->layoutReadFor != d->layoutOwner())
            d->readLayout();
        else if (event->type() == QEvent::Close)
            saveLayout();
    }
    return QWidget::eventFilter(watched, event);
}

void DataGrid::Private::showContextMenu(QWidget *on, const QPoint &pos) {
    QMenu menu(on);
    menu.addAction(copyAction);
    if (on == header) {
        footer->addKindActions(&menu, header->logicalIndexAt(pos));
        menu.addSeparator();
        menu.addAction(resetLayoutAction);
    }
    menu.exec(on->mapToGlobal(pos));
}

// ---------------------------------------------------------------------------------------------
// Copy

void DataGrid::copySelection() {
    const QModelIndex current = d->view->currentIndex();
    const QItemSelection selection = d->view->selectionModel()->selection();
    std::vector<int> rows;
    qsizetype count = 0;
    QSet<int> selectedColumns;
    for (const QItemSelectionRange &r : selection) {
        count += r.height();
        for (int c = r.left(); c <= r.right(); ++c)
            selectedColumns.insert(c);
    }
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
    for (const QItemSelectionRange &r : selection)
        for (int row = r.top(); row <= r.bottom(); ++row)
            rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QList<int> columns;
    if (current.isValid() && (rows.empty() || (rows.size() == 1 && rows.front() == current.row()))) {
        // Only the focused row: its focused cell, as a spreadsheet copies the cell under the cursor.
        rows = {current.row()};
        columns = {current.column()};
    } else {
        for (int c : shownColumnIndexes())
            if (selectedColumns.contains(c))
                columns << c;
    }
    if (rows.empty())
        return;
    QApplication::clipboard()->setMimeData(GridClipboard(*d->model, std::move(rows), columns).mimeData());
}

} // namespace grid
