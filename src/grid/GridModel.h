#pragma once

#include "GridColumn.h"

#include "cells/CellFormat.h"
#include "cells/ColumnFilter.h"
#include "cells/LayoutStop.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <functional>
#include <vector>

namespace db { class Dataset; }

namespace grid {

// The rows a grid shows, as a flat table over a Dataset's typed columns.
//
// Filtering produces an index vector of dataset row numbers (in dataset order; none is needed
// while no filter or grouping is set and every row shows in dataset order); grouping sorts
// that vector by the group columns and lays a tree of group nodes over it, each node a
// [begin, end) range of the vector, so no node exists per record. What the view sees is a list
// of segments: a group row, or a run of records of one expanded innermost group. Mapping a view
// row to a dataset row is a binary search over the segments, so showing, collapsing and
// expanding cost in proportion to the groups, never to the records.
//
// It never copies values into QVariants except for the cells the view asks for, and it does
// not reorder the dataset.
class GridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role {
        DatasetRowRole = Qt::UserRole + 1, // qsizetype, -1 for a group row
        GroupLevelRole,                    // int, -1 for a record
        GroupExpandedRole,                 // bool
        FieldTypeRole,                     // int(db::FieldType)
        ShownRowRole,                      // the view row, for even/odd styles
    };

    explicit GridModel(QObject *parent = nullptr);

    void setDataset(db::Dataset *dataset); // resets
    db::Dataset *dataset() const { return m_dataset; }
    void setColumns(const QList<GridColumn> &columns);
    const QList<GridColumn> &columns() const { return m_columns; }
    int fieldColumn(int modelColumn) const; // the dataset column, -1 when the dataset lacks it
    int modelColumnOf(const QString &fieldName) const;
    db::FieldType columnType(int modelColumn) const;
    QString columnCaption(int modelColumn) const;
    const cells::CellFormat &format() const { return m_format; }

    // Filters by field name; empty text removes that column's filter. Rebuilds: at once, or,
    // when a layout is already running, by superseding it (see relayout).
    void setFilterText(const QString &fieldName, const QString &text);
    QString filterText(const QString &fieldName) const;
    void clearFilter();
    // The filter of the rows shown ("" without one): while a newer text is still being laid
    // out, or when laying it out failed, the one the rows were laid out with.
    QString filterDescription() const;
    bool hasFilter() const { return !m_filterTexts.isEmpty(); }

    void setGroupColumns(const QStringList &fieldNames); // rebuilds; groups start collapsed
    const QStringList &groupColumns() const { return m_groupFields; }
    int groupLevels() const { return int(m_groupCols.size()); }

    // Re-reads the dataset: filter, sort into groups, lay out. Keeps group expansion by value.
    void rebuild();

    // A layout asked for while another wait was on, to be made when that wait ends.
    bool hasDeferredLayout() const { return m_relayoutDeferred; }
    // For tests: runs on the worker at the start of every layout made beside the window, with
    // that layout's stop request; it may sleep (keys then certainly arrive meanwhile) or throw.
    static void setLayoutSeam(std::function<void(const cells::LayoutStop &)> seam);

    // Rows laid out but not yet told to the views (see install); 0 once they all know them.
    bool isAnnouncing() const { return m_heldBack > 0; }
    // How many rows, beyond the most the views have held, are told to them per turn of the
    // event loop. For tests; the default keeps a turn under about 30 ms.
    void setAnnounceStep(qsizetype rows) { m_announceStep = std::max<qsizetype>(1, rows); }

    // View rows.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    qsizetype datasetRow(int viewRow) const;     // -1 for a group row or out of range
    int groupNodeAt(int viewRow) const;          // -1 for a record
    int viewRowOfDatasetRow(qsizetype row) const; // -1 when filtered out or inside a collapsed group
    int viewRowOfGroupNode(int node) const;
    bool isGroupRow(int viewRow) const { return groupNodeAt(viewRow) >= 0; }
    int groupLevel(int node) const { return m_nodes[size_t(node)].level; }
    bool isExpanded(int node) const { return m_nodes[size_t(node)].expanded; }
    QString groupText(int node) const;           // "caption : value"
    qsizetype groupRecordCount(int node) const;
    // The groups as laid out, for totals: records [begin, end) of orderedRows(), parents before
    // their children.
    struct GroupRange {
        qsizetype begin;
        qsizetype end;
        int parent;
        bool innermost;
    };
    int groupNodeCount() const { return int(m_nodes.size()); }
    GroupRange groupRange(int node) const;
    // Text shown after each group row's caption (a group's totals); none by default.
    void setGroupNote(std::function<QString(int node)> note) { m_groupNote = std::move(note); }
    int levelOfViewRow(int viewRow) const;       // group level, or groupLevels() for a record
    // The group nodes around a dataset row, outermost first (empty when ungrouped or filtered out).
    std::vector<int> groupPathOf(qsizetype datasetRow) const;

    void setExpanded(int node, bool expanded);
    void expandAll();
    void expandPathTo(qsizetype datasetRow);

    // Records that pass the filter, and the 1-based position of one among them in shown order.
    qsizetype recordCount() const { return m_identityCount >= 0 ? m_identityCount : qsizetype(m_index.size()); }
    qsizetype recordPosition(qsizetype datasetRow) const; // 0 when not among them
    qsizetype recordAtPosition(qsizetype position) const; // dataset row; position is 0-based
    // The dataset rows in shown order (groups expanded or not). While every row is shown in
    // dataset order the vector is only built when this is first asked for.
    const std::vector<qsizetype> &orderedRows() const;

