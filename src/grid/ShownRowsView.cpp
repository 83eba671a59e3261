#include "ShownRowsView.h"

#include "GridModel.h"

namespace grid {

using cells::CellFormat;

int ShownRowsView::columnCount() const { return m_model->columnCount(); }

db::FieldType ShownRowsView::columnType(int column) const { return m_model->columnType(column); }

int ShownRowsView::fieldColumn(int column) const { return m_model->fieldColumn(column); }

QString ShownRowsView::columnCaption(int column) const { return m_model->columnCaption(column); }

const CellFormat &ShownRowsView::format() const { return m_model->format(); }

qsizetype ShownRowsView::rowCount() const { return m_model->rowCount(); }

int ShownRowsView::groupLevels() const { return m_model->groupLevels(); }

int ShownRowsView::groupLevel(int group) const { return m_model->groupLevel(group); }

QString ShownRowsView::groupText(int group) const { return m_model->groupText(group); }

qsizetype ShownRowsView::runCount() const { return qsizetype(m_model->segments().size()); }

ShownRowsView::Run ShownRowsView::run(qsizetype i) const {
    const GridModel::Segment &s = m_model->segments()[size_t(i)];
    return Run{s.node, s.begin, s.end};
}

const std::vector<qsizetype> &ShownRowsView::orderedRows() const { return m_model->orderedRows(); }

} // namespace grid
