// The two period report windows end to end: default period, search against the company
// fixture's view on a real server, what reaches the error display, and the export wiring.
// The view's own figures are checked in tst_view.cpp; here what matters is that the windows
// bind the period, run the statements as written and show what the server returns.

#include "TestDb.h"
#include "WorkbookReader.h"

#include "db/AppError.h"
#include "db/Query.h"
#include "grid/DataGrid.h"
#include "grid/GridLayoutFile.h"
#include "reports/DateBox.h"
#include "reports/u_fPretMediu.h"
#include "reports/u_fRepartizareDiscount.h"
#include "ui/FormSetup.h"
#include "ui/u_dmCon.h"
#include "workbook/GridExport.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <map>
#include <memory>

namespace {

const QStringList kFixtures = {QStringLiteral("company_sales.sql"), QStringLiteral("company_sales_sample.sql")};

// The data module aimed at one test database, as the login would leave it.
std::unique_ptr<TdmCon> companyModule(const QString &database) {
    const db::ConnectionSettings s = TestDb::settingsFor(database);
    auto dm = std::make_unique<TdmCon>(s, s);
    dm->conQel->setSslMode(db::SslMode::smPrefer);
    return dm;
}

// "date type number scv" of every row the query holds, in its order.
QStringList lineKeys(const db::Dataset &ds) {
    const db::RowSet &r = ds.rows();
    const int d = r.indexOf(u"data_doc"), t = r.indexOf(u"tip_doc"), n = r.indexOf(u"nr_doc"), s = r.indexOf(u"scv");
    QStringList keys;
    for (qsizetype i = 0; i < r.rowCount(); ++i)
        keys.append(QStringList{r.date(i, d).toString(Qt::ISODate), r.string(i, t), r.string(i, n),
                                QString::number(r.int32(i, s))}
                        .join(QLatin1Char(' ')));
    return keys;
}

QString column(const db::Dataset &ds, qsizetype row, const char *name) {
    const int c = ds.rows().indexOf(QString::fromLatin1(name));
    return ds.rows().isNull(row, c) ? QStringLiteral("NULL") : ds.rows().asString(row, c);
}

struct TodayOverride {
    explicit TodayOverride(QDate day) {
        reports::setTodayFunction([day] { return day; });
    }
    ~TodayOverride() { reports::setTodayFunction({}); }
};

const QStringList kMarchLines = {
    QStringLiteral("2024-03-01 FACT A-0101 1"), QStringLiteral("2024-03-01 FACT A-0101 2"),
    QStringLiteral("2024-03-01 FACT A-0101 4"), QStringLiteral("2024-03-15 BF 0042 1"),
    QStringLiteral("2024-03-15 BF 0042 2"),     QStringLiteral("2024-03-15 FACT A-0102 1"),
    QStringLiteral("2024-03-15 FACT A-0102 2"), QStringLiteral("2024-03-15 FACT A-0102 3"),
    QStringLiteral("2024-03-20 FACT A-0104 1"), QStringLiteral("2024-03-31 FACT A-0105 1"),
};

} // namespace

class TestPeriodReports : public QObject {
    Q_OBJECT

    QString m_db;
    std::unique_ptr<TdmCon> m_dm;

    static void search(reports::PeriodReportWindow &w, QDate first, QDate last) {
        w.cxDateEditIncep->setDate(first);
        w.cxDateEditSf->setDate(last);
        db::clearLastReportedError();
        w.btnCauta->click();
    }

private slots:
    void initTestCase() {
        QEL_REQUIRE_TEST_SERVERS();
        m_db = TestDb::createDatabase(QStringLiteral("reports"), kFixtures);
        m_dm = companyModule(m_db);
    }

    void cleanup() { workbook::setSaveDialogHook({}); }

