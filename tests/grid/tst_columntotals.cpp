// Totals against the server's own aggregates over the same rows: the exact decimal sum, the
// average rounded once, Min, Max and Count, with and without a filter, and per group; plus the
// decimal sum's own rules on values no server is needed for.
#include "TestDb.h"

#include "cells/CellFormat.h"
#include "cells/ColumnTotals.h"
#include "cells/DecimalSum.h"
#include "grid/GridModel.h"
#include "grid/GridTotals.h"
#include "grid/SelectionSummary.h"

#include "db/Connection.h"
#include "db/Query.h"

#include <QFile>
#include <QItemSelection>
#include <QTableView>
#include <QtTest>

#include <memory>

using cells::ColumnTotals;
using cells::DecimalSum;
using Kind = cells::ColumnTotals::Kind;

namespace {

// The server's numeric text in the C notation a DecimalSum writes: no trailing zero decimals.
QString plainNumber(QString t) {
    if (t.contains(QLatin1Char('.'))) {
        while (t.endsWith(QLatin1Char('0')))
            t.chop(1);
        if (t.endsWith(QLatin1Char('.')))
            t.chop(1);
    }
    return t == QLatin1String("-0") ? QStringLiteral("0") : t;
}

// The server's numeric text as a number cell writes it: as plainNumber, with the user's decimal
// separator and minus sign.
QString shownAsCell(const QString &server) {
    QString t = plainNumber(server);
    const QLocale l;
    t.replace(QLatin1Char('.'), l.decimalPoint());
    if (t.startsWith(QLatin1Char('-')))
        t.replace(0, 1, l.negativeSign());
    return t;
}

// Every field of the dataset as a column of the model.
void showAllFields(grid::GridModel &model, const db::Query &ds) {
    QList<grid::GridColumn> cols;
    for (const db::FieldDef &f : ds.rows().fields())
        cols.append(grid::GridColumn{f.name, QString(), 80, true, true});
    model.setColumns(cols);
}

QString lines() { return qEnvironmentVariableIsSet("QEL_TOTALS_LINES") ? qEnvironmentVariable("QEL_TOTALS_LINES") : QStringLiteral("20000"); }

} // namespace

class TestColumnTotals : public QObject {
    Q_OBJECT

    QString m_db;
    std::unique_ptr<db::Connection> m_con;
    std::unique_ptr<db::Query> m_view;
    std::unique_ptr<db::Query> m_amounts;

    db::Query *source(const QString &name) { return name == QLatin1String("view") ? m_view.get() : m_amounts.get(); }
    static QString table(const QString &name) {
        return name == QLatin1String("view") ? QStringLiteral("view_tarno_rep_disc_doc_poz") : QStringLiteral("amounts");
    }

private slots:
    void sumsExactly_data() {
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("sum");
        QTest::addColumn<QString>("average");
        QTest::newRow("tenths a double cannot hold") << QStringList{"0.1", "0.2", "0.3"} << "0.6" << "0.2";
        QTest::newRow("cancelling to zero") << QStringList{"0.1", "-0.1", "1234.56", "-1234.56"} << "0" << "0";
        QTest::newRow("negative total") << QStringList{"-12.5", "2.25", "-0.01"} << "-10.26" << "-3.42";
        QTest::newRow("mixed scales") << QStringList{"1", "0.001", "12.34", "0.123456789"} << "13.464456789"
                                      << "3.36611419725";
        QTest::newRow("fifteen digits") << QStringList{"123456789.012345", "876543210.987655"} << "1000000000"
                                        << "500000000";
        QTest::newRow("past 15 digits in total")
            << QStringList{"9999999999999.99", "9999999999999.99", "0.01"} << "19999999999999.99" << "6666666666666.66";
        QTest::newRow("tiny and huge") << QStringList{"1e-12", "1e20"} << "100000000000000000000.000000000001"
                                       << "50000000000000000000";
        QTest::newRow("average rounded once, half away from zero")
            << QStringList{"2", "0", "0"} << "2" << "0.666666666666667";
        QTest::newRow("negative average rounded away from zero")
            << QStringList{"-2", "0", "0"} << "-2" << "-0.666666666666667";
        QTest::newRow("average of halves") << QStringList{"0.00000000000005", "0"} << "0.00000000000005"
                                           << "0.000000000000025";
        QTest::newRow("NaN wins") << QStringList{"1", "nan", "inf"} << "NaN" << "NaN";
        QTest::newRow("opposite infinities") << QStringList{"inf", "-inf"} << "NaN" << "NaN";
        QTest::newRow("infinity") << QStringList{"inf", "5"} << "Infinity" << "Infinity";
        QTest::newRow("a sum of doubles counts as its cell shows") << QStringList{"0.30000000000000004", "1"} << "1.3"
                                                                   << "0.65";
    }
    void sumsExactly() {
        QFETCH(QStringList, values);
        QFETCH(QString, sum);
        QFETCH(QString, average);
        DecimalSum s;
        for (const QString &v : values)
            s.addDouble(v.toDouble());
        QCOMPARE(s.text(), sum);
        QCOMPARE(s.dividedText(values.size()), average);
        // in any order, in parts merged
        DecimalSum a, b;
        for (qsizetype i = values.size(); i-- > 0;)
            (i % 2 ? a : b).addDouble(values[i].toDouble());
        a.add(b);
        QCOMPARE(a.text(), sum);
    }

