#pragma once

#include "GridColumn.h"
#include "GridLayoutFile.h"
#include "GridParts.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <optional>

namespace grid {

// A grid's layout memory: under the grid's name, for each user, the column widths, order,
// hidden columns and grouping the user leaves it with (GridLayoutFile). Read when the name is
// given, when the columns are set and whenever the window is shown to another user than the
// one it was read for; written when the window closes and when the program ends. A layout equal
// to the design is not kept. Without a name, or without a layout file, the design stands.
class GridLayoutMemory : public QObject {
    Q_OBJECT
public:
    // `columns` is the grid's design; it outlives this.
    GridLayoutMemory(const GridParts &parts, const QList<GridColumn> &columns, QObject *parent);

    void setName(const QString &name);
    const QString &name() const { return m_name; }
    void read();
    void save(); // a failed write leaves the previous file; the grid carries on
    void reset();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString owner() const;
    GridLayoutFile::Layout designLayout() const;
    GridLayoutFile::Layout currentLayout() const;
    void apply(const GridLayoutFile::Layout &layout);

    GridParts m_parts;
    const QList<GridColumn> &m_columns;
    QString m_name;
    QString m_readFor; // file and user the shown layout was read for; saved only for them
    // The layout as last read or saved: a grid left so saves nothing, so that another instance's
    // newer layout for the same window is not undone by one read before it.
    std::optional<GridLayoutFile::Layout> m_asKept;
    QPointer<QWidget> m_watchedWindow;
};

} // namespace grid