    // The whole previous calendar month, from the day the window is created.
    void presetsThePreviousMonth_data() {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QDate>("last");
        QTest::newRow("January: December of the year before") << QDate(2025, 1, 15) << QDate(2024, 12, 1) << QDate(2024, 12, 31);
        QTest::newRow("first of January") << QDate(2025, 1, 1) << QDate(2024, 12, 1) << QDate(2024, 12, 31);
        QTest::newRow("March after a leap February") << QDate(2024, 3, 10) << QDate(2024, 2, 1) << QDate(2024, 2, 29);
        QTest::newRow("March after a common February") << QDate(2023, 3, 31) << QDate(2023, 2, 1) << QDate(2023, 2, 28);
        QTest::newRow("leap day itself") << QDate(2024, 2, 29) << QDate(2024, 1, 1) << QDate(2024, 1, 31);
        QTest::newRow("last of a 31-day month after a 30-day one") << QDate(2025, 5, 31) << QDate(2025, 4, 1) << QDate(2025, 4, 30);
        QTest::newRow("December") << QDate(2024, 12, 31) << QDate(2024, 11, 1) << QDate(2024, 11, 30);
        QTest::newRow("century leap rule: 2100 is not leap") << QDate(2100, 3, 1) << QDate(2100, 2, 1) << QDate(2100, 2, 28);
    }

    void presetsThePreviousMonth() {
        QFETCH(QDate, today);
        QFETCH(QDate, first);
        QFETCH(QDate, last);
        TodayOverride fixed(today);
        TfRepartizareDiscount rd(m_dm.get());
        TfPretMediu pm(m_dm.get());
        for (reports::PeriodReportWindow *w : {static_cast<reports::PeriodReportWindow *>(&rd),
                                               static_cast<reports::PeriodReportWindow *>(&pm)}) {
            QCOMPARE(w->cxDateEditIncep->date(), first);
            QCOMPARE(w->cxDateEditSf->date(), last);
        }
    }

    // Computed once, at creation: showing the window on another day keeps the period and rows.
    void keepsItsStateWhenClosedAndShownAgain() {
        auto fixed = std::make_unique<TodayOverride>(QDate(2024, 4, 2));
        TfRepartizareDiscount w(m_dm.get());
        w.show();
        w.btnCauta->click();
        QCOMPARE(w.dsRepartizDiscount->rowCount(), kMarchLines.size());
        w.close();
        fixed = std::make_unique<TodayOverride>(QDate(2024, 9, 20));
        ui::showModeless(&w);
        QVERIFY(w.isVisible());
        QCOMPARE(w.cxDateEditIncep->date(), QDate(2024, 3, 1));
        QCOMPARE(w.cxDateEditSf->date(), QDate(2024, 3, 31));
        QCOMPARE(lineKeys(*w.dsRepartizDiscount), kMarchLines);
    }

    // A report window closed with its own grouping and column order opens that way the next
    // time the program runs; "Reset layout" takes it back to the design.
    void reopensWithTheLayoutItWasClosedWith() {
        QTemporaryDir dir;
        grid::GridLayoutFile::setPath(dir.filePath(QStringLiteral("QelTarnoGrids.json")));
        grid::GridLayoutFile::setUser(QStringLiteral("ana"));
        const auto off = qScopeGuard([] { grid::GridLayoutFile::setPath(QString()); });
        auto order = [](const grid::DataGrid &g) {
            QStringList fields;
            for (const grid::GridColumn &c : g.shownColumns())
                fields << c.fieldName;
            return fields;
        };
        const QList<grid::GridColumn> design = TfRepartizareDiscount::design().columns;
        QStringList designOrder;
        for (const grid::GridColumn &c : design)
            if (c.visible)
                designOrder << c.fieldName;
        const QStringList grouping{design[2].fieldName, design[0].fieldName};
        QStringList arranged;
        {
            auto w = std::make_unique<TfRepartizareDiscount>(m_dm.get());
            w->show();
            QCOMPARE(order(*w->cxGrid1), designOrder);
            QHeaderView *h = w->cxGrid1->view()->horizontalHeader();
            h->moveSection(h->visualIndex(3), 0);
            w->cxGrid1->setGroupColumns(grouping);
            arranged = order(*w->cxGrid1);
            QVERIFY(arranged != designOrder);
            w->close();
        }
        TfRepartizareDiscount again(m_dm.get());
        again.show();
        QCOMPARE(order(*again.cxGrid1), arranged);
        QCOMPARE(again.cxGrid1->groupColumns(), grouping);
        again.cxGrid1->resetLayout();
        QCOMPARE(order(*again.cxGrid1), designOrder);
        QCOMPARE(again.cxGrid1->groupColumns(), QStringList());
    }

