// A person typing into a grid's filter row while the grid lays out what was typed before: keys
// arrive one by one from the window system, 10 to 40 ms apart, while each layout is slowed on
// purpose so that they certainly arrive during one. Every key must reach the cell, and once the
// typing stops the rows, the filter bar and the cell must agree.
#include "SlowTypist.h"

#include "db/Activity.h"
#include "db/AppError.h"
#include "db/Dataset.h"
#include "grid/DataGrid.h"
#include "grid/FilterHeader.h"
#include "grid/GridModel.h"
#include "ui/OperationUi.h"

#include <QApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTableView>
#include <QThread>
#include <QtTest>

#include <new>

using grid::DataGrid;

namespace {

constexpr int kRows = 300000; // over the size laid out beside the window

// "Articol 00000" .. "Articol 00999", every twentieth an article whose name needs more than
// ASCII to type.
QString articleOf(int row) {
    const int n = row % 1000;
    return n % 20 == 7 ? QStringLiteral("Ștampilă %1").arg(n, 5, 10, QLatin1Char('0'))
                       : QStringLiteral("Articol %1").arg(n, 5, 10, QLatin1Char('0'));
}

db::RowSet largeRows() {
    db::RowSet rs({db::FieldDef::text(QStringLiteral("articol"), 40), db::FieldDef::text(QStringLiteral("tip_doc"), 7),
                   db::FieldDef::integer(QStringLiteral("scv"))});
    for (int r = 0; r < kRows; ++r) {
        rs.appendValue(0, articleOf(r));
        rs.appendValue(1, r % 3 == 0 ? QStringLiteral("FF") : QStringLiteral("AV"));
        rs.appendValue(2, r);
        rs.finishRow();
    }
    return rs;
}

// The rows a pattern typed into the filter row keeps, counted without the grid.
qsizetype rowsMatching(const QString &typed) {
    if (typed.isEmpty())
        return kRows;
    QString re;
    for (const QChar c : typed)
        re += c == u'%' ? QStringLiteral(".*") : c == u'_' ? QStringLiteral(".") : QRegularExpression::escape(QString(c));
    const QRegularExpression like(QRegularExpression::anchoredPattern(re), QRegularExpression::CaseInsensitiveOption);
    qsizetype n = 0;
    for (int r = 0; r < kRows; ++r)
        n += like.match(articleOf(r)).hasMatch() ? 1 : 0;
    return n;
}

// Slows every layout made beside the window, in slices short enough to notice when a newer
// text supersedes it, and counts them.
class SlowLayouts {
public:
    explicit SlowLayouts(int ms) {
        grid::GridModel::setLayoutSeam([this, ms](const cells::LayoutStop &stop) {
            ++started;
            for (int i = 0; i < ms; ++i) {
                stop.check();
                QThread::msleep(1);
            }
        });
    }
    ~SlowLayouts() { grid::GridModel::setLayoutSeam({}); }
    std::atomic<int> started{0};
};

} // namespace

class TestGridTyping : public QObject {
    Q_OBJECT
private:
    struct Fixture {
        db::Dataset ds{QStringLiteral("dsLarge")};
        DataGrid grid;
        Fixture() {
            ds.openWith(largeRows());
            grid.setDataset(&ds);
            grid.setColumns({{QStringLiteral("articol"), QString(), 120, true, true},
                             {QStringLiteral("tip_doc"), QString(), 40, true, true},
                             {QStringLiteral("scv"), QString(), 60, true, true}});
            grid.resize(420, 300);
            grid.show();
            grid.activateWindow();
        }
        grid::GridModel *model() { return static_cast<grid::GridModel *>(grid.view()->model()); }
        QLineEdit *filter(const QString &field) {
            return static_cast<grid::FilterHeader *>(grid.view()->horizontalHeader())->editor(field);
        }
        // The articol cell with the keyboard focus of an active window, as after a click into it.
        QLineEdit *focusedArticolCell() {
            if (!QTest::qWaitForWindowActive(&grid))
                return nullptr;
            QLineEdit *edit = filter(QStringLiteral("articol"));
            edit->setFocus();
            return QTest::qWaitFor([&] { return QApplication::focusWidget() == edit; }) ? edit : nullptr;
        }
        bool settled() const {
            const db::Activity &a = db::Activity::instance();
            return !a.isRunning() && !a.isWaiting() && !static_cast<grid::GridModel *>(grid.view()->model())->hasDeferredLayout();
        }
    };

private slots:
    void initTestCase() { ui::installOperationUi(); }
    void init() { db::clearLastReportedError(); }

