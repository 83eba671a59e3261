/*
 * Builds synthetic report rows for the grid benchmarks. reportFields defines 21 typed fields, and
 * reportColumns lists grid columns under the same names in the same order. fillReportRows calls
 * setFields and reserve, then appends each value as PostgreSQL text through appendPgText, closing
 * every row with finishRow. Values come from a fixed-seed generator and the row index, so the same
 * count gives the same rows in every run. The returned byte count serves as the text-size baseline
 * for memory ratios.
 */
#pragma once

#include "db/RowSet.h"
#include "grid/DataGrid.h"

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>

#include <cstdio>

// Rows shaped like the discount distribution report: 21 columns of its types, filled as a fetch
// fills them (PostgreSQL text form), with deterministic pseudo-random values.
inline db::FieldDefs reportFields() {
    using db::FieldDef;
    // Field positions 0 to 20 here are the column indexes that fillReportRows writes to, so
    // reordering this list changes which value lands in which field.
    return {FieldDef::date(QStringLiteral("data_doc")),
            FieldDef::text(QStringLiteral("tip_doc"), 7),
            FieldDef::text(QStringLiteral("nr_doc"), 15),
            FieldDef::real(QStringLiteral("val_discount_667")),
            FieldDef::memo(QStringLiteral("poz_val_discount_667")),
            FieldDef::real(QStringLiteral("val_articol_discountabil")),
            FieldDef::memo(QStringLiteral("poz_val_articol_discountabil")),
            FieldDef::real(QStringLiteral("proc_discount")),
            FieldDef::integer(QStringLiteral("scv")),
            FieldDef::text(QStringLiteral("articol"), 200),
            FieldDef::real(QStringLiteral("cant")),
            FieldDef::real(QStringLiteral("pret")),
            FieldDef::text(QStringLiteral("conts_venit"), 7),
            FieldDef::real(QStringLiteral("val_poz")),
            FieldDef::boolean(QStringLiteral("este_articol_discountabil")),
            FieldDef::real(QStringLiteral("val_discount")),
            FieldDef::real(QStringLiteral("val_discount_667_rec")),
            FieldDef::real(QStringLiteral("val_net")),
            FieldDef::real(QStringLiteral("pret_net")),
            FieldDef::date(QStringLiteral("data_incep")),
            FieldDef::date(QStringLiteral("data_sf"))};
}

inline QList<grid::GridColumn> reportColumns() {
    struct C { const char *name, *caption; int width; };
    const C cols[] = {{"data_doc", "dataDoc", 0}, {"tip_doc", "tipDoc", 0}, {"nr_doc", "nrDoc", 0},
                      {"val_discount_667", "valDiscount_667", 104}, {"poz_val_discount_667", "pozValDiscount_667", 124},
                      {"val_articol_discountabil", "valArticolDiscountabil", 134},
                      {"poz_val_articol_discountabil", "pozValArticolDiscountabil", 153}, {"proc_discount", "", 91},
                      {"scv", "", 37}, {"articol", "", 200}, {"cant", "", 0}, {"pret", "", 0}, {"conts_venit", "", 78},
                      {"val_poz", "", 0}, {"este_articol_discountabil", "", 148}, {"val_discount", "", 83},
                      {"val_discount_667_rec", "", 138}, {"val_net", "", 54}, {"pret_net", "", 0}, {"data_incep", "", 0},
                      {"data_sf", "", 0}};
    QList<grid::GridColumn> out;
    for (const C &c : cols)
        out.push_back({QString::fromLatin1(c.name), QString::fromLatin1(c.caption), c.width, true, true});
    return out;
}

// Fills `rows` and returns the size of the same rows as COPY text (tabs and newlines included).
inline qint64 fillReportRows(db::RowSet &rows, qsizetype count, int distinctArticles = 50000) {
    static const char *const words[] = {"Apa minerala", "Suc portocale", "Cafea boabe", "Ciocolata neagra", "Biscuiti",
                                        "Ulei floarea soarelui", "Faina alba", "Zahar tos", "Orez bob lung", "Paste fainoase"};
    static const char *const tips[] = {"FF", "FFS", "AV", "BC"};
    static const char *const conts[] = {"707", "704", "708.01"};
    // The fixed seed, with five draws per row in the same order, makes every run produce identical
    // values.
    QRandomGenerator rng(42);
    rows.setFields(reportFields());
    rows.reserve(count);
    qint64 textBytes = 0;
    // One buffer is reused for every formatted value; snprintf writes it just before each put.
    char buf[512];
    auto put = [&](int col, const char *s, int n) {
        rows.appendPgText(col, s, n);
        // The +1 counts the tab or newline that follows each value in COPY text. For example, the
        // date "2025-03-05" adds 11 bytes.
        textBytes += n + 1;
    };
    auto putNum = [&](int col, double v) { put(col, buf, std::snprintf(buf, sizeof buf, "%.2f", v)); };
    for (qsizetype r = 0; r < count; ++r) {
        // The day cycles from 1 to 28, so r = 30 gives "2025-03-03".
        const int day = int(r % 28) + 1;
        const int n1 = std::snprintf(buf, sizeof buf, "2025-03-%02d", day);
        put(0, buf, n1);
        put(1, tips[r % 4], int(std::strlen(tips[r % 4])));
        // Seven consecutive rows share a document number: r = 0..6 gives 100000, and r = 7 gives
        // 100001.
        put(2, buf, std::snprintf(buf, sizeof buf, "%lld", 100000LL + r / 7));
        const double disc = rng.bounded(10000) / 100.0;
        putNum(3, disc);
        // The memo holds an embedded newline. For disc 12.34 with r % 7 == 2 it reads "12.34 din
        // 123.40\nlinia 3".
        put(4, buf, std::snprintf(buf, sizeof buf, "%.2f din %.2f\nlinia %lld", disc, disc * 10, (long long)(r % 7 + 1)));
        putNum(5, disc * 10);
        put(6, buf, std::snprintf(buf, sizeof buf, "%.2f; %.2f; %.2f", disc * 3, disc * 3, disc * 4));
        putNum(7, rng.bounded(2000) / 100.0);
        put(8, buf, std::snprintf(buf, sizeof buf, "%d", int(r % 7 + 1)));
        const int art = int(rng.bounded(distinctArticles));
        // Articles divisible by 13 end in "abcde". For example, art 26 gives "Faina alba 26
        // abcde", which is the kind of value a "%abc%" filter hits.
        put(9, buf, std::snprintf(buf, sizeof buf, "%s %d %s", words[art % 10], art, (art % 13 == 0) ? "abcde" : "buc"));
        // cant moves in quarter steps from 0 to 249.75, and a draw of 50 gives 12.5.
        const double cant = rng.bounded(1000) / 4.0;
        putNum(10, cant);
        const double pret = rng.bounded(100000) / 100.0;
        putNum(11, pret);
        put(12, conts[r % 3], int(std::strlen(conts[r % 3])));
        putNum(13, cant * pret);
        // The boolean is stored in PostgreSQL text form; it is false exactly when art is divisible
        // by 3.
        put(14, (art % 3) ? "t" : "f", 1);
        putNum(15, disc / 7);
        putNum(16, disc / 7);
        putNum(17, cant * pret - disc / 7);
        // The bounded draw can return 0, so cant can be 0; net price is then written as 0 instead
        // of dividing by it.
        putNum(18, cant > 0 ? (cant * pret - disc / 7) / cant : 0);
        put(19, "2025-03-01", 10);
        put(20, "2025-03-31", 10);
        rows.finishRow();
    }
    return textBytes;
}
