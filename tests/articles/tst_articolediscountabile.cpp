// The discountable-articles window against a real server: the only place the program writes.
// What matters is what the server receives (read back from its statement log) and that no
// failure loses or invents a row, in the table or in the window.

#include "MessageBoxAnswer.h"
#include "TestDb.h"

#include "articles/u_fArticoleDiscountabile.h"
#include "db/AppError.h"
#include "db/Query.h"
#include "grid/DataGrid.h"
#include "reports/u_fRepartizareDiscount.h"
#include "reports/DateBox.h"
#include "ui/u_dmCon.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const QStringList kFixtures = {QStringLiteral("company_sales.sql"), QStringLiteral("company_sales_sample.sql")};
// NULL names come back as '<NULL>', the same placeholder names() uses, so table and window lists
// compare directly.
const QString kTableContents = QStringLiteral("select coalesce(articol_discountabil, '<NULL>') from articol_discountabil"
                                              " order by 1");
const QString kArrowMessage = QStringLiteral("Apasati butonul \"Cauta\"");

// Both connection settings point at the one test company database.
std::unique_ptr<TdmCon> companyModule(const QString &database) {
    const db::ConnectionSettings s = TestDb::settingsFor(database);
    auto dm = std::make_unique<TdmCon>(s, s);
    dm->conQel->setSslMode(db::SslMode::smPrefer);
    return dm;
}

QStringList tableContents(const QString &db) {
    QStringList names;
    for (const QStringList &row : TestDb::query(db, kTableContents))
        names.append(row.first());
    return names;
}

// Reads one column of the dataset's rows by column name; NULL cells become '<NULL>', matching
// kTableContents.
QStringList names(const db::Dataset &ds, const char *column) {
    QStringList out;
    const int c = ds.rows().indexOf(QString::fromLatin1(column));
    for (qsizetype r = 0; r < ds.rows().rowCount(); ++r)
        out.append(ds.rows().isNull(r, c) ? QStringLiteral("<NULL>") : ds.rows().string(r, c));
    return out;
}

QTableView *viewOf(grid::DataGrid *g) { return g->findChild<QTableView *>(); }

// Focuses a row the way a click would: through the grid's view.
void focusRow(grid::DataGrid *g, qsizetype row) {
    QTableView *v = viewOf(g);
    v->setFocus();
    v->selectionModel()->setCurrentIndex(v->model()->index(int(row), 0),
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// -1 when no row has that name, as QStringList::indexOf returns.
qsizetype rowNamed(const db::Dataset &ds, const char *column, const QString &name) {
    return names(ds, column).indexOf(name);
}

// The INSERT and DELETE statements the server received since `mark`, each followed by its
// parameters.
QStringList writes(const QString &db, qint64 mark) {
    QStringList out;
    for (const auto &s : TestDb::loggedStatements(db, mark)) {
        // Only the first six characters, upper-cased, decide, so lower-case statements count too;
        // selects and everything else are left out.
        const QString head = s.text.left(6).toUpper();
        if (head == QLatin1String("INSERT") || head == QLatin1String("DELETE"))
            out.append(s.text + QStringLiteral(" | ") + s.parameters);
    }
    return out;
}

// Runs `action` once, as soon as a statement on `db` waits for a lock another session holds:
// from inside that wait, as a paint or a key press would run. The timer stops with the object.
class WhenWaitingForLock {
public:
    WhenWaitingForLock(const QString &db, std::function<void()> action) {
        // Lock waiters are polled every 20 ms.
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this, db, action] {
            // No session waiting on a lock yet: poll again at the next tick.
            if (TestDb::lockWaiters(db) == 0)
                return;
            // Stopped before the action so it runs only once, even if the action itself runs the
            // event loop.
            m_timer.stop();
            m_ran = true;
            action();
        });
        m_timer.start();
    }
    ~WhenWaitingForLock() { m_timer.stop(); }
    // Copies are deleted because the timer's lambda captures this; a copy would hold a pointer to
    // the wrong object.
    WhenWaitingForLock(const WhenWaitingForLock &) = delete;
    WhenWaitingForLock &operator=(const WhenWaitingForLock &) = delete;
    bool ran() const { return m_ran; }

private:
    QTimer m_timer;
    bool m_ran = false;
};