    void everyKeyReachesTheFilter_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("everyMs");
        QTest::addColumn<QString>("cell"); // what the cell, the filter and the rows end up with
        QTest::newRow("a pattern at 40 ms") << "%00017%" << 40 << "%00017%";
        QTest::newRow("a pattern at 10 ms") << "%00017%" << 10 << "%00017%";
        QTest::newRow("one character left open, 15 ms") << "articol 0001_" << 15 << "articol 0001_";
        QTest::newRow("a letter beyond ASCII, 10 ms") << "%ștamp%" << 10 << "%ștamp%";
        QTest::newRow("Esc clears the cell in the middle of the typing")
            << QStringLiteral("%0001\x1b%12") << 10 << "%12";
        QTest::newRow("Esc as the last key") << QStringLiteral("%000\x1b") << 10 << "";
    }
    void everyKeyReachesTheFilter() {
        QFETCH(QString, keys);
        QFETCH(int, everyMs);
        QFETCH(QString, cell);
        Fixture f;
        QLineEdit *edit = f.focusedArticolCell();
        QVERIFY(edit);
        SlowLayouts slow(60);

        const int duringWork = qeltest::typeSlowly(keys, everyMs);
        QTRY_VERIFY_WITH_TIMEOUT(f.settled(), 30000);

        QVERIFY2(duringWork > 0, "no key arrived while a layout ran: the test proves nothing");
        QVERIFY(slow.started > 1);
        QCOMPARE(edit->text(), cell);
        QCOMPARE(f.model()->filterText(QStringLiteral("articol")), cell);
        QCOMPARE(f.grid.filterBarText(), cell.isEmpty() ? QString() : QStringLiteral("(articol LIKE '%1')").arg(cell));
        QCOMPARE(f.model()->recordCount(), rowsMatching(cell));
        QCOMPARE(db::lastReportedError(), QString());
    }

    // A grouping asked for through the group-by box while a typed filter is laid out: both end
    // up applied.
    void groupingSupersedesARunningLayout() {
        Fixture f;
        QLineEdit *edit = f.focusedArticolCell();
        QVERIFY(edit);
        SlowLayouts slow(60);
        bool groupedDuringWork = false;
        qeltest::typeSlowly(QStringLiteral("%0002%"), 20, [&](int typed) {
            if (typed != 3)
                return;
            groupedDuringWork = db::Activity::instance().isRunning();
            f.grid.setGroupColumns({QStringLiteral("tip_doc")}); // as a drop on the group-by box does
        });
        QTRY_VERIFY_WITH_TIMEOUT(f.settled(), 30000);
        QVERIFY(groupedDuringWork);
        QCOMPARE(f.model()->groupColumns(), QStringList{QStringLiteral("tip_doc")});
        QCOMPARE(f.model()->rowCount(), 2); // AV and FF, collapsed
        QCOMPARE(f.model()->recordCount(), rowsMatching(QStringLiteral("%0002%")));
        QCOMPARE(f.grid.filterBarText(), QStringLiteral("(articol LIKE '%0002%')"));
    }

    // Input elsewhere keeps the rules of a wait: a key for the rows is refused while a layout runs.
    void otherInputIsStillRefusedDuringALayout() {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.grid));
        f.grid.view()->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(f.grid.view()));
        const QModelIndex before = f.grid.view()->currentIndex();
        SlowLayouts slow(100);
        bool refused = false;
        QTimer::singleShot(30, &f.grid, [&] {
            QVERIFY(db::Activity::instance().isRunning());
            QTest::sendKeyEvent(QTest::Click, QGuiApplication::focusWindow(), Qt::Key_End, QString(), Qt::ControlModifier);
            refused = f.grid.view()->currentIndex() == before;
        });
        f.grid.setFilterText(QStringLiteral("articol"), QStringLiteral("%1%"));
        QVERIFY(refused);
    }

    // A layout asked for while another wait is on (a window restored while a search runs) is
    // made when that wait ends; the grid never keeps rows that disagree with its filter bar.
    void aRefusedLayoutIsMadeWhenTheWaitEnds() {
        Fixture f;
        bool askedInside = false;
        QTimer::singleShot(20, &f.grid, [&] {
            askedInside = db::Activity::instance().isWaiting();
            f.grid.setFilterText(QStringLiteral("articol"), QStringLiteral("%00017%"));
        });
        {
            const db::Activity::Scope search;
            db::Activity::waitFor([] { QThread::msleep(200); });
        }
        QVERIFY(askedInside);
        QCOMPARE(db::lastReportedError(), QString());
        QTRY_VERIFY(f.settled());
        QCOMPARE(f.model()->recordCount(), rowsMatching(QStringLiteral("%00017%")));
        QCOMPARE(f.grid.filterBarText(), QStringLiteral("(articol LIKE '%00017%')"));

        // and the grid goes on following its filter row
        f.grid.setFilterText(QStringLiteral("articol"), QStringLiteral("%0002%"));
        QCOMPARE(f.model()->recordCount(), rowsMatching(QStringLiteral("%0002%")));
        f.grid.setGroupColumns({QStringLiteral("tip_doc")});
        QCOMPARE(f.model()->rowCount(), 2);
    }

    // Work beside the window that fails (memory running out while grouping millions of rows)
    // is reported as any other failure; the program and the grid go on.
    void aFailedLayoutIsReportedAndTheGridGoesOn() {
        Fixture f;
        f.grid.setFilterText(QStringLiteral("articol"), QStringLiteral("%00017%"));
        QVERIFY(f.focusedArticolCell());
        grid::GridModel::setLayoutSeam([](const cells::LayoutStop &) { throw std::bad_alloc(); });
        qeltest::typeSlowly(QStringLiteral("9"), 10);
        grid::GridModel::setLayoutSeam({});
        QTRY_VERIFY(f.settled());
        QCOMPARE(db::lastReportedError(), QStringLiteral("Out of memory"));
        // The rows are those of the previous filter, and the filter bar says so.
        QCOMPARE(f.model()->recordCount(), rowsMatching(QStringLiteral("%00017%")));
        QCOMPARE(f.grid.filterBarText(), QStringLiteral("(articol LIKE '%00017%')"));

        db::clearLastReportedError();
        qeltest::typeSlowly(QStringLiteral("\x1b%00019%"), 10);
        QTRY_VERIFY(f.settled());
        QCOMPARE(db::lastReportedError(), QString());
        QCOMPARE(f.model()->recordCount(), rowsMatching(QStringLiteral("%00019%")));
        QCOMPARE(f.grid.filterBarText(), QStringLiteral("(articol LIKE '%00019%')"));
    }

    void waitForCarriesTheWorkersExceptionBack() {
        QString caught;
        try {
            db::Activity::waitFor([] { throw db::AppError(QStringLiteral("from the worker")); });
        } catch (const db::AppError &e) {
            caught = e.message();
        }
        QCOMPARE(caught, QStringLiteral("from the worker"));
        QVERIFY(!db::Activity::instance().isWaiting());
        bool ran = false;
        db::Activity::waitFor([&] { ran = true; });
        QVERIFY(ran);
    }
};

QTEST_MAIN(TestGridTyping)
#include "tst_gridtyping.moc"