    void refusesWhatItCannotHoldExactly() {
        DecimalSum s;
        s.addDouble(1e300);
        QVERIFY(s.overflowed());
        QCOMPARE(s.text(), QString());
        s.addDouble(std::numeric_limits<double>::quiet_NaN());
        QCOMPARE(s.text(), QStringLiteral("NaN")); // what the server says whatever the rest
        DecimalSum big;
        for (int i = 0; i < 4; ++i)
            big.addScaled(cells::Int128(1) << 125, 0);
        QVERIFY(big.overflowed());
    }

    void initTestCase() {
        QEL_REQUIRE_TEST_SERVERS();
        m_db = TestDb::createDatabase(QStringLiteral("totals"), {QStringLiteral("company_sales.sql")});
        QFile fill(QStringLiteral(QEL_SOURCE_DIR "/bench/reports/fill-1m.sql"));
        QVERIFY(fill.open(QIODevice::ReadOnly));
        TestDb::exec(m_db, QStringLiteral("set qel.fill_lines = %1;\n").arg(lines()) + QString::fromUtf8(fill.readAll()));
        // Amounts past what the narrow columns hold (a column of doubles), many decimals,
        // negatives and NULLs; integers of both widths.
        TestDb::exec(m_db, QStringLiteral(
            "create table amounts as select k, "
            "  case when k % 7 = 0 then null else round(((k * 7919) % 200000 - 100000) * 1234567.891 / 1000, 2) end as big, "
            "  round(((k * 104729) % 2000001 - 1000000)::numeric / 1000000007, 9) as fine, "
            "  ((k * 31) % 201 - 100)::integer as n, "
            "  case when k % 11 = 0 then null else (k::bigint * 9876543211) % 100000000000000 - 50000000000000 end as bn, "
            "  case when k % 3 = 0 then 'par' else 'impar' end as kind "
            "from generate_series(1::bigint, %1) k").arg(lines()));
        // The report's lines numbered once, so that a block of the grid's rows is a range of k.
        TestDb::exec(m_db, QStringLiteral("create table numbered_lines as "
                                          "select row_number() over () as k, v.* from view_tarno_rep_disc_doc_poz v"));
        m_con = std::make_unique<db::Connection>(QStringLiteral("conTotals"), TestDb::settingsFor(m_db));
        m_view = std::make_unique<db::Query>(QStringLiteral("dsView"), m_con.get());
        m_view->setSql({QStringLiteral("select * from view_tarno_rep_disc_doc_poz")});
        m_view->open();
        m_amounts = std::make_unique<db::Query>(QStringLiteral("dsAmounts"), m_con.get());
        m_amounts->setSql({QStringLiteral("select * from amounts order by k")});
        m_amounts->open();
        QCOMPARE(QString::number(m_amounts->rows().rowCount()), lines());
        // both storages are covered: a narrow column (scaled integers) and a column of doubles
        QVERIFY(m_view->rows().floatScale(m_view->rows().indexOf(u"val_poz")) >= 0);
        QCOMPARE(m_amounts->rows().floatScale(m_amounts->rows().indexOf(u"big")), -1);
        QCOMPARE(m_amounts->rows().floatScale(m_amounts->rows().indexOf(u"fine")), -1);
    }