// The grid's rows as the view reads them through its model.
QStringList shownRows(grid::DataGrid *g) {
    QStringList out;
    const QAbstractItemModel *m = viewOf(g)->model();
    for (int r = 0; r < m->rowCount(); ++r)
        out.append(m->data(m->index(r, 0)).toString());
    return out;
}

// The exact text the server logs, Windows line breaks included; writes() output is compared
// against it.
const QString kInsert = QStringLiteral("INSERT INTO articol_discountabil\r\n  (articol_discountabil)\r\nVALUES\r\n  ($1)");
const QString kDeleteByName = QStringLiteral("DELETE FROM articol_discountabil\r\nWHERE\r\n  articol_discountabil = $1");

} // namespace

class TestArticoleDiscountabile : public QObject {
    Q_OBJECT

    struct Company {
        QString db;
        std::unique_ptr<TdmCon> dm;
        std::unique_ptr<TfArticoleDiscountabile> w;
        explicit Company(const QString &setup = QString()) {
            db = TestDb::createDatabase(QStringLiteral("articles"), kFixtures);
            if (!setup.isEmpty())
                TestDb::exec(db, setup);
            dm = companyModule(db);
            w = std::make_unique<TfArticoleDiscountabile>(dm.get());
            // Errors reported while building the window are cleared so later checks only see the
            // test's own actions.
            db::clearLastReportedError();
        }
        void clickArrow() {
            db::clearLastReportedError();
            // The arrow is an image, clicked with the mouse at its centre.
            QTest::mouseClick(w->ImageMuta, Qt::LeftButton, {}, w->ImageMuta->rect().center());
        }
        void search() {
            db::clearLastReportedError();
            w->ButtonCauta->click();
        }
        // Deletes a row of the right grid with the Delete key, answering OK.
        void deleteRow(const QString &name) {
            // The row is found by its name in the right-hand dataset.
            const qsizetype row = rowNamed(*w->dsArticoleDiscountabile, "articol_discountabil", name);
            QVERIFY(row >= 0);
            focusRow(w->cxGrid2, row);
            db::clearLastReportedError();
            MessageBoxAnswer ok(QMessageBox::Ok);
            QTest::keyClick(viewOf(w->cxGrid2), Qt::Key_Delete);
            // Fails unless the Delete key led to a message box that was answered.
            QVERIFY(ok.answered());
        }
    };

private slots:
    void initTestCase() { QEL_REQUIRE_TEST_SERVERS(); }

