#include "TotalsView.h"

#include "GridModel.h"
#include "GridTotals.h"

#include "cells/ColumnTotals.h"
#include "cells/SpreadsheetValues.h"
#include "db/Dataset.h"

#include <limits>

namespace grid {

using cells::ColumnTotals;
using cells::SpreadsheetValues;

static_assert(int(TotalsView::Kind::None) == int(ColumnTotals::Kind::None) &&
              int(TotalsView::Kind::Sum) == int(ColumnTotals::Kind::Sum) &&
              int(TotalsView::Kind::Min) == int(ColumnTotals::Kind::Min) &&
              int(TotalsView::Kind::Max) == int(ColumnTotals::Kind::Max) &&
              int(TotalsView::Kind::Count) == int(ColumnTotals::Kind::Count) &&
              int(TotalsView::Kind::Average) == int(ColumnTotals::Kind::Average));

bool TotalsView::isEmpty() const { return m_totals->isEmpty(); }

TotalsView::Kind TotalsView::kind(int column) const { return Kind(int(m_totals->kindAt(column))); }

bool TotalsView::isReady() const { return !m_totals->isComputing(); }

bool TotalsView::bringIn() const {
    if (isReady())
        return true;
    m_totals->computeNow();
    return isReady();
}

QString TotalsView::text(int column) const { return isReady() ? m_totals->text(column) : QString(); }

QString TotalsView::groupText(int group, int column) const {
    return isReady() ? m_totals->groupText(group, column) : QString();
}

double TotalsView::number(int column) const { return spreadsheetNumber(-1, column); }

double TotalsView::groupNumber(int group, int column) const { return spreadsheetNumber(group, column); }

double TotalsView::spreadsheetNumber(int group, int column) const {
    const double none = std::numeric_limits<double>::quiet_NaN();
    if (!isReady())
        return none;
    const ColumnTotals::Kind k = m_totals->kindAt(column);
    const db::FieldType type = m_model->columnType(column);
    const bool dated = type == db::FieldType::Date || type == db::FieldType::DateTime;
    if (!dated || (k != ColumnTotals::Kind::Min && k != ColumnTotals::Kind::Max))
        return group < 0 ? m_totals->number(column) : m_totals->groupNumber(group, column);
    // The least or greatest date as the export writes a date cell.
    const qsizetype row = m_totals->extremeRow(group, column);
    const int field = m_model->fieldColumn(column);
    const db::Dataset *ds = m_model->dataset();
    if (row < 0 || field < 0 || !ds)
        return none;
    const db::RowSet &rows = ds->rows();
    qint64 jd = 0, ms = 0;
    if (type == db::FieldType::Date) {
        jd = rows.julianDay(row, field);
    } else {
        const qint64 key = rows.dateTimeKey(row, field);
        jd = db::DateTimeKey::julianDay(key);
        ms = db::DateTimeKey::msOfDay(key);
    }
    if (!SpreadsheetValues::holdsSerial(SpreadsheetValues::serialOfDay(jd)))
        return none;
    return SpreadsheetValues::serialOfDateTime(jd, ms);
}

} // namespace grid
