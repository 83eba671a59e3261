#pragma once

#include "db/Dataset.h"
#include "db/RowSet.h"
#include "grid/DataGrid.h"

#include <QDate>
#include <QStringList>
#include <QVariant>

#include <cmath>

// A small sales-like set: enough rows to show each filter and grouping rule, few enough to read.
inline db::RowSet sampleRows() {
    using db::FieldDef;
    db::RowSet rs({FieldDef::text(QStringLiteral("articol"), 200), FieldDef::text(QStringLiteral("tip_doc"), 7),
                   FieldDef::real(QStringLiteral("cant")), FieldDef::integer(QStringLiteral("scv")),
                   FieldDef::date(QStringLiteral("data_doc")), FieldDef::boolean(QStringLiteral("discountabil")),
                   FieldDef::memo(QStringLiteral("obs"))});
    const QVariant null;
    const QList<QVariantList> rows = {
        {QStringLiteral("Mere"), QStringLiteral("FF"), 12.5, 1, QDate(2025, 4, 17), true, QStringLiteral("prima\nlinie")},
        {QStringLiteral("Pere"), QStringLiteral("FF"), 3.0, 2, QDate(2025, 4, 18), false, null},
        {QStringLiteral("MERE verzi"), QStringLiteral("AV"), 120.0, 3, QDate(2025, 4, 17), true, QStringLiteral("abc")},
        {QStringLiteral("Prune"), QStringLiteral("AV"), 0.1 + 0.2, 4, null, null, null},
        {null, QStringLiteral("FF"), null, null, QDate(2025, 3, 1), false, null},
        {QStringLiteral("Piersici_50%"), QStringLiteral("BC"), 12.5, 5, QDate(2025, 3, 1), true, null},
        {QStringLiteral("00123"), QStringLiteral("BC"), -7.0, 6, QDate(2024, 12, 31), false, QStringLiteral("x")},
        {QStringLiteral("Caise"), QStringLiteral("AV"), 1e6, 7, QDate(2025, 1, 2), true, null},
    };
    for (const QVariantList &r : rows) {
        for (int c = 0; c < r.size(); ++c)
            rs.appendValue(c, r[c]);
        rs.finishRow();
    }
    return rs;
}

// `count` rows of (articol "A<n>", scv n) read as a fetch reads them: cheap enough for a
// million rows in a test.
inline db::RowSet numberedRows(qsizetype count) {
    using db::FieldDef;
    db::RowSet rs({FieldDef::text(QStringLiteral("articol"), 200), FieldDef::integer(QStringLiteral("scv"))});
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray a = 'A' + n;
        rs.appendPgText(0, a.constData(), a.size());
        rs.appendPgText(1, n.constData(), n.size());
        rs.finishRow();
    }
    rs.squeeze();
    return rs;
}

inline QList<grid::GridColumn> sampleColumns() {
    return {
        {QStringLiteral("articol"), QString(), 120, true, true},
        {QStringLiteral("tip_doc"), QStringLiteral("tipDoc"), 0, true, true},
        {QStringLiteral("cant"), QString(), 70, true, true},
        {QStringLiteral("scv"), QString(), 37, true, true},
        {QStringLiteral("data_doc"), QStringLiteral("dataDoc"), 0, true, true},
        {QStringLiteral("discountabil"), QString(), 90, true, true},
        {QStringLiteral("obs"), QString(), 100, true, true},
    };
}

// The shown rows as one string: records by their articol (NULL as "-"), group rows as
// "[text]", so a whole grid compares in one line.
inline QString shownArticles(const grid::DataGrid &g) {
    QStringList parts;
    const db::Dataset *ds = g.dataset();
    const int col = ds->rows().indexOf(u"articol");
    for (const auto &r : g.shownRows()) {
        if (r.datasetRow < 0)
            parts << QLatin1Char('[') + r.groupText + QLatin1Char(']');
        else
            parts << (ds->rows().isNull(r.datasetRow, col) ? QStringLiteral("-") : ds->rows().string(r.datasetRow, col));
    }
    return parts.join(QLatin1Char('|'));
}
