#pragma once

#include "GridParts.h"

#include "db/Dataset.h"

#include <QList>
#include <QObject>
#include <QPointer>

class QModelIndex;

namespace grid {

// Keeps a grid and its dataset in step: the dataset's current row and the grid's focused row
// follow each other, the shown rows follow the dataset's rows (inserted, removed, changed, a
// new result), and the navigator's bookmark keeps naming the same record as rows come and go.
// It does not act on the rows itself: the record actions do (RecordActions).
class DatasetLink : public QObject {
    Q_OBJECT
public:
    DatasetLink(const GridParts &parts, QObject *parent);
    ~DatasetLink() override;

    void setDataset(db::Dataset *dataset);
    db::Dataset *dataset() const { return m_dataset; }

    // The dataset row of the focused grid row (-1 for none or a group row).
    qsizetype focusedDatasetRow() const;
    // The column the user was last in; row moves keep it.
    int currentColumn() const { return m_currentColumn; }
    // Focuses the dataset's current row in the grid (or, when it is filtered out, makes the
    // first shown record current).
    void syncViewToDataset();

    qsizetype bookmark() const { return m_bookmark; }
    void setBookmark(qsizetype row) { m_bookmark = row; }

    // While one is held, rows the dataset inserts or removes are not laid out one by one; the
    // rows are laid out once when the last hold goes (several rows deleted at once).
    class RebuildHold {
    public:
        explicit RebuildHold(DatasetLink &link);
        ~RebuildHold();
        RebuildHold(const RebuildHold &) = delete;
        RebuildHold &operator=(const RebuildHold &) = delete;

    private:
        DatasetLink &m_link;
    };

signals:
    void focusedRowChanged(qsizetype datasetRow);
    // The position, the rows or the dataset's state changed: the navigator's buttons may differ.
    void navigationChanged();

private:
    void connectDataset();
    void disconnectDataset();
    void rebuild();
    void onViewCurrentChanged(const QModelIndex &current);

    GridParts m_parts;
    QPointer<db::Dataset> m_dataset;
    QList<QMetaObject::Connection> m_connections;
    qsizetype m_bookmark = -1;
    int m_currentColumn = 0;
    int m_rebuildHolds = 0;
    bool m_syncing = false; // the view and the dataset are being brought in line
};

} // namespace grid