    // The arrow needs candidates: before the first search, or with none, it only says so.
    void arrowWithoutCandidatesAsksForASearch_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("searchFirst");
        QTest::newRow("never searched") << QString() << false;
        // With every stockable article discontinued, the search returns no candidates at all.
        QTest::newRow("no stockable article that is not discontinued")
            << "update articol set discontinued = true where da_nu_stocabil" << true;
    }

    void arrowWithoutCandidatesAsksForASearch() {
        QFETCH(QString, setup);
        QFETCH(bool, searchFirst);
        Company c(setup);
        const QStringList before = tableContents(c.db);
        if (searchFirst) {
            c.search();
            QCOMPARE(db::lastReportedError(), QString());
            // Zero candidates, so the arrow has nothing to move.
            QCOMPARE(c.w->dsArticole->rowCount(), 0);
        }
        const qsizetype listed = c.w->dsArticoleDiscountabile->rowCount();
        const qint64 mark = TestDb::logMark();
        c.clickArrow();
        QCOMPARE(db::lastReportedError(), kArrowMessage);
        // The message's length is pinned at 23 characters, so any change to its quotes or spacing
        // also fails.
        QCOMPARE(kArrowMessage.size(), 23);
        // Nothing was written, the table is unchanged, and the right-hand list keeps its row
        // count.
        QCOMPARE(writes(c.db, mark), QStringList());
        QCOMPARE(tableContents(c.db), before);
        QCOMPARE(c.w->dsArticoleDiscountabile->rowCount(), listed);
    }

    // Stockable and not discontinued, by name; a change shows at the next search.
    void listsStockableArticlesStillSold() {
        Company c;
        const qint64 mark = TestDb::logMark();
        c.search();
        QCOMPARE(db::lastReportedError(), QString());
        // Both lists, in this order, as written (the candidates' statement ends in "; " and "  ").
        QStringList selects;
        // Only statements starting with "select articol" are kept, which covers both lists'
        // selects.
        for (const auto &s : TestDb::loggedStatements(c.db, mark))
            if (s.text.startsWith(QLatin1String("select articol")))
                selects.append(s.text);
        // Whitespace and the trailing "; \n  " of the first statement are compared exactly.
        QCOMPARE(selects, (QStringList{
                              "select articol,\n       da_nu_stocabil,\n       cod_ean,\n       cod_bare,\n       cod_art\n"
                              "from articol\nwhere da_nu_stocabil\n  and not discontinued\norder by articol\n; \n  ",
                              "select articol_discountabil\nfrom articol_discountabil\norder by articol_discountabil\n;",
                          }));
        // Five candidates in name order.
        QCOMPARE(names(*c.w->dsArticole, "articol"),
                 (QStringList{"Apa minerala Borsec 2L", "Cafea Jacobs Kronung 250g", "Ciocolata Milka 100g",
                              "Detergent Ariel 3kg", "Zahar Margaritar 1kg"}));
        // The stored list, read from the table in name order.
        QCOMPARE(names(*c.w->dsArticoleDiscountabile, "articol_discountabil"),
                 (QStringList{"Apa minerala Borsec 2L", "Cafea Jacobs Kronung 250g", "Ulei Floriol 1L", "Zahar Margaritar 1kg"}));

        // One article is discontinued, one is made not stockable, and a new one is added with only
        // its name set.
        TestDb::exec(c.db, QStringLiteral("update articol set discontinued = true where articol = 'Ciocolata Milka 100g';"
                                          "update articol set da_nu_stocabil = false where articol = 'Detergent Ariel 3kg';"
                                          "insert into articol (articol) values ('Biscuiti Eugenia 36g');"));
        c.search();
        // Ciocolata and Detergent drop out; Biscuiti appears, so the column defaults leave a new
        // article stockable and not discontinued.
        QCOMPARE(names(*c.w->dsArticole, "articol"),
                 (QStringList{"Apa minerala Borsec 2L", "Biscuiti Eugenia 36g", "Cafea Jacobs Kronung 250g",
                              "Zahar Margaritar 1kg"}));
    }

    // The exact statements for each shape the table may have in a company database. Only
    // articol_discountabil is selected, so every key that can be used comes down to it; a NULL
    // name is matched with IS NULL.
    void writesExactlyOneRowPerStatement_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<QString>("expectedDelete");

        // Dropping the primary key makes room for each table shape the rows below build.
        const QString dropKey = QStringLiteral("alter table articol_discountabil drop constraint articol_discountabil_pkey;");
        const QString borsec = QStringLiteral("Apa minerala Borsec 2L");
        const QString byName = kDeleteByName + QStringLiteral(" | $1 = 'Apa minerala Borsec 2L'");
        QTest::newRow("primary key") << QString() << borsec << byName;
        QTest::newRow("unique index only")
            << dropKey + "create unique index articol_discountabil_uk on articol_discountabil (articol_discountabil);"
            << borsec << byName;
        QTest::newRow("no key at all") << dropKey << borsec << byName;
        // Even with a serial id primary key, the id is not selected, so the delete still goes by
        // name.
        QTest::newRow("key column not selected")
            << dropKey + "alter table articol_discountabil add column id serial primary key;" << borsec << byName;
        // With a NULL name, the delete uses IS NULL and sends no parameter.
        QTest::newRow("NULL value")
            << dropKey + "alter table articol_discountabil alter column articol_discountabil drop not null;"
               "insert into articol_discountabil values (null);"
            << "<NULL>"
            << QStringLiteral("DELETE FROM articol_discountabil\r\nWHERE\r\n  articol_discountabil IS NULL | ");
    }

    void writesExactlyOneRowPerStatement() {
        QFETCH(QString, setup);
        QFETCH(QString, deleted);
        QFETCH(QString, expectedDelete);
        Company c(setup);
        c.search();
        QCOMPARE(db::lastReportedError(), QString());
        // The table as it stood after the search, updated by each step below.
        QStringList expectedTable = tableContents(c.db);

        // Insert: the focused candidate, sent at once, kept at the end of the list.
        qint64 mark = TestDb::logMark();
        focusRow(c.w->cxGrid1, rowNamed(*c.w->dsArticole, "articol", QStringLiteral("Ciocolata Milka 100g")));
        c.clickArrow();
        QCOMPARE(db::lastReportedError(), QString());
        // Exactly one INSERT, carrying the focused candidate's name as $1.
        QCOMPARE(writes(c.db, mark), QStringList{kInsert + QStringLiteral(" | $1 = 'Ciocolata Milka 100g'")});
        expectedTable.append(QStringLiteral("Ciocolata Milka 100g"));
        // Both lists are sorted on the client, so the comparison does not depend on the server's
        // collation order.
        expectedTable.sort();
        QStringList table = tableContents(c.db);
        table.sort();
        QCOMPARE(table, expectedTable);
        // Browse state means the inserted row was posted, not left pending.
        QCOMPARE(c.w->dsArticoleDiscountabile->state(), db::Dataset::State::Browse);
        // The new row is added at the end of the list, not sorted into place.
        QCOMPARE(names(*c.w->dsArticoleDiscountabile, "articol_discountabil").last(), QStringLiteral("Ciocolata Milka 100g"));

        // Delete: confirmed in the grid, sent at once, gone from the list.
        mark = TestDb::logMark();
        c.deleteRow(deleted);
        QCOMPARE(db::lastReportedError(), QString());
        QCOMPARE(writes(c.db, mark), QStringList{expectedDelete});
        // For the NULL case, the '<NULL>' placeholder is what gets removed.
        expectedTable.removeOne(deleted);
        table = tableContents(c.db);
        table.sort();
        QCOMPARE(table, expectedTable);
        QVERIFY(!names(*c.w->dsArticoleDiscountabile, "articol_discountabil").contains(deleted));

        // The next search re-reads the list in name order.
        c.search();
        QStringList listed = names(*c.w->dsArticoleDiscountabile, "articol_discountabil");
        QCOMPARE(listed.size(), expectedTable.size());
        // After the re-read, the inserted row sorts before Ulei Floriol, whereas it was last
        // before.
        QVERIFY(listed.indexOf(QStringLiteral("Ciocolata Milka 100g")) < listed.indexOf(QStringLiteral("Ulei Floriol 1L")));
    }

    // A candidate without a name stops before anything is sent.
    void refusesANamelessCandidateBeforeSending() {
        Company c(QStringLiteral("insert into articol (articol) values (null);"));
        c.search();
        const QStringList before = tableContents(c.db);
        // The NULL article is found through the '<NULL>' placeholder names() gives it.
        const qsizetype nameless = rowNamed(*c.w->dsArticole, "articol", QStringLiteral("<NULL>"));
        QVERIFY(nameless >= 0);
        focusRow(c.w->cxGrid1, nameless);
        const qint64 mark = TestDb::logMark();
        c.clickArrow();
        // The check against an empty name happens before any statement is sent.
        QCOMPARE(db::lastReportedError(), QStringLiteral("Field 'articol_discountabil' must have a value"));
        QCOMPARE(writes(c.db, mark), QStringList());
        QCOMPARE(tableContents(c.db), before);
    }

    // A refused insert keeps the row pending (not listed as stored); Esc drops it and the
    // window goes on working. The table holds exactly what it held.
    void refusedInsertLosesNothing_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("repair");
        QTest::newRow("duplicate refused by the key")
            << QString() << "Apa minerala Borsec 2L" << "duplicate key value violates unique constraint" << QString();
        QTest::newRow("connection lost during the insert")
            << "create function kill_session() returns trigger language plpgsql as"
               " $$ begin perform pg_terminate_backend(pg_backend_pid()); return new; end $$;"
               "create trigger kill_session before insert on articol_discountabil"
               " for each row execute function kill_session();"
            << "Ciocolata Milka 100g" << "The server forcibly closed the connection" << "drop trigger kill_session on articol_discountabil;";
    }

    void refusedInsertLosesNothing() {
        QFETCH(QString, setup);
        QFETCH(QString, candidate);
        QFETCH(QString, message);
        QFETCH(QString, repair);
        Company c(setup);
        c.search();
        const QStringList before = tableContents(c.db);
        const QStringList listed = names(*c.w->dsArticoleDiscountabile, "articol_discountabil");

        focusRow(c.w->cxGrid1, rowNamed(*c.w->dsArticole, "articol", candidate));
        c.clickArrow();
        const QString shown = db::lastReportedError();
        QVERIFY(!shown.isEmpty());
        // On failure the full message is printed.
        QVERIFY2(shown.contains(message), qPrintable(shown));
        QCOMPARE(tableContents(c.db), before);
        // Insert state: the refused row is still pending in the dataset.
        QCOMPARE(c.w->dsArticoleDiscountabile->state(), db::Dataset::State::Insert);

        // Esc in the right grid discards the pending row.
        viewOf(c.w->cxGrid2)->setFocus();
        QTest::keyClick(viewOf(c.w->cxGrid2), Qt::Key_Escape);
        QCOMPARE(c.w->dsArticoleDiscountabile->state(), db::Dataset::State::Browse);
        // The list matches its state before the attempt, so the pending row was never shown as
        // stored.
        QCOMPARE(names(*c.w->dsArticoleDiscountabile, "articol_discountabil"), listed);
        QCOMPARE(tableContents(c.db), before);

        // Only the lost-connection case needs repair; the duplicate case has nothing to undo.
        if (!repair.isEmpty())
            TestDb::exec(c.db, repair);
        c.search();
        QCOMPARE(db::lastReportedError(), QString());
        // A later insert must go through, so the window works again after the failure, including
        // after its session was ended.
        focusRow(c.w->cxGrid1, rowNamed(*c.w->dsArticole, "articol", QStringLiteral("Detergent Ariel 3kg")));
        c.clickArrow();
        QCOMPARE(db::lastReportedError(), QString());
        QVERIFY(tableContents(c.db).contains(QStringLiteral("Detergent Ariel 3kg")));
    }

    // A delete must hit exactly one row; otherwise nothing changes, in the table or the list.
    void deleteOfOtherThanOneRowChangesNothing_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("behindTheBack");
        QTest::addColumn<QString>("message");
        QTest::newRow("row already deleted elsewhere")
            << QString() << "delete from articol_discountabil where articol_discountabil = 'Zahar Margaritar 1kg'"
            << "Update failed. Found 0 records";
        QTest::newRow("two identical rows in a table without key")
            << "alter table articol_discountabil drop constraint articol_discountabil_pkey;"
               "insert into articol_discountabil values ('Zahar Margaritar 1kg');"
            << QString() << "Update failed. Found 2 records";
    }

    void deleteOfOtherThanOneRowChangesNothing() {
        QFETCH(QString, setup);
        QFETCH(QString, behindTheBack);
        QFETCH(QString, message);
        Company c(setup);
        c.search();
        // Applied after the search, so the window's list no longer matches the table.
        if (!behindTheBack.isEmpty())
            TestDb::exec(c.db, behindTheBack);
        const QStringList before = tableContents(c.db);
        const QStringList listed = names(*c.w->dsArticoleDiscountabile, "articol_discountabil");
        c.deleteRow(QStringLiteral("Zahar Margaritar 1kg"));
        // The exact message reports how many rows the delete found.
        QCOMPARE(db::lastReportedError(), message);
        // In the two-row case both copies are still in the table, so the delete that matched two
        // rows was not kept.
        QCOMPARE(tableContents(c.db), before);
        QCOMPARE(names(*c.w->dsArticoleDiscountabile, "articol_discountabil"), listed);
    }

    // Two rows deleted at once while another session holds the second one to go: for the whole
    // wait the grid lists the rows it listed before, each once; afterwards it lists what the
    // table holds, the row whose delete was stopped included.
    void multiRowDeleteListsOnlyRealRowsWhileItWaits_data() {
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QStringList>("after");
        // With the lock released, both selected rows, Borsec and Ulei, are gone.
        QTest::newRow("the other session lets go") << false << QStringList{"Cafea Jacobs Kronung 250g", "Zahar Margaritar 1kg"};
        // Stopped, only Ulei is deleted; Borsec stays.
        QTest::newRow("Esc during the second delete")
            << true << QStringList{"Apa minerala Borsec 2L", "Cafea Jacobs Kronung 250g", "Zahar Margaritar 1kg"};
    }

    void multiRowDeleteListsOnlyRealRowsWhileItWaits() {
        QFETCH(bool, stopped);
        QFETCH(QStringList, after);
        Company c;
        c.search();
        const QStringList before = shownRows(c.w->cxGrid2);
        QCOMPARE(before, (QStringList{"Apa minerala Borsec 2L", "Cafea Jacobs Kronung 250g", "Ulei Floriol 1L",
                                      "Zahar Margaritar 1kg"}));
        // The lower row goes second; the higher one is not the last, so rows below it move up.
        TestDb::Session other(c.db);
        // The other session holds Borsec's row in an open transaction, so deleting it has to wait.
        other.exec(QStringLiteral("begin; select * from articol_discountabil"
                                  " where articol_discountabil = 'Apa minerala Borsec 2L' for update"));
        QTableView *v = viewOf(c.w->cxGrid2);
        v->setFocus();
        // Rows 0 (Borsec) and 2 (Ulei) are selected; Ulei is deleted first, then the delete of
        // Borsec waits.
        v->selectionModel()->select(v->model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        v->selectionModel()->select(v->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

        QStringList duringWait;
        // Runs inside the wait: it records what the grid shows, then either presses Esc or
        // releases the lock.
        WhenWaitingForLock probe(c.db, [&] {
            duringWait = shownRows(c.w->cxGrid2);
            if (stopped)
                QTest::keyClick(v, Qt::Key_Escape);
            else
                other.exec(QStringLiteral("rollback"));
        });
        db::clearLastReportedError();
        {
            MessageBoxAnswer ok(QMessageBox::Ok);
            QTest::keyClick(v, Qt::Key_Delete);
            QVERIFY(ok.answered());
        }
        // The probe must have run, proving the second delete really waited on the lock.
        QVERIFY(probe.ran());
        // During the wait the grid shows the original four rows, each once, although Ulei is
        // already deleted on the server.
        QCOMPARE(duringWait, before);
        // Neither releasing the lock nor stopping with Esc reports an error.
        QCOMPARE(db::lastReportedError(), QString());
        // Table, view and dataset all end up holding the same rows.
        QCOMPARE(tableContents(c.db), after);
        QCOMPARE(shownRows(c.w->cxGrid2), after);
        QCOMPARE(names(*c.w->dsArticoleDiscountabile, "articol_discountabil"), after);
    }

    // A change stopped with Esc while it waits is gone for good: nothing stays pending, and
    // neither the next search nor the next arrow click sends it again.
    void changeStoppedWithEscIsNeverSentAgain_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("hold");
        QTest::addColumn<QString>("stoppedWrite");
        QTest::newRow("insert") << "insert"
                                << "begin; insert into articol_discountabil values ('Ciocolata Milka 100g')"
                                << kInsert + QStringLiteral(" | $1 = 'Ciocolata Milka 100g'");
        QTest::newRow("delete") << "delete"
                                << "begin; select * from articol_discountabil"
                                   " where articol_discountabil = 'Zahar Margaritar 1kg' for update"
                                << kDeleteByName + QStringLiteral(" | $1 = 'Zahar Margaritar 1kg'");
    }

    void changeStoppedWithEscIsNeverSentAgain() {
        QFETCH(QString, change);
        QFETCH(QString, hold);
        QFETCH(QString, stoppedWrite);
        Company c;
        c.search();
        const QStringList before = tableContents(c.db);
        const QStringList listed = names(*c.w->dsArticoleDiscountabile, "articol_discountabil");
        // Held through a pointer so the session can be ended partway through the test.
        auto other = std::make_unique<TestDb::Session>(c.db);
        other->exec(hold);

        // The mark comes before the stopped write, so the write list below includes it.
        const qint64 mark = TestDb::logMark();
        // Esc goes to the window itself, not to either grid.
        WhenWaitingForLock esc(c.db, [&] { QTest::keyClick(c.w.get(), Qt::Key_Escape); });
        if (change == QLatin1String("insert")) {
            focusRow(c.w->cxGrid1, rowNamed(*c.w->dsArticole, "articol", QStringLiteral("Ciocolata Milka 100g")));
            c.clickArrow();
        } else {
            c.deleteRow(QStringLiteral("Zahar Margaritar 1kg"));
        }
        QVERIFY(esc.ran());
        QCOMPARE(db::lastReportedError(), QString());
        // Browse state and an unchanged list: nothing is left pending.
        QCOMPARE(c.w->dsArticoleDiscountabile->state(), db::Dataset::State::Browse);
        QCOMPARE(names(*c.w->dsArticoleDiscountabile, "articol_discountabil"), listed);
        other.reset(); // the held row is free: a change sent again would now go through

        c.search();
        QCOMPARE(db::lastReportedError(), QString());
        // The stopped change never reached the table, even though the held row is now free.
        QCOMPARE(tableContents(c.db), before);
        QCOMPARE(names(*c.w->dsArticoleDiscountabile, "articol_discountabil"), listed);

        focusRow(c.w->cxGrid1, rowNamed(*c.w->dsArticole, "articol", QStringLiteral("Detergent Ariel 3kg")));
        c.clickArrow();
        QCOMPARE(db::lastReportedError(), QString());
        // The stopped statement appears once, followed only by the new insert; the search and the
        // click did not send it again.
        QCOMPARE(writes(c.db, mark),
                 (QStringList{stoppedWrite, kInsert + QStringLiteral(" | $1 = 'Detergent Ariel 3kg'")}));
        QStringList expected = before;
        expected.append(QStringLiteral("Detergent Ariel 3kg"));
        expected.sort();
        QCOMPARE(tableContents(c.db), expected);
    }

    // An article added here is discountable in the discount distribution report's next search.
    void addedArticleIsDiscountableInTheReport() {
        Company c;
        // The report shares the window's module and connection.
        TfRepartizareDiscount report(c.dm.get());
        report.cxDateEditIncep->setDate(QDate(2024, 3, 1));
        report.cxDateEditSf->setDate(QDate(2024, 3, 1));
        // Returns the report's discountable flag for Ciocolata as text, or "missing" if the row is
        // absent.
        auto milkaFlag = [&] {
            const db::RowSet &r = report.dsRepartizDiscount->rows();
            for (qsizetype i = 0; i < r.rowCount(); ++i)
                if (r.string(i, r.indexOf(u"articol")) == QLatin1String("Ciocolata Milka 100g"))
                    return r.asString(i, r.indexOf(u"este_articol_discountabil"));
            return QStringLiteral("missing");
        };
        report.btnCauta->click();
        QCOMPARE(milkaFlag(), QStringLiteral("False"));

        c.search();
        focusRow(c.w->cxGrid1, rowNamed(*c.w->dsArticole, "articol", QStringLiteral("Ciocolata Milka 100g")));
        c.clickArrow();
        QCOMPARE(db::lastReportedError(), QString());

        report.btnCauta->click();
        QCOMPARE(db::lastReportedError(), QString());
        // The report's next search sees the inserted row without being rebuilt.
        QCOMPARE(milkaFlag(), QStringLiteral("True"));
    }
};

// QTEST_MAIN supplies main(); the moc include is needed for the Q_OBJECT class declared in this
// file.
QTEST_MAIN(TestArticoleDiscountabile)
#include "tst_articolediscountabile.moc"
