#include "GridLayoutMemory.h"

#include "FilterHeader.h"
#include "FrozenColumns.h"
#include "GridModel.h"
#include "GridTotals.h"
#include "GroupByBar.h"

#include "db/AppError.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace grid {

using cells::ColumnTotals;

GridLayoutMemory::GridLayoutMemory(const GridParts &parts, const QList<GridColumn> &columns, QObject *parent)
    : QObject(parent), m_parts(parts), m_columns(columns) {
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { save(); });
}

QString GridLayoutMemory::owner() const { return GridLayoutFile::path() + QLatin1Char('\n') + GridLayoutFile::user(); }

GridLayoutFile::Layout GridLayoutMemory::designLayout() const {
    GridLayoutFile::Layout layout;
    for (const GridColumn &c : m_columns)
        layout.columns << GridLayoutFile::Column{c.fieldName, c.shownWidth(), !c.visible};
    return layout;
}

GridLayoutFile::Layout GridLayoutMemory::currentLayout() const {
    const FilterHeader *header = m_parts.header;
    GridLayoutFile::Layout layout;
    for (int v = 0; v < header->count(); ++v) {
        const int logical = header->logicalIndex(v);
        if (logical < 0 || logical >= m_columns.size())
            continue;
        const GridColumn &c = m_columns[logical];
        const bool hidden = header->isSectionHidden(logical);
        // a hidden section has no width to tell: it keeps the design's
        layout.columns << GridLayoutFile::Column{c.fieldName, hidden ? c.shownWidth() : header->sectionSize(logical), hidden};
    }
    layout.groupColumns = m_parts.model->groupColumns();
    for (const auto &t : m_parts.totals->kinds())
        layout.totals.append({t.first, ColumnTotals::kindName(t.second)});
    if (m_parts.frozen)
        layout.frozenThrough = m_parts.frozen->frozenThrough();
    return layout;
}

void GridLayoutMemory::apply(const GridLayoutFile::Layout &layout) {
    FilterHeader *header = m_parts.header;
    GridModel *model = m_parts.model;
    const int n = int(m_columns.size());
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
    auto hiddenAt = [&](int i) { return kept[size_t(i)] ? kept[size_t(i)]->hidden : !m_columns[i].visible; };
    bool anyShown = false;
    for (int i = 0; i < n; ++i)
        anyShown = anyShown || !hiddenAt(i);
    for (int i = 0; i < n; ++i) {
        const GridColumn &c = m_columns[i];
        const int width = kept[size_t(i)] && kept[size_t(i)]->width > 0 ? kept[size_t(i)]->width : c.shownWidth();
        header->setSectionHidden(i, anyShown ? hiddenAt(i) : !c.visible); // never a grid without columns
        header->resizeSection(i, width);
    }
    for (int v = 0; v < n; ++v)
        header->moveSection(header->visualIndex(order[size_t(v)]), v);
    QStringList groups;
    for (const QString &f : layout.groupColumns)
        if (model->modelColumnOf(f) >= 0 && !groups.contains(f, Qt::CaseInsensitive))
            groups << f;
    if (groups != model->groupColumns()) { // regrouping collapses every group
        model->setGroupColumns(groups);
        m_parts.groupBar->update();
    }
    QList<QPair<QString, ColumnTotals::Kind>> totals;
    for (const auto &t : layout.totals) {
        const int c = model->modelColumnOf(t.first);
        const ColumnTotals::Kind k = ColumnTotals::kindFromName(t.second);
        if (c >= 0 && ColumnTotals::kindsFor(model->columnType(c)).contains(k))
            totals.append({t.first, k});
    }
    m_parts.totals->setKinds(totals);
    if (m_parts.frozen)
        m_parts.frozen->freezeThrough(layout.frozenThrough); // a column the design lacks freezes none
    header->adjustPositions();
}

void GridLayoutMemory::read() {
    m_readFor = owner();
    m_asKept.reset();
    if (m_name.isEmpty() || m_columns.isEmpty() || GridLayoutFile::path().isEmpty()) // no layouts kept: the design stands
        return;
    const std::optional<GridLayoutFile::Layout> kept = GridLayoutFile::read(m_name);
    // Without a kept layout a grid as designed is left untouched; one arranged otherwise (by
    // another user) goes back to the design.
    if (kept)
        apply(*kept);
    else if (currentLayout() != designLayout())
        apply(designLayout());
    m_asKept = currentLayout();
}

void GridLayoutMemory::setName(const QString &name) {
    m_name = name;
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = name.isEmpty() ? nullptr : m_parts.grid->window();
    if (m_watchedWindow)
        m_watchedWindow->installEventFilter(this);
    if (!name.isEmpty())
        read();
}

void GridLayoutMemory::save() {
    // Never under another user than the one the layout was read for: a grid not shown since a
    // new login holds the previous user's layout.
    if (m_name.isEmpty() || m_columns.isEmpty() || m_readFor != owner())
        return;
    const GridLayoutFile::Layout layout = currentLayout();
    // Left as it was read or last saved: nothing of this window to save, and writing what was
    // read would undo a newer layout another instance of the program saved for it meanwhile.
    if (m_asKept == layout)
        return;
    try {
        GridLayoutFile::write(m_name, layout == designLayout() ? std::nullopt : std::optional(layout));
        m_asKept = layout;
    } catch (const db::AppError &e) {
        // The layout is a convenience: a window closing or the program ending is not stopped
        // for it, and the previous file is left whole.
        qWarning("%s", qUtf8Printable(e.message()));
    }
}

void GridLayoutMemory::reset() {
    apply(designLayout());
    if (m_name.isEmpty())
        return;
    m_readFor = owner();
    m_asKept.reset(); // the next save forgets it again should this one fail
    try {
        GridLayoutFile::write(m_name, std::nullopt);
        m_asKept = currentLayout();
    } catch (const db::AppError &e) {
        qWarning("%s", qUtf8Printable(e.message())); // the next save forgets it again
    }
}

bool GridLayoutMemory::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_watchedWindow) {
        if (event->type() == QEvent::Show && m_readFor != owner())
            read();
        else if (event->type() == QEvent::Close)
            save();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace grid
