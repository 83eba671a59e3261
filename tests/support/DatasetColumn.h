#pragma once

#include "db/Dataset.h"
#include "db/RowSet.h"

#include <QString>
#include <QStringList>

// The first column of a dataset's rows as one comma-separated text, so that a test compares
// what the grid would list ("A,B,C") in one line.
inline QString column(const db::Dataset &ds) {
    QStringList out;
    for (qsizetype r = 0; r < ds.rowCount(); ++r)
        out.append(ds.rows().asString(r, 0));
    return out.join(QLatin1Char(','));
}