    // Rows of the period only, both ends included, in the statement's order, with the period
    // repeated on every row. An emptied box binds NULL, which matches nothing.
    void showsTheLinesOfThePeriod_data() {
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QDate>("last");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("whole month, both ends included") << QDate(2024, 3, 1) << QDate(2024, 3, 31) << kMarchLines;
        QTest::newRow("first day only") << QDate(2024, 3, 1) << QDate(2024, 3, 1) << kMarchLines.mid(0, 3);
        QTest::newRow("last day only") << QDate(2024, 3, 31) << QDate(2024, 3, 31) << kMarchLines.mid(9);
        QTest::newRow("leap day to first of April")
            << QDate(2024, 2, 29) << QDate(2024, 4, 1)
            << (QStringList{QStringLiteral("2024-02-29 FACT A-0100 1")} + kMarchLines
                + QStringList{QStringLiteral("2024-04-01 FACT A-0106 1")});
        QTest::newRow("reversed period gives nothing") << QDate(2024, 3, 31) << QDate(2024, 3, 1) << QStringList();
        QTest::newRow("month without documents") << QDate(2023, 7, 1) << QDate(2023, 7, 31) << QStringList();
        QTest::newRow("empty start date gives nothing") << QDate() << QDate(2024, 3, 31) << QStringList();
    }

    void showsTheLinesOfThePeriod() {
        QFETCH(QDate, first);
        QFETCH(QDate, last);
        QFETCH(QStringList, expected);
        TfRepartizareDiscount w(m_dm.get());
        search(w, first, last);
        QCOMPARE(db::lastReportedError(), QString());
        QVERIFY(w.dsRepartizDiscount->isOpen());
        QCOMPARE(lineKeys(*w.dsRepartizDiscount), expected);
        QCOMPARE(w.cxGrid1->shownRows().size(), expected.size());
        for (qsizetype r = 0; r < w.dsRepartizDiscount->rowCount(); ++r) {
            QCOMPARE(column(*w.dsRepartizDiscount, r, "data_incep"), first.toString(Qt::ISODate));
            QCOMPARE(column(*w.dsRepartizDiscount, r, "data_sf"), last.toString(Qt::ISODate));
        }
    }

    // The statements as the server received them: line by line, the empty last line included.
    void sendsTheStatementsAsWritten_data() {
        QTest::addColumn<bool>("distribution");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("discount distribution")
            << true
            << QStringList{"select *,", "       cast($1 as date) as data_incep,", "       cast($2    as date) as data_sf",
                           "from view_tarno_rep_disc_doc_poz", "where data_doc between $1 and $2", "order by data_doc,",
                           "         tip_doc,", "         nr_doc,", "         scv", ";", ""};
        QTest::newRow("weighted average price")
            << false
            << QStringList{"select *,",
                           "       val_poz_per     / nullif(cant_per, 0) as pret_mediu_per,",
                           "       val_poz_net_per / nullif(cant_per, 0) as pret_net_mediu_per,",
                           "       $1 as data_incep,",
                           "       $2    as data_sf",
                           "from",
                           "(",
                           "select articol,",
                           "       sum(cant)                       as cant_per,",
                           "       sum(val_poz)                    as val_poz_per,",
                           "       sum(coalesce(val_net, val_poz)) as val_poz_net_per",
                           "from view_tarno_rep_disc_doc_poz",
                           "where data_doc between $1 and $2",
                           "  and este_articol_discountabil",
                           "group by articol",
                           "order by articol",
                           ") as a",
                           ";",
                           ""};
    }

