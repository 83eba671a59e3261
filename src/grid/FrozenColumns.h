#pragma once

#include "GridParts.h"

#include <QObject>
#include <QString>

class QAbstractItemDelegate;

namespace grid {

class FilterHeader;
class GridView;
struct GridLook;

// Columns that stay in view while the rest scroll sideways: the columns up to a chosen one (in
// the order shown) are drawn a second time by a view laid over the left edge of the rows. It
// shares the rows' model, selection and delegate, so the current cell, the selection, group
// rows and editing are the same on both; it has its own caption and filter cells, kept in step
// with the rows' (widths, order, hidden columns, filter texts), and scrolls up and down with
// them. Nothing else changes: copy, export and the layout read the rows' own header, where the
// frozen columns still are, in their places.
//
// Kept by the name of the last frozen column, so it follows that column when columns move.
class FrozenColumns : public QObject {
    Q_OBJECT
public:
    FrozenColumns(const GridParts &parts, QAbstractItemDelegate *delegate, QObject *parent);

    // Freezes the columns shown up to and including `fieldName`; "" unfreezes.
    void freezeThrough(const QString &fieldName);
    const QString &frozenThrough() const { return m_through; }
    int frozenCount() const;  // columns shown frozen (visual positions 0..n-1)
    int frozenWidth() const;  // pixels they take
    void setLook(const GridLook *look);
    GridView *view() const { return m_view; }
    FilterHeader *header() const { return m_header; }

signals:
    void changed(); // frozen columns, their widths or place

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sync();
    void place();

    GridParts m_parts;
    GridView *m_view;
    FilterHeader *m_header;
    QWidget *m_rowsViewport = nullptr; // the rows' viewport, kept: the rows are asked nothing while they go
    QString m_through;
    bool m_syncing = false;
};

} // namespace grid