    // A Dataset row being inserted is shown whatever the filter says, so the user sees what
    // is being typed.
    void setEditable(bool editing, bool inserting) { m_editing = editing; m_inserting = inserting; }

signals:
    // After a reset whose rows reached the views in steps: the last step is in.
    void rowsSettled();
    // A layout was asked for while another wait was on: whatever that wait computes over the
    // present layout is about to be stale.
    void layoutDeferred();

public:

    struct Segment {
        qsizetype start;  // first view row
        int node;         // group row when >= 0
        qsizetype begin;  // records: [begin, end) of the index vector
        qsizetype end;
    };
    const std::vector<Segment> &segments() const { return m_segments; }

private:
    struct Node {
        int level;
        int parent;
        qsizetype begin, end;   // range of m_index
        int firstChild = -1;    // children are contiguous in m_nodes
        int childCount = 0;
        bool expanded = false;
    };

    // What filtering and grouping make of the rows: computed from a snapshot of the settings,
    // so that over a large result it can run on a worker thread while the window keeps its
    // previous layout, then swapped in whole.
    struct Layout {
        std::vector<qsizetype> index;
        qsizetype identityCount = -1;
        std::vector<Node> nodes;
        int rootCount = 0;
        std::vector<qint32> positions; // as m_positions, when grouped
        QHash<QString, QString> filterTexts; // the filter texts it was laid out with
    };
    struct LayoutInput {
        std::vector<cells::ColumnFilter> filters;
        bool missingFilterColumn = false; // a filter on a column the dataset lacks: no rows
        std::vector<int> groupCols;
        qsizetype pendingInsert = -1;     // a row being inserted, shown whatever the filter
        QHash<QString, QString> filterTexts; // what the filters were made from
        const cells::LayoutStop *stop = nullptr; // raised when newer settings supersede the layout
    };
    void resolveColumns();
    LayoutInput layoutInput() const;
    static void filterRows(const db::RowSet &rows, const LayoutInput &in, Layout &out);
    static void groupRows(const db::RowSet &rows, const LayoutInput &in, Layout &out);
    static void positionRows(qsizetype rowCount, bool grouped, const cells::LayoutStop *stop, Layout &out);
    static Layout computeLayout(const db::RowSet &rows, const LayoutInput &in);
    void install(Layout layout);
    // The end of a reset: rows the views never held before are told to them in steps.
    void endReset();
    void announceHeldBack();
    // A filter or grouping changed over the same rows: large results are laid out on a worker
    // thread while the window waits in a local event loop, refusing input as during a search
    // except in the controls that change these settings. A change made there meanwhile
    // supersedes the running layout: it is stopped and the newest settings laid out, so the
    // rows always end up as the filter row reads. Asked for while another wait is on (a search
    // painting this grid), it is made when that wait ends.
    void relayout();
    void deferRelayout();
    void layoutSegments();
    void appendSegments(int node);
    static std::vector<qint32> rankColumn(const db::RowSet &rs, int col, const std::vector<qsizetype> &rows,
                                          const cells::LayoutStop *stop);
    const Segment *segmentAt(int viewRow) const;
    qsizetype positionInIndex(qsizetype datasetRow) const;
    QString groupKey(int node) const; // value path identifying a group across rebuilds

    db::Dataset *m_dataset = nullptr;
    QList<GridColumn> m_columns;
    std::vector<int> m_fieldCols;
    cells::CellFormat m_format;
    QHash<QString, QString> m_filterTexts; // lower-cased field name → text
    QHash<QString, QString> m_shownFilterTexts; // the same, as the shown rows were laid out
    QStringList m_groupFields;
    std::vector<int> m_groupCols;

    qsizetype indexAt(qsizetype position) const { return m_identityCount >= 0 ? position : m_index[size_t(position)]; }

    // Dataset rows in shown order. Left empty while every row is shown in dataset order
    // (m_identityCount >= 0), so that showing a million rows allocates nothing per row.
    mutable std::vector<qsizetype> m_index;
    qsizetype m_identityCount = -1;
    std::vector<Node> m_nodes;       // level by level: roots first
    int m_rootCount = 0;
    std::vector<Segment> m_segments;
    qsizetype m_rowCount = 0;      // laid out; the views see m_rowCount - m_heldBack
    qsizetype m_heldBack = 0;
    qsizetype m_viewPeak = 0;      // the most rows the views have held
    qsizetype m_announceStep = qsizetype(1) << 20;
    QSet<QString> m_expandedKeys; // groups the user expanded, by value path, kept across rebuilds
    bool m_allExpanded = false;
    std::vector<qint32> m_positions; // grouped: dataset row → index position + 1, 0 when not shown
    bool m_editing = false;
    bool m_inserting = false;
    bool m_relayingOut = false;   // a layout is being computed on a worker thread
    bool m_relayoutAgain = false; // settings changed meanwhile
    bool m_relayoutDeferred = false; // asked for inside another wait: made when it ends
    cells::LayoutStop m_stop;     // the running layout's
    std::function<QString(int)> m_groupNote;
};

} // namespace grid