    void sendsTheStatementsAsWritten() {
        QFETCH(bool, distribution);
        QFETCH(QStringList, lines);
        std::unique_ptr<reports::PeriodReportWindow> w;
        if (distribution)
            w = std::make_unique<TfRepartizareDiscount>(m_dm.get());
        else
            w = std::make_unique<TfPretMediu>(m_dm.get());
        const qint64 mark = TestDb::logMark();
        search(*w, QDate(2024, 3, 1), QDate(2024, 3, 31));
        QCOMPARE(db::lastReportedError(), QString());
        const auto logged = TestDb::loggedStatements(m_db, mark);
        QStringList texts;
        QString params;
        for (const auto &s : logged) {
            if (s.text.contains(QLatin1String("view_tarno_rep_disc_doc_poz"))) {
                texts.append(s.text);
                params = s.parameters;
            }
        }
        QCOMPARE(texts, QStringList{lines.join(QLatin1Char('\n'))});
        QCOMPARE(params, QStringLiteral("$1 = '2024-03-01', $2 = '2024-03-31'"));
    }

    // A second search with the same dates reads the view again.
    void secondSearchSeesChangesMadeInBetween() {
        const QString db = TestDb::createDatabase(QStringLiteral("reports_again"), kFixtures);
        auto dm = companyModule(db);
        TfRepartizareDiscount rd(dm.get());
        TfPretMediu pm(dm.get());
        search(rd, QDate(2024, 3, 1), QDate(2024, 3, 31));
        search(pm, QDate(2024, 3, 1), QDate(2024, 3, 31));
        QCOMPARE(rd.dsRepartizDiscount->rowCount(), kMarchLines.size());
        QCOMPARE(pm.dsPretMediu->rowCount(), 4);

        TestDb::exec(db, QStringLiteral("insert into factura (id_factura, data_doc, tip_doc, nr_doc) values (900, '2024-03-31', 'FACT', 'A-0900');"
                                        "insert into factura_poz (id_factura, scv, articol, cant, pret, val_poz, conts_venit)"
                                        " values (900, 1, 'Ciocolata Milka 100g', 1, 6.50, 6.50, '707');"
                                        "insert into articol_discountabil values ('Ciocolata Milka 100g');"));
        rd.btnCauta->click();
        pm.btnCauta->click();
        QCOMPARE(db::lastReportedError(), QString());
        QCOMPARE(lineKeys(*rd.dsRepartizDiscount), kMarchLines + QStringList{QStringLiteral("2024-03-31 FACT A-0900 1")});
        QCOMPARE(column(*rd.dsRepartizDiscount, 2, "este_articol_discountabil"), QStringLiteral("True"));
        QCOMPARE(pm.dsPretMediu->rowCount(), 5);
        QCOMPARE(column(*pm.dsPretMediu, 2, "articol"), QStringLiteral("Ciocolata Milka 100g"));
    }

    // A slow search shows that it works and how far it got, refuses other input, and stops at
    // Esc or at the Stop button: silently, within a second, with the rows shown before kept and
    // the server's statement gone; the next search works.
    void slowSearchCanBeStopped_data() {
        QTest::addColumn<bool>("byEsc");
        QTest::newRow("Esc") << true;
        QTest::newRow("Stop button") << false;
    }

