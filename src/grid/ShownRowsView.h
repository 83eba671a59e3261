#pragma once

#include "db/FieldDef.h"

#include <QString>

#include <vector>

namespace cells { class CellFormat; }

namespace grid {

class GridModel;

// The rows a grid shows, read-only, for those that write them elsewhere (the workbook export):
// the columns' types, dataset fields and captions, the cell texts' format, and the rows top to
// bottom as runs of records between group rows. It reads the grid's model in place: making
// one costs nothing and copies no row, and it stays valid as long as the grid, but only while
// the grid is not laid out again (a filter, grouping or dataset change).
class ShownRowsView {
public:
    explicit ShownRowsView(const GridModel &model) : m_model(&model) {}

    // Columns are the model's (DataGrid::shownColumnIndexes gives the shown ones).
    int columnCount() const;
    db::FieldType columnType(int column) const;
    int fieldColumn(int column) const; // the dataset column, -1 when the dataset lacks it
    QString columnCaption(int column) const;
    const cells::CellFormat &format() const;

    // Rows shown: group rows and records together.
    qsizetype rowCount() const;
    // Grouping depth (0 ungrouped); a group's level is 0 for the outermost.
    int groupLevels() const;
    int groupLevel(int group) const;
    QString groupText(int group) const; // "caption : value"

    // The shown rows as runs: a group row (group >= 0), or records [begin, end) of
    // orderedRows(). Runs are made when the grid lays out, so reading them is free.
    struct Run {
        int group;
        qsizetype begin;
        qsizetype end;
    };
    qsizetype runCount() const;
    Run run(qsizetype i) const;
    // The dataset rows in shown order; while every row is shown in dataset order the grid
    // builds this vector the first time it is asked for.
    const std::vector<qsizetype> &orderedRows() const;

private:
    const GridModel *m_model;
};

} // namespace grid