    void matchesTheServersAggregates_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("filterField");
        QTest::addColumn<QString>("filterText");
        QTest::addColumn<QString>("where");
        const QString all;
        for (const char *f : {"val_poz", "val_discount", "cant", "pret_net"}) {
            QTest::addRow("%s, all lines", f) << "view" << f << all << all << "true";
            QTest::addRow("%s, articol %%ambalaj%%", f) << "view" << f << "articol" << "%ambalaj%"
                                                        << "articol ilike '%ambalaj%'";
            QTest::addRow("%s, tip_doc FACT", f) << "view" << f << "tip_doc" << "FACT" << "lower(tip_doc) = 'fact'";
        }
        for (const char *f : {"big", "fine", "n", "bn"}) {
            QTest::addRow("%s, all", f) << "amounts" << f << all << all << "true";
            QTest::addRow("%s, kind par", f) << "amounts" << f << "kind" << "par" << "kind = 'par'";
        }
    }
    void matchesTheServersAggregates() {
        QFETCH(QString, source);
        QFETCH(QString, field);
        QFETCH(QString, filterField);
        QFETCH(QString, filterText);
        QFETCH(QString, where);
        db::Query *ds = TestColumnTotals::source(source);
        grid::GridModel model;
        model.setDataset(ds);
        showAllFields(model, *ds);
        if (!filterField.isEmpty())
            model.setFilterText(filterField, filterText);
        grid::GridTotals totals(&model);
        totals.setKind(field, Kind::Sum);
        totals.computeNow();
        QVERIFY(!totals.isComputing());
        const int col = model.modelColumnOf(field);

        const QStringList server = TestDb::query(m_db, QStringLiteral(
            "select sum(%1)::text, count(%1)::text, min(%1)::text, max(%1)::text, "
            "  (select round(a, 14 - floor(log(abs(a)))::int)::text from (select avg(%1) as a) x where a <> 0) "
            "from %2 where %3").arg(field, table(source), where)).value(0);
        QCOMPARE(model.recordCount(), qsizetype(TestDb::scalar(m_db, QStringLiteral("select count(*) from %1 where %2")
                                                                           .arg(table(source), where)).toLongLong()));
        const cells::CellFormat format;
        QCOMPARE(totals.text(col), shownAsCell(server[0]));
        totals.setKind(field, Kind::Count);
        QCOMPARE(totals.text(col), format.locale().toString(server[1].toLongLong())); // no group separators, as the cells
        totals.setKind(field, Kind::Min);
        QCOMPARE(totals.text(col), format.number(server[2].toDouble()));
        totals.setKind(field, Kind::Max);
        QCOMPARE(totals.text(col), format.number(server[3].toDouble()));
        totals.setKind(field, Kind::Average);
        QCOMPARE(totals.text(col), server[4].isNull() ? QStringLiteral("0") : shownAsCell(server[4]));
        QVERIFY(!totals.isComputing()); // another kind on the same column needs no new pass
    }

    void groupsMatchTheServersGroupBy_data() {
        QTest::addColumn<QStringList>("groupBy");
        QTest::addColumn<QString>("field");
        QTest::newRow("val_poz by tip_doc") << QStringList{"tip_doc"} << "val_poz";
        QTest::newRow("val_discount by tip_doc, articol") << QStringList{"tip_doc", "articol"} << "val_discount";
        QTest::newRow("cant by articol") << QStringList{"articol"} << "cant";
    }
    void groupsMatchTheServersGroupBy() {
        QFETCH(QStringList, groupBy);
        QFETCH(QString, field);
        grid::GridModel model;
        model.setDataset(m_view.get());
        showAllFields(model, *m_view);
        model.setGroupColumns(groupBy);
        grid::GridTotals totals(&model);
        totals.setKind(field, Kind::Sum);
        totals.computeNow();
        const int col = model.modelColumnOf(field);
        // Each group's path of values → its sum, on both sides.
        QMap<QString, QString> ours, theirs;
        const db::RowSet &rows = m_view->rows();
        for (int g = 0; g < model.groupNodeCount(); ++g) {
            const auto r = model.groupRange(g);
            const qsizetype first = model.orderedRows()[size_t(r.begin)];
            QStringList path;
            for (int l = 0; l <= model.groupLevel(g); ++l)
                path.append(rows.asString(first, rows.indexOf(groupBy[l])));
            ours.insert(path.join(QLatin1Char('|')), totals.groupText(g, col));
        }
        for (int l = 1; l <= groupBy.size(); ++l) {
            const QString keys = groupBy.mid(0, l).join(QLatin1String("::text, "));
            for (const QStringList &row : TestDb::query(m_db, QStringLiteral("select concat_ws('|', %1::text), sum(%2)::text "
                                                                             "from view_tarno_rep_disc_doc_poz group by %1")
                                                                  .arg(keys, field)))
                theirs.insert(row[0], row[1].isNull() ? QString() : shownAsCell(row[1]));
        }
        QCOMPARE(ours.size(), theirs.size());
        QCOMPARE(ours, theirs);
        QVERIFY(model.data(model.index(0, 0)).toString().contains(QStringLiteral("Sum %1: ").arg(field)));
    }
    // A block of selected cells over the report's lines, crossing number, text and yes/no
    // columns, with a second range overlapping it: the selection line's Sum, Count, Average,
    // Min and Max are the server's over the same cells, each counted once.
    void selectedBlockMatchesTheServer() {
        db::Query lines(QStringLiteral("dsNumbered"), m_con.get());
        lines.setSql({QStringLiteral("select * from numbered_lines order by k")});
        lines.open();
        grid::GridModel model;
        model.setDataset(&lines);
        showAllFields(model, lines);
        QTableView view;
        view.setModel(&model);
        grid::SelectionSummary line(&view, &model);

        const int count = int(model.recordCount());
        const int first = count / 4, last = first + count / 2 - 1; // view rows, k - 1
        const int left = model.modelColumnOf(QStringLiteral("cant")), right = model.modelColumnOf(QStringLiteral("val_discount"));
        QVERIFY(left >= 0 && right > left + 2);
        QItemSelection selection(model.index(first, left), model.index(last, right));
        selection.select(model.index(first + 10, left), model.index(first + 20, right)); // inside the first
        view.selectionModel()->select(selection, QItemSelectionModel::Select);
        const grid::SelectionSummary::Figures f = line.figures();

        QStringList numbers;
        for (int c = left; c <= right; ++c)
            if (ColumnTotals::isNumberType(model.columnType(c)))
                numbers << QStringLiteral("select %1::numeric as x from numbered_lines where k between %2 and %3")
                               .arg(lines.rows().field(model.fieldColumn(c)).name)
                               .arg(first + 1)
                               .arg(last + 1);
        QVERIFY(numbers.size() >= 3); // cant, pret, val_poz, val_discount; articles' accounts are text
        const QStringList server = TestDb::query(m_db, QStringLiteral(
            "select sum(x)::text, count(x)::text, min(x)::text, max(x)::text, "
            "  (select round(a, 14 - floor(log(abs(a)))::int)::text from (select avg(x) as a) y where a <> 0) "
            "from (%1) s").arg(numbers.join(QStringLiteral(" union all ")))).value(0);
        QCOMPARE(f.cells, qint64(last - first + 1) * (right - left + 1));
        QCOMPARE(f.sum.text(), plainNumber(server[0]));
        QCOMPARE(QString::number(f.numbers), server[1]);
        QCOMPARE(f.min, server[2].toDouble());
        QCOMPARE(f.max, server[3].toDouble());
        QCOMPARE(f.sum.dividedText(f.numbers), plainNumber(server[4]));
    }
};

QTEST_MAIN(TestColumnTotals)
#include "tst_columntotals.moc"