    void slowSearchCanBeStopped() {
        QFETCH(bool, byEsc);
        const QString db = TestDb::createDatabase(QStringLiteral("reports_stop"), kFixtures);
        // The same view, made as slow as the table "slow" says.
        TestDb::exec(db, QStringLiteral(
                             "alter view view_tarno_rep_disc_doc_poz rename to view_real;"
                             "create table slow (seconds float8); insert into slow values (0);"
                             "create view view_tarno_rep_disc_doc_poz as select v.* from view_real v,"
                             " (select pg_sleep((select seconds from slow))) s;"
                             "grant select on view_tarno_rep_disc_doc_poz to public"));
        auto dm = companyModule(db);
        TfRepartizareDiscount w(dm.get());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        search(w, QDate(2024, 3, 1), QDate(2024, 3, 31));
        QCOMPARE(lineKeys(*w.dsRepartizDiscount), kMarchLines);
        TestDb::exec(db, QStringLiteral("update slow set seconds = 60"));

        QString stopVisible, cursor, counter;
        QElapsedTimer stoppedAt;
        QTimer::singleShot(800, &w, [&] {
            stopVisible = w.btnStop->isVisible() ? QStringLiteral("visible") : QStringLiteral("hidden");
            cursor = QApplication::overrideCursor() ? QString::number(QApplication::overrideCursor()->shape())
                                                    : QStringLiteral("none");
            counter = w.cxGrid1->navigatorInfo();
            QTest::mouseClick(w.btnCauta, Qt::LeftButton); // refused: no search inside the search
            stoppedAt.start();
            if (byEsc)
                QTest::keyClick(&w, Qt::Key_Escape);
            else
                QTest::mouseClick(w.btnStop, Qt::LeftButton);
        });
        db::clearLastReportedError();
        w.btnCauta->click();
        QVERIFY(stoppedAt.isValid());
        QVERIFY2(stoppedAt.elapsed() < 1000, qPrintable(QString::number(stoppedAt.elapsed())));
        QCOMPARE(db::lastReportedError(), QString());
        QCOMPARE(stopVisible, QStringLiteral("visible"));
        QCOMPARE(cursor, QString::number(int(Qt::BusyCursor)));
        QCOMPARE(counter, QStringLiteral("0 rows read"));
        QVERIFY(!w.btnStop->isVisible());
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(lineKeys(*w.dsRepartizDiscount), kMarchLines);
        QCOMPARE(w.cxGrid1->navigatorInfo(), QStringLiteral("1 of %1").arg(kMarchLines.size()));

        QVERIFY2(TestDb::statementGone(db, QStringLiteral("view_tarno_rep_disc_doc_poz")), "the server still runs the search");
        TestDb::exec(db, QStringLiteral("update slow set seconds = 0"));
        w.btnCauta->click();
        QCOMPARE(db::lastReportedError(), QString());
        QCOMPARE(lineKeys(*w.dsRepartizDiscount), kMarchLines);
    }

