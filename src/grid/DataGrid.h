#pragma once

#include "GridColumn.h"
#include "GridDataOptions.h"
#include "GridStyleSheet.h"
#include "ShownRowsView.h"
#include "TotalsView.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QProgressBar;
class QTableView;

namespace db { class Dataset; }

namespace grid {

struct GridLook;

// The shared data grid: group-by bar, column headers, filter row, rows with a row indicator,
// filter bar and record navigator, drawn with a style sheet. It shows one Dataset; the
// dataset's current row and the grid's focused row follow each other. Filtering, sorting and
// grouping only change what is shown: the dataset's rows are never reordered or copied.
class DataGrid : public QWidget {
    Q_OBJECT
public:
    explicit DataGrid(QWidget *parent = nullptr);
    ~DataGrid() override;

    void setDataset(db::Dataset *dataset);
    db::Dataset *dataset() const;

    void setColumns(const QList<GridColumn> &columns);
    const QList<GridColumn> &columns() const;

    void setStyleSheetDef(const GridStyleSheet *styleSheet);
    void setDataOptions(const GridDataOptions &options);
    void setEnterMovesToNextCell(bool on); // Enter moves the focus to the next cell

    // Filter row: one text per column name; empty clears that column's filter.
    void setFilterText(const QString &fieldName, const QString &text);
    QString filterText(const QString &fieldName) const;
    void clearFilter();

    // Group by these columns, outermost first (empty: no grouping).
    void setGroupColumns(const QStringList &fieldNames);
    QStringList groupColumns() const;
    void expandAllGroups();

    // Layout memory. Under this name ("window.grid") the grid keeps, for each user, the column
    // widths, order, hidden columns and grouping the user leaves it with (GridLayoutFile): read
    // now and whenever its window is shown to another user than the one it was read for, written
    // when its window closes and when the program ends. A layout equal to the design is not kept.
    // Without a name, or without a layout file, the grid always starts from its design.
    void setLayoutName(const QString &name);
    QString layoutName() const;
    void saveLayout(); // a failed write leaves the previous file; the grid carries on
    // Back to the design (setColumns, no grouping) at once, and the kept layout is forgotten.
    void resetLayout();

    // Keeps the columns shown up to and including this one in view while the others scroll
    // sideways ("" for none); kept with the layout. The header menu does the same.
    void freezeColumnsThrough(const QString &fieldName);
    QString frozenThrough() const;

    // Copies the selected cells or rows in the order shown, or only the focused cell when no row
    // but its own is selected, to the clipboard (GridClipboard). More rows than
    // GridClipboard::MaxRows are refused with a message.
    void copySelection();

    // The rows as shown, top to bottom: dataset row numbers, or for a group row -1 with the
    // group's level in rowLevel(). Used by the export and by tests.
    struct ShownRow {
        qsizetype datasetRow; // -1 for a group row
        int level;            // group nesting (0 outermost); records sit at groupColumns().size()
        QString groupText;    // for a group row: "column : value"
    };
    QList<ShownRow> shownRows() const;
    // Visible columns in on-screen order, with their widths on screen, and the same columns as
    // indexes into columns() (the model's column numbers).
    QList<GridColumn> shownColumns() const;
    QList<int> shownColumnIndexes() const;
    int rowHeight() const;
    int headerHeight() const;

    // For tests: the text drawn in a data cell (display form).
    QString displayText(qsizetype datasetRow, const QString &fieldName) const;

    // The rows' view (for focus order and tests), the filter bar's text ("" while hidden), the
    // navigator's information panel, and the dataset row of the focused grid row (-1 for none or
    // a group row).
    QTableView *view() const;
    QString filterBarText() const;
    QString navigatorInfo() const;
    qsizetype focusedDatasetRow() const;

    // While a search fills the dataset: the rows read so far in the navigator's information
    // panel; a negative count puts the usual "[n] of [m]" back.
    void showRowsRead(qint64 rows);

    // What the export reads: the shown rows (a view of them, no copy), the resolved look and
    // the progress bar that reports long work.
    ShownRowsView shownRowsView() const;
    // The totals the footer and the group rows show (none chosen: empty).
    TotalsView totalsView() const;
    const GridLook &look() const;
    QProgressBar *progressBar() const;

signals:
    void focusedRowChanged(qsizetype datasetRow);

private:
    struct Private; // DataGrid.cpp
    std::unique_ptr<Private> d;
};

} // namespace grid
