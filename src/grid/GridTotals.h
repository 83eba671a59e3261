#pragma once

#include "cells/ColumnTotals.h"
#include "cells/LayoutStop.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

namespace grid {

class GridModel;

// The totals a grid's user chose (by column name) and their values over the records the grid
// shows: the whole and each group. They follow the model: every layout (a filter typed, a
// grouping changed, new rows) drops the values at once and computes them again; over a large
// result beside the window (db::Activity, as a Layout, so the filter row keeps its keys), and a
// layout asked for meanwhile stops that work. Until the values are in, isComputing() is true.
//
// With no total chosen it does nothing at all.
class GridTotals : public QObject {
    Q_OBJECT
public:
    explicit GridTotals(GridModel *model, QObject *parent = nullptr);

    void setKind(const QString &fieldName, cells::ColumnTotals::Kind kind);
    cells::ColumnTotals::Kind kind(const QString &fieldName) const;
    cells::ColumnTotals::Kind kindAt(int modelColumn) const;
    // The chosen totals in the order they were chosen (the layout file's form).
    QList<QPair<QString, cells::ColumnTotals::Kind>> kinds() const { return m_kinds; }
    void setKinds(const QList<QPair<QString, cells::ColumnTotals::Kind>> &kinds);
    bool isEmpty() const { return m_kinds.isEmpty(); }

    bool isComputing() const { return !isEmpty() && !m_valid; }
    // A footer cell's text: "" without a total, "…" while computing.
    QString text(int modelColumn) const;
    // The total as a number (NaN when it is none or not known yet).
    double number(int modelColumn) const;
    // "Sum val_poz: 1234,56" for each total of the group, after its caption; "" without.
    QString groupNote(int node) const;
    QString groupText(int node, int modelColumn) const;
    double groupNumber(int node, int modelColumn) const;
    // The record holding a Min's or a Max's value (node -1: over all records); -1 for other
    // kinds, no values, or while computing.
    qsizetype extremeRow(int node, int modelColumn) const;

    // Computes the values now (or beside the window): for tests and the export, which want
    // them in.
    void computeNow();

    // For tests: runs on the worker before every computation made beside the window.
    static void setSeam(std::function<void(const cells::LayoutStop &)> seam);

    static constexpr QChar Computing = QChar(0x2026);

signals:
    void changed();

private:
    void invalidate();
    void schedule();
    int slotOf(int modelColumn) const; // index into m_kinds, -1 without a total

    GridModel *m_model;
    QList<QPair<QString, cells::ColumnTotals::Kind>> m_kinds;
    cells::ColumnTotals::Result m_result;
    bool m_valid = false;
    bool m_scheduled = false;
    bool m_running = false;
    cells::LayoutStop m_stop;
};

} // namespace grid