    // Database errors reach the error display with the database's own message.
    void reportsDatabaseErrors_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("distribution");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing view, distribution")
            << "drop view view_tarno_rep_disc_doc_poz" << true
            << "relation \"view_tarno_rep_disc_doc_poz\" does not exist";
        QTest::newRow("missing view, average price")
            << "drop view view_tarno_rep_disc_doc_poz" << false
            << "relation \"view_tarno_rep_disc_doc_poz\" does not exist";
        QTest::newRow("view without a declared column")
            << "alter view view_tarno_rep_disc_doc_poz rename column pret_net to pret_net_vechi" << true
            << "dsRepartizDiscount: Field 'pret_net' not found";
        QTest::newRow("view without the discountable flag")
            << "alter view view_tarno_rep_disc_doc_poz rename column este_articol_discountabil to este" << false
            << "column \"este_articol_discountabil\" does not exist";
    }

    void reportsDatabaseErrors() {
        QFETCH(QString, change);
        QFETCH(bool, distribution);
        QFETCH(QString, expected);
        const QString db = TestDb::createDatabase(QStringLiteral("reports_broken"), kFixtures);
        TestDb::exec(db, change);
        auto dm = companyModule(db);
        std::unique_ptr<reports::PeriodReportWindow> w;
        if (distribution)
            w = std::make_unique<TfRepartizareDiscount>(dm.get());
        else
            w = std::make_unique<TfPretMediu>(dm.get());
        QStringList shown;
        db::setErrorSink([&](const db::AppError &e) { shown.append(e.message()); });
        search(*w, QDate(2024, 3, 1), QDate(2024, 3, 31));
        db::setErrorSink({});
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().contains(expected), qPrintable(shown.first()));
        QCOMPARE(w->cxGrid1->shownRows().size(), 0);
    }

    // Quantity-weighted averages against sums made here from the view's lines.
    void averagesMatchAnIndependentSum_data() {
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QDate>("last");
        QTest::newRow("March 2024") << QDate(2024, 3, 1) << QDate(2024, 3, 31);
        QTest::newRow("February to April") << QDate(2024, 2, 1) << QDate(2024, 4, 30);
        QTest::newRow("April: lines cancelling out") << QDate(2024, 4, 1) << QDate(2024, 4, 30);
        QTest::newRow("one day") << QDate(2024, 3, 15) << QDate(2024, 3, 15);
    }

    void averagesMatchAnIndependentSum() {
        QFETCH(QDate, first);
        QFETCH(QDate, last);
        struct Sum {
            double cant = 0, val = 0, net = 0;
        };
        std::map<QString, Sum> sums; // by name: the sample's names sort alike in every collation
        const auto lines = TestDb::query(m_db, QStringLiteral("select articol, cant, val_poz, val_net, data_doc,"
                                                              " este_articol_discountabil from view_tarno_rep_disc_doc_poz"));
        for (const QStringList &l : lines) {
            const QDate d = QDate::fromString(l[4], Qt::ISODate);
            if (d < first || d > last || l[5] != QLatin1String("t"))
                continue;
            Sum &s = sums[l[0]];
            s.cant += l[1].toDouble();
            s.val += l[2].toDouble();
            s.net += l[3].isNull() ? l[2].toDouble() : l[3].toDouble();
        }

        TfPretMediu w(m_dm.get());
        search(w, first, last);
        QCOMPARE(db::lastReportedError(), QString());
        const db::Dataset &ds = *w.dsPretMediu;
        QCOMPARE(ds.rowCount(), qsizetype(sums.size()));
        QCOMPARE(w.cxGrid1->shownRows().size(), ds.rowCount());
        const db::RowSet &r = ds.rows();
        qsizetype row = 0;
        for (const auto &[articol, s] : sums) {
            QCOMPARE(r.string(row, r.indexOf(u"articol")), articol);
            QVERIFY(std::fabs(r.real(row, r.indexOf(u"cant_per")) - s.cant) < 1e-9);
            QVERIFY(std::fabs(r.real(row, r.indexOf(u"val_poz_per")) - s.val) < 1e-9);
            QVERIFY(std::fabs(r.real(row, r.indexOf(u"val_poz_net_per")) - s.net) < 1e-9);
            const int avg = r.indexOf(u"pret_mediu_per"), netAvg = r.indexOf(u"pret_net_mediu_per");
            if (std::fabs(s.cant) < 1e-9) {
                QVERIFY2(r.isNull(row, avg) && r.isNull(row, netAvg), qPrintable(articol));
                QCOMPARE(w.cxGrid1->displayText(row, QStringLiteral("pret_mediu_per")), QString());
            } else {
                QVERIFY(std::fabs(r.real(row, avg) - s.val / s.cant) < 1e-9);
                QVERIFY(std::fabs(r.real(row, netAvg) - s.net / s.cant) < 1e-9);
            }
            QCOMPARE(r.date(row, r.indexOf(u"data_incep")), first);
            QCOMPARE(r.date(row, r.indexOf(u"data_sf")), last);
            ++row;
        }
    }

    // The hand-checked figures of the sample, as a second opinion on the sums above.
    void averagesOfTheSampleMonth() {
        TfPretMediu w(m_dm.get());
        search(w, QDate(2024, 3, 1), QDate(2024, 3, 31));
        const db::Dataset &ds = *w.dsPretMediu;
        QStringList rows;
        for (qsizetype r = 0; r < ds.rowCount(); ++r) {
            QStringList cells;
            for (const char *c : {"articol", "cant_per", "val_poz_per", "val_poz_net_per", "pret_mediu_per", "pret_net_mediu_per"}) {
                QString v = column(ds, r, c);
                bool isNumber = false;
                const double d = v.toDouble(&isNumber);
                cells.append(isNumber ? QString::number(std::round(d * 10000) / 10000, 'f', 4) : v);
            }
            rows.append(cells.join(QStringLiteral(" | ")));
        }
        // Milka and Transport are not discountable; Zahar was sold and returned (quantity 0);
        // Jacobs' receipt line has no net value and counts its line value.
        QCOMPARE(rows, (QStringList{
                           "Apa minerala Borsec 2L | 5.0000 | 24.9700 | 21.3200 | 4.9940 | 4.2640",
                           "Cafea Jacobs Kronung 250g | 3.0000 | 82.5000 | 70.3200 | 27.5000 | 23.4400",
                           "Ulei Floriol 1L | 1.0000 | 10.0000 | 9.6700 | 10.0000 | 9.6700",
                           "Zahar Margaritar 1kg | 0.0000 | 0.0000 | -0.3300 | NULL | NULL",
                       }));
    }

    // Export: the suggested name in the proposal, the chosen name on the label; Cancel keeps it.
    void exportsWithItsOwnName_data() {
        QTest::addColumn<bool>("distribution");
        QTest::addColumn<QString>("suggested");
        QTest::newRow("discount distribution") << true << "RepartizareDiscount.xlsx";
        QTest::newRow("weighted average price") << false << "PretMediu.xlsx";
    }

    void exportsWithItsOwnName() {
        QFETCH(bool, distribution);
        QFETCH(QString, suggested);
        std::unique_ptr<reports::PeriodReportWindow> w;
        if (distribution)
            w = std::make_unique<TfRepartizareDiscount>(m_dm.get());
        else
            w = std::make_unique<TfPretMediu>(m_dm.get());
        search(*w, QDate(2024, 3, 1), QDate(2024, 3, 31));

        QTemporaryDir dir;
        const QString chosen = dir.filePath(QStringLiteral("martie.xlsx"));
        QString seenFilter, seenProposal;
        workbook::setSaveDialogHook([&](const QString &filter, const QString &proposal) {
            seenFilter = filter;
            seenProposal = proposal;
            return chosen;
        });
        db::clearLastReportedError();
        w->ButtonExportGrid->click();
        QCOMPARE(db::lastReportedError(), QString());
        QCOMPARE(seenFilter, QStringLiteral("*.xlsx"));
        // The all-users data folder and the name; the separator is the platform's.
        QVERIFY2(seenProposal.endsWith(QLatin1Char('\\') + suggested) || seenProposal.endsWith(QLatin1Char('/') + suggested),
                 qPrintable(seenProposal));
        QCOMPARE(w->LabelCaleFisier->text(), QDir::toNativeSeparators(chosen)); // as the user's system writes paths
        QVERIFY(QFileInfo(chosen).size() > 0);
        QVERIFY(w->LabelCaleFisier->width() >= w->LabelCaleFisier->sizeHint().width());

        workbook::setSaveDialogHook([](const QString &, const QString &) { return QString(); });
        w->ButtonExportGrid->click();
        QCOMPARE(w->LabelCaleFisier->text(), QDir::toNativeSeparators(chosen));
    }

    // A report exported from the window holds exactly the values the server sent, as openpyxl
    // and LibreOffice read them, whatever the desktop's locale (the suite runs again under a
    // Romanian one): numbers to the last digit, dates as dates, texts as texts.
    void exportHoldsTheServersValues_data() {
        QTest::addColumn<bool>("distribution");
        QTest::newRow("discount distribution") << true;
        QTest::newRow("weighted average price") << false;
    }

    void exportHoldsTheServersValues() {
        QFETCH(bool, distribution);
        if (readerPython().isEmpty())
            QSKIP("python3 with openpyxl is needed to read the workbook back");
        std::unique_ptr<reports::PeriodReportWindow> w;
        if (distribution)
            w = std::make_unique<TfRepartizareDiscount>(m_dm.get());
        else
            w = std::make_unique<TfPretMediu>(m_dm.get());
        search(*w, QDate(2024, 3, 1), QDate(2024, 3, 31));
        const db::RowSet &rows = w->cxGrid1->dataset()->rows();
        QVERIFY(rows.rowCount() > 0);

        // Every shown cell as text: numbers with all 17 digits, so that only equal doubles agree.
        QStringList expected;
        const QList<grid::GridColumn> columns = w->cxGrid1->shownColumns();
        for (const grid::DataGrid::ShownRow &r : w->cxGrid1->shownRows()) {
            QStringList cells;
            for (const grid::GridColumn &c : columns) {
                const int col = rows.indexOf(c.fieldName);
                if (rows.isNull(r.datasetRow, col)) {
                    cells << QStringLiteral("~");
                    continue;
                }
                switch (rows.field(col).type) {
                case db::FieldType::Float:
                case db::FieldType::Integer:
                case db::FieldType::LargeInt: cells << QString::number(rows.real(r.datasetRow, col), 'g', 17); break;
                case db::FieldType::Date: cells << rows.date(r.datasetRow, col).toString(Qt::ISODate) + QStringLiteral("T00:00:00"); break;
                case db::FieldType::DateTime: cells << rows.dateTime(r.datasetRow, col).toString(Qt::ISODate); break;
                default: cells << rows.asString(r.datasetRow, col); break;
                }
            }
            expected << cells.join(QLatin1Char('|'));
        }
        auto sheet = [](const QJsonArray &values) {
            QStringList lines;
            for (qsizetype i = 1; i < values.size(); ++i) { // below the header
                QStringList cells;
                for (const QJsonValue &v : values[i].toArray())
                    cells << (v.isNull() ? QStringLiteral("~") : v.isDouble() ? QString::number(v.toDouble(), 'g', 17) : v.toString());
                lines << cells.join(QLatin1Char('|'));
            }
            return lines;
        };

        QTemporaryDir dir;
        const QString chosen = dir.filePath(QStringLiteral("valori.xlsx"));
        workbook::setSaveDialogHook([&](const QString &, const QString &) { return chosen; });
        db::clearLastReportedError();
        w->ButtonExportGrid->click();
        QCOMPARE(db::lastReportedError(), QString());
        QCOMPARE(sheet(sheetValues(chosen)), expected);

        QString log;
        bool skip = false;
        const QString resaved = resavedByLibreOffice(chosen, dir.path(), log, skip);
        if (skip)
            QSKIP("LibreOffice is not installed: its read-back is skipped");
        QVERIFY2(!resaved.isEmpty(), qPrintable(log));
        QCOMPARE(sheet(sheetValues(resaved)), expected);
    }

    // Enter in a date box presses "Cauta"; in the grid it does too, unless that grid uses Enter
    // to move to the next cell. The first control of the tab order has the focus.
    void enterSearchesAndFocusStartsWhereTheTabOrderDoes_data() {
        QTest::addColumn<bool>("distribution");
        QTest::addColumn<QString>("firstFocus");
        QTest::addColumn<bool>("enterInGridSearches");
        QTest::newRow("discount distribution: grid first") << true << "cxGrid1" << true;
        QTest::newRow("weighted average price: Cauta first") << false << "btnCauta" << false;
    }

    void enterSearchesAndFocusStartsWhereTheTabOrderDoes() {
        QFETCH(bool, distribution);
        QFETCH(QString, firstFocus);
        QFETCH(bool, enterInGridSearches);
        TodayOverride fixed(QDate(2024, 4, 10));
        std::unique_ptr<reports::PeriodReportWindow> w;
        if (distribution)
            w = std::make_unique<TfRepartizareDiscount>(m_dm.get());
        else
            w = std::make_unique<TfPretMediu>(m_dm.get());
        ui::showModeless(w.get());
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        QWidget *expected = w->findChild<QWidget *>(firstFocus);
        QVERIFY2(focus == expected || expected->isAncestorOf(focus), qPrintable(focus->objectName()));

        QTableView *view = w->cxGrid1->findChild<QTableView *>();
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(w->cxGrid1->dataset()->isOpen(), enterInGridSearches);

        w->cxDateEditSf->setFocus();
        QTRY_VERIFY(w->cxDateEditSf->hasFocus());
        db::clearLastReportedError();
        QTest::keyClick(w->cxDateEditSf, Qt::Key_Return);
        QCOMPARE(db::lastReportedError(), QString());
        db::Dataset *ds = w->cxGrid1->dataset();
        QVERIFY(ds->isOpen());
        QVERIFY(ds->rowCount() > 0);
    }
};

QTEST_MAIN(TestPeriodReports)
#include "tst_periodreports.moc"
