// Filtering and grouping of the grid's rows, through the grid as the windows use it.
#include "GridTestData.h"

#include "cells/ColumnFilter.h"
#include "db/Activity.h"
#include "grid/GridModel.h"

#include <QAbstractItemModelTester>
#include <QTableView>
#include <QtTest>

#include <optional>

using grid::DataGrid;

class TestGridModel : public QObject {
    Q_OBJECT
private:
    // The model tester watches the grid's model through every change in a test and reports any
    // broken model rule as a QtTest failure. Members are destroyed in reverse order, so the tester
    // goes before the grid and its model.
    struct Fixture {
        db::Dataset ds{QStringLiteral("dsTest")};
        DataGrid grid;
        std::unique_ptr<QAbstractItemModelTester> tester;
        Fixture() {
            ds.openWith(sampleRows());
            grid.setDataset(&ds);
            grid.setColumns(sampleColumns());
            tester = std::make_unique<QAbstractItemModelTester>(grid.view()->model(),
                                                                QAbstractItemModelTester::FailureReportingMode::QtTest);
        }
        grid::GridModel *model() { return static_cast<grid::GridModel *>(grid.view()->model()); }
    };

private slots:
    // The expected texts show numbers with a decimal comma ("12,5") and dates as dd.MM.yyyy.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Romanian, QLocale::Romania)); }

    void likePattern_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matches");
        QTest::newRow("percent alone matches empty") << "%" << "" << true;
        QTest::newRow("percent in the middle") << "a%z" << "abcz" << true;
        QTest::newRow("percent needs both ends") << "a%z" << "abczq" << false;
        QTest::newRow("adjacent percents") << "%%b%%" << "abc" << true;
        QTest::newRow("underscore is one unit") << "a_c" << "abc" << true;
        QTest::newRow("underscore is not zero units") << "a_c" << "ac" << false;
        QTest::newRow("underscore is not two units") << "a_c" << "abbc" << false;
        // Case is folded for letters beyond ASCII too: "Ă" matches "ă".
        QTest::newRow("case ignored") << "%ĂB%" << "xăby" << true;
        // The prefix "ab" and the suffix "ba" would have to share the middle "b" of "aba", so
        // there is no match: the two ends may not overlap.
        QTest::newRow("overlapping ends") << "ab%ba" << "aba" << false;
        // Middle parts must appear in pattern order; "ab" has a "b" and an "a", but not "b"
        // followed by "a".
        QTest::newRow("middle parts in order") << "%b%a%" << "ab" << false;
        QTest::newRow("middle part with underscore") << "%b_d%" << "xxbcdxx" << true;
        // "ab" at 0 and the end "abc" at 2 touch in "ababc" and match. In "abc" below, the only
        // "ab" lies inside the end part, so there is no match.
        QTest::newRow("middle and end may touch") << "%ab%abc" << "ababc" << true;
        QTest::newRow("middle and end may not overlap") << "%ab%abc" << "abc" << false;
        QTest::newRow("repeated part") << "%ab%abc" << "abxabc" << true;
    }
    void likePattern() {
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        QFETCH(bool, matches);
        QCOMPARE(cells::LikePattern(pattern).matches(text), matches);
    }

    void filtersByColumnType_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // The rows in dataset order. The fifth, shown as "-", has a NULL articol, which is why "%"
        // below drops it.
        const QString all = QStringLiteral("Mere|Pere|MERE verzi|Prune|-|Piersici_50%|00123|Caise");
        QTest::newRow("empty text filters nothing") << "articol" << "" << all;
        QTest::newRow("text equality ignores case") << "articol" << "mere" << "Mere";
        // Without % or _ the text must equal the whole value, so "Mer" matches nothing.
        QTest::newRow("text equality is the whole value") << "articol" << "Mer" << "";
        QTest::newRow("percent is any run") << "articol" << "%ere%" << "Mere|Pere|MERE verzi";
        QTest::newRow("percent at the end") << "articol" << "p%" << "Pere|Prune|Piersici_50%";
        QTest::newRow("underscore is one character") << "articol" << "_ere" << "Mere|Pere";
        QTest::newRow("underscore is not zero characters") << "articol" << "Mere_" << "";
        QTest::newRow("NULL matches no pattern") << "articol" << "%"
                                                 << "Mere|Pere|MERE verzi|Prune|Piersici_50%|00123|Caise";
        QTest::newRow("digits stay text") << "articol" << "00123" << "00123";
        // articol is a text column, so "123" is compared as text and does not equal "00123".
        QTest::newRow("digits are not a number") << "articol" << "123" << "";
        QTest::newRow("number with a point") << "cant" << "12.5" << "Mere|Piersici_50%";
        QTest::newRow("number with the locale's comma") << "cant" << "12,5" << "Mere|Piersici_50%";
        // 0.3 is compared as the value the cell shows, so typing "0.3" finds Prune.
        QTest::newRow("number equal to the digits shown") << "cant" << "0.3" << "Prune";
        QTest::newRow("negative number") << "cant" << "-7" << "00123";
        QTest::newRow("number that does not parse matches nothing") << "cant" << "abc" << "";
        // A pattern on a number column matches the number's shown text: "12%" takes 12,5 (Mere,
        // Piersici_50%) and 120 (MERE verzi).
        QTest::newRow("pattern on a number matches its text") << "cant" << "12%" << "Mere|MERE verzi|Piersici_50%";
        QTest::newRow("integer") << "scv" << "3" << "MERE verzi";
        // No rounding is done, so 3.5 never equals the integer 3.
        QTest::newRow("fraction never equals an integer") << "scv" << "3.5" << "";
        QTest::newRow("date in the short date format") << "data_doc" << "17.04.2025" << "Mere|MERE verzi";
        QTest::newRow("date in ISO form") << "data_doc" << "2025-03-01" << "-|Piersici_50%";
        QTest::newRow("impossible date matches nothing") << "data_doc" << "31.02.2025" << "";
        // The pattern runs against the shown date dd.MM.yyyy, so "%.2025" keeps every 2025 date
        // and drops the 2024 one and the NULL.
        QTest::newRow("pattern on a date") << "data_doc" << "%.2025" << "Mere|Pere|MERE verzi|-|Piersici_50%|Caise";
        QTest::newRow("Boolean true") << "discountabil" << "true" << "Mere|MERE verzi|Piersici_50%|Caise";
        QTest::newRow("Boolean False in any case") << "discountabil" << "FALSE" << "Pere|-|00123";
        QTest::newRow("Boolean as 1") << "discountabil" << "1" << "Mere|MERE verzi|Piersici_50%|Caise";
        QTest::newRow("Boolean that does not parse") << "discountabil" << "da" << "";
        QTest::newRow("long text pattern across lines") << "obs" << "%linie" << "Mere";
        QTest::newRow("long text equality") << "obs" << "ABC" << "MERE verzi";
    }
    void filtersByColumnType() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        Fixture f;
        f.grid.setFilterText(field, text);
        QCOMPARE(shownArticles(f.grid), shown);
        // The filter keeps the text exactly as typed, even when it was read as a number or a date.
        QCOMPARE(f.grid.filterText(field), text);
    }

    // A number typed in a filter is read in the grid's locale or in the C form, never with group
    // separators (the grid shows none): under a Romanian locale "1.250" is 1.25, not 1250. Each
    // text runs under the locale the suite runs in (a second run of the suite is Romanian) and
    // under a decimal-comma and a decimal-point locale of its own; what it shows depends only on
    // which separator that locale has.
    void readsTypedNumbersInTheLocale_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("onComma"); // the rows shown under a decimal-comma locale
        QTest::addColumn<QString>("onPoint"); // and under a decimal-point locale
        const QString all = QStringLiteral("1.5|1.25|1250|-0.5|1250.5|0.5");
        // A comma text under a decimal-point locale finds nothing, because the comma would be a
        // group separator and those are refused. For example, "1,5" under en_US shows no row.
        const struct {
            const char *name, *text, *onComma, *onPoint;
        } cases[] = {
            {"point", "1.5", "1.5", "1.5"},
            {"comma", "1,5", "1.5", ""},
            {"three decimals after a point", "1.250", "1.25", "1.25"},
            {"three decimals after a comma", "1,250", "1.25", ""},
            {"no separator", "1250", "1250", "1250"},
            {"negative with a comma", "-0,5", "-0.5", ""},
            {"negative with a point", "-0.5", "-0.5", "-0.5"},
            {"grouped in the comma style", "1.250,5", "", ""},
            {"grouped in the point style", "1,250.5", "", ""},
            {"surrounding spaces", " 0,5 ", "0.5", ""},
            {"text", "abc", "", ""},
        };
        // The system locale differs between machines, so its expected column is chosen at run time
        // from its decimal separator.
        const QList<std::pair<const char *, QLocale>> locales = {
            {"system", QLocale::system()},
            {"ro_RO", QLocale(QLocale::Romanian, QLocale::Romania)},
            {"en_US", QLocale(QLocale::English, QLocale::UnitedStates)},
        };
        for (const auto &[localeName, locale] : locales) {
            QTest::addRow("%s, empty", localeName) << locale << QString() << all << all;
            for (const auto &c : cases)
                QTest::addRow("%s, %s", localeName, c.name)
                    << locale << QString::fromLatin1(c.text) << QString::fromLatin1(c.onComma) << QString::fromLatin1(c.onPoint);
        }
    }
    void readsTypedNumbersInTheLocale() {
        QFETCH(QLocale, locale);
        QFETCH(QString, text);
        QFETCH(QString, onComma);
        QFETCH(QString, onPoint);
        db::RowSet rs({db::FieldDef::text(QStringLiteral("articol"), 20), db::FieldDef::real(QStringLiteral("cant"))});
        // Each row's articol is its value in the C form, so `shownArticles` tells which values
        // passed.
        for (double v : {1.5, 1.25, 1250.0, -0.5, 1250.5, 0.5}) {
            rs.appendValue(0, QString::number(v)); // the value in the C form names its row
            rs.appendValue(1, v);
            rs.finishRow();
        }
        // The grid takes the default locale when it is constructed, so it is set before the
        // `DataGrid` below. `Restore` puts the Romanian default back even when a failed `QCOMPARE`
        // returns early.
        QLocale::setDefault(locale); // the grid's locale is the default one when it is made
        struct Restore {
            ~Restore() { QLocale::setDefault(QLocale(QLocale::Romanian, QLocale::Romania)); }
        } restore;
        db::Dataset ds{QStringLiteral("dsNumbers")};
        ds.openWith(std::move(rs));
        DataGrid grid;
        grid.setDataset(&ds);
        grid.setColumns({{QStringLiteral("articol"), QString(), 80, true, true}, {QStringLiteral("cant"), QString(), 80, true, true}});
        grid.setFilterText(QStringLiteral("cant"), text);
        const bool comma = locale.decimalPoint() == QLatin1String(",");
        QCOMPARE(shownArticles(grid), comma ? onComma : onPoint);
    }

    // The cells show numbers with the decimal separator of the locale the program runs under and
    // without group separators; the filter row then reads back what the cells show.
    void showsNumbersInTheSystemLocale() {
        QLocale::setDefault(QLocale::system());
        struct Restore {
            ~Restore() { QLocale::setDefault(QLocale(QLocale::Romanian, QLocale::Romania)); }
        } restore;
        db::RowSet rs({db::FieldDef::real(QStringLiteral("cant")), db::FieldDef::integer(QStringLiteral("scv"))});
        for (const auto &[v, i] : {std::pair{-69.5, 1000000}, std::pair{1234567.25, -2}}) {
            rs.appendValue(0, v);
            rs.appendValue(1, i);
            rs.finishRow();
        }
        db::Dataset ds{QStringLiteral("dsNumbers")};
        ds.openWith(std::move(rs));
        DataGrid grid;
        grid.setDataset(&ds);
        grid.setColumns({{QStringLiteral("cant"), QString(), 80, true, true}, {QStringLiteral("scv"), QString(), 80, true, true}});
        const QAbstractItemModel *m = grid.view()->model();
        const QString point = QLocale::system().decimalPoint();
        QStringList shown;
        for (int r = 0; r < m->rowCount(); ++r)
            for (int c = 0; c < 2; ++c)
                shown << m->index(r, c).data().toString();
        // '#' stands for the system decimal separator. Integers such as 1000000 must show without
        // group separators.
        QCOMPARE(shown.join(QLatin1Char('|')), QStringLiteral("-69#5|1000000|1234567#25|-2").replace(QLatin1Char('#'), point));
        // `shown[2]` is the third cell shown, the 1234567.25 value in the system's form. Typed
        // back as a filter it must find that row alone, whose scv is -2.
        grid.setFilterText(QStringLiteral("cant"), shown[2]);
        QCOMPARE(m->rowCount(), 1);
        QCOMPARE(m->index(0, 1).data().toString(), QStringLiteral("-2"));
    }

    void filtersOfSeveralColumnsAllApply() {
        Fixture f;
        f.grid.setFilterText(QStringLiteral("articol"), QStringLiteral("%e%"));
        f.grid.setFilterText(QStringLiteral("tip_doc"), QStringLiteral("ff"));
        QCOMPARE(shownArticles(f.grid), QStringLiteral("Mere|Pere"));
        // The filters join with AND. The bar writes the tip_doc column as tipDoc and keeps 'ff' as
        // typed, while the match itself ignores case.
        QCOMPARE(f.grid.filterBarText(), QStringLiteral("(articol LIKE '%e%') AND (tipDoc = 'ff')"));
        f.grid.setFilterText(QStringLiteral("articol"), QString());
        QCOMPARE(shownArticles(f.grid), QStringLiteral("Mere|Pere|-"));
        f.grid.clearFilter();
        QCOMPARE(f.grid.filterBarText(), QString());
        QCOMPARE(f.model()->recordCount(), 8);
    }

    void describesFilterValuesAsTyped_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("bar");
        // A number is written back in the locale form, an ISO date as the short date, and a quote
        // is doubled. Text that is not a number is quoted as typed, and 1 in a Boolean column
        // becomes True.
        QTest::newRow("number in the locale's form") << "cant" << "12.5" << "(cant = 12,5)";
        QTest::newRow("date quoted") << "data_doc" << "2025-04-17" << "(dataDoc = '17.04.2025')";
        QTest::newRow("quote doubled") << "articol" << "d'or" << "(articol = 'd''or')";
        QTest::newRow("unreadable number shown as typed") << "cant" << "x1" << "(cant = 'x1')";
        QTest::newRow("Boolean") << "discountabil" << "1" << "(discountabil = True)";
    }
    void describesFilterValuesAsTyped() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, bar);
        Fixture f;
        f.grid.setFilterText(field, text);
        QCOMPARE(f.grid.filterBarText(), bar);
    }

    // Over a large result a filter or a grouping is laid out while the event loop keeps running,
    // and what it shows is what a plain scan gives: the matching rows, by group, in dataset order.
    void filtersAndGroupsALargeResultWhileTheWindowAnswers() {
        const QStringList names = {QStringLiteral("Mere"), QStringLiteral("Prune"), QStringLiteral("Caise"),
                                   QStringLiteral("Pere"), QStringLiteral("Gutui")};
        const QStringList types = {QStringLiteral("FF"), QStringLiteral("AV"), QStringLiteral("BC")};
        db::RowSet rs({db::FieldDef::text(QStringLiteral("articol"), 20), db::FieldDef::text(QStringLiteral("tip_doc"), 7),
                       db::FieldDef::integer(QStringLiteral("scv"))});
        const int rows = 300000;
        for (int r = 0; r < rows; ++r) {
            // The name changes every 3 rows and the type follows (r*7/5) % 3, so names and types
            // mix across the groups.
            rs.appendValue(0, names[(r / 3) % names.size()]);
            rs.appendValue(1, types[(r * 7 / 5) % types.size()]);
            rs.appendValue(2, r);
            rs.finishRow();
        }
        db::Dataset ds{QStringLiteral("dsLarge")};
        ds.openWith(std::move(rs));
        DataGrid grid;
        grid.setDataset(&ds);
        grid.setColumns({{QStringLiteral("articol"), QString(), 80, true, true}, {QStringLiteral("tip_doc"), QString(), 40, true, true},
                         {QStringLiteral("scv"), QString(), 40, true, true}});
        grid.show(); // painted while the worker lays out, as on screen
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        const auto *model = static_cast<const grid::GridModel *>(grid.view()->model());

        // Laid out off the window's thread: inside an activity, so that the windows refuse input
        // while the event loop runs, and over when the call returns. Esc pressed meanwhile
        // stops nothing half-way: the layout comes in whole (checked below) and the request
        // does not outlive the wait.
        auto answered = [&](const std::function<void()> &step) {
            bool waited = false;
            bool escWhileWaiting = false;
            const auto c = QObject::connect(&db::Activity::instance(), &db::Activity::started, &grid, [&] {
                waited = true;
                QTimer::singleShot(0, &grid, [&] {
                    escWhileWaiting = db::Activity::instance().isWaiting();
                    db::Activity::instance().requestCancel();
                    escWhileWaiting = escWhileWaiting && db::Activity::instance().cancelRequested();
                    grid.repaint();
                });
            });
            step();
            // The lambda writes to `waited` and `escWhileWaiting` by reference. Without
            // disconnecting, a later `started` signal would write into locals that no longer
            // exist.
            QObject::disconnect(c);
            return waited && escWhileWaiting && !db::Activity::instance().isRunning()
                   && !db::Activity::instance().cancelRequested();
        };
        QVERIFY(answered([&] { grid.setFilterText(QStringLiteral("articol"), QStringLiteral("%e%")); }));
        QVERIFY(answered([&] { grid.setGroupColumns({QStringLiteral("tip_doc")}); }));

        // The reference order: groups AV, BC and FF in that order, and dataset order inside each.
        // A row passes "%e%" when its name contains 'e' in any case, which leaves out only
        // "Gutui".
        std::vector<qsizetype> expected;
        for (const QString &type : {QStringLiteral("AV"), QStringLiteral("BC"), QStringLiteral("FF")})
            for (int r = 0; r < rows; ++r)
                if (names[(r / 3) % names.size()].contains(u'e', Qt::CaseInsensitive) && types[(r * 7 / 5) % types.size()] == type)
                    expected.push_back(r);
        QCOMPARE(model->recordCount(), qsizetype(expected.size()));
        QVERIFY(model->orderedRows() == expected);
        QCOMPARE(model->rowCount(), 3); // the three groups, collapsed
        QCOMPARE(model->groupText(model->groupNodeAt(1)), QStringLiteral("tip_doc : BC"));
        // Where each row stands among the grouped ones: the map is made with the layout.
        for (size_t i : {size_t(0), expected.size() / 2, expected.size() - 1})
            QCOMPARE(model->recordPosition(expected[i]), qsizetype(i + 1));
        // Row 12 has (12/3) % 5 = 4, "Gutui", which has no 'e'. A filtered-out row has position 0.
        QCOMPARE(model->recordPosition(12), qsizetype(0)); // "Gutui": filtered out

        QVERIFY(answered([&] { grid.clearFilter(); }));
        QCOMPARE(model->recordCount(), qsizetype(rows));
        QVERIFY(answered([&] { grid.setGroupColumns({}); }));
        QCOMPARE(model->rowCount(), rows);
        // With no filter and no grouping, view rows and dataset rows are the same.
        QCOMPARE(model->datasetRow(rows - 1), qsizetype(rows - 1));
    }

    void groupsByColumns_data() {
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<bool>("expand");
        QTest::addColumn<QString>("shown");
        QTest::newRow("one level, collapsed") << QStringList{"tip_doc"} << false
                                              << "[tipDoc : AV]|[tipDoc : BC]|[tipDoc : FF]";
        QTest::newRow("one level, expanded, records in dataset order")
            << QStringList{"tip_doc"} << true
            << "[tipDoc : AV]|MERE verzi|Prune|Caise|[tipDoc : BC]|Piersici_50%|00123|[tipDoc : FF]|Mere|Pere|-";
        // A NULL group, shown with an empty value, comes before True and False.
        QTest::newRow("two levels, NULL first")
            << QStringList{"tip_doc", "discountabil"} << true
            << "[tipDoc : AV]|[discountabil : ]|Prune|[discountabil : True]|MERE verzi|Caise"
               "|[tipDoc : BC]|[discountabil : False]|00123|[discountabil : True]|Piersici_50%"
               "|[tipDoc : FF]|[discountabil : False]|Pere|-|[discountabil : True]|Mere";
        // The order is numeric, not textual: -7, 0,3, 3, 12,5, 120, 1000000, after the NULL group.
        QTest::newRow("by number in numeric order")
            << QStringList{"cant"} << true
            << "[cant : ]|-|[cant : -7]|00123|[cant : 0,3]|Prune|[cant : 3]|Pere|[cant : 12,5]|Mere|Piersici_50%"
               "|[cant : 120]|MERE verzi|[cant : 1000000]|Caise";
        // Dates sort by date: 02.01.2025 comes before 01.03.2025, though as text it would come
        // after.
        QTest::newRow("by date") << QStringList{"data_doc"} << false
                                 << "[dataDoc : ]|[dataDoc : 31.12.2024]|[dataDoc : 02.01.2025]|[dataDoc : 01.03.2025]"
                                    "|[dataDoc : 17.04.2025]|[dataDoc : 18.04.2025]";
    }
    void groupsByColumns() {
        QFETCH(QStringList, groups);
        QFETCH(bool, expand);
        QFETCH(QString, shown);
        Fixture f;
        f.grid.setGroupColumns(groups);
        QCOMPARE(f.grid.groupColumns(), groups);
        if (expand)
            f.grid.expandAllGroups();
        QCOMPARE(shownArticles(f.grid), shown);
        f.grid.setGroupColumns({});
        QCOMPARE(shownArticles(f.grid), QStringLiteral("Mere|Pere|MERE verzi|Prune|-|Piersici_50%|00123|Caise"));
    }

    void groupsFilteredRowsAndKeepsExpansionAcrossFilters() {
        Fixture f;
        f.grid.setGroupColumns({QStringLiteral("tip_doc")});
        auto *m = f.model();
        // Groups sort AV, BC, FF, so node 2 is FF.
        m->setExpanded(m->groupNodeAt(2), true); // FF
        QCOMPARE(shownArticles(f.grid), QStringLiteral("[tipDoc : AV]|[tipDoc : BC]|[tipDoc : FF]|Mere|Pere|-"));
        f.grid.setFilterText(QStringLiteral("articol"), QStringLiteral("%e%"));
        // FF stays expanded through the filter; its NULL-articol row ("-") is gone because it does
        // not match "%e%".
        QCOMPARE(shownArticles(f.grid), QStringLiteral("[tipDoc : AV]|[tipDoc : BC]|[tipDoc : FF]|Mere|Pere"));
        m->setExpanded(m->groupNodeAt(0), true);
        QCOMPARE(shownArticles(f.grid), QStringLiteral("[tipDoc : AV]|MERE verzi|Prune|Caise|[tipDoc : BC]|[tipDoc : FF]|Mere|Pere"));
        m->setExpanded(m->groupNodeAt(0), false);
        QCOMPARE(shownArticles(f.grid), QStringLiteral("[tipDoc : AV]|[tipDoc : BC]|[tipDoc : FF]|Mere|Pere"));
        // Six records pass "%e%"; "00123" and the NULL articol do not.
        QCOMPARE(f.model()->recordCount(), 6);
    }

    void mapsDatasetRowsToViewRows() {
        Fixture f;
        f.grid.setGroupColumns({QStringLiteral("tip_doc"), QStringLiteral("discountabil")});
        auto *m = f.model();
        QCOMPARE(m->viewRowOfDatasetRow(0), -1); // collapsed
        // Row 0 sits under FF and then True; each level on that path is opened.
        m->expandPathTo(0);                      // Mere: FF / True
        const int vr = m->viewRowOfDatasetRow(0);
        QVERIFY(vr >= 0);
        QCOMPARE(m->datasetRow(vr), 0);
        // Group rows give a negative dataset row; every record row must map back to the view row
        // it came from.
        for (int r = 0; r < m->rowCount(); ++r) {
            const qsizetype ds = m->datasetRow(r);
            if (ds >= 0)
                QCOMPARE(m->viewRowOfDatasetRow(ds), r);
        }
        // AV comes first and, inside it, the NULL discountabil group (Prune) comes before True
        // (MERE verzi), so dataset row 2 is the second record.
        QCOMPARE(m->recordPosition(2), 2); // AV first; in it NULL (Prune) before True (MERE verzi)
    }

    // Filters and groupings over a dictionary-encoded column ("rep") and a plain one ("uniq")
    // give exactly what a row-by-row evaluation of the same rules gives: the same rows, in the
    // same order, in the same groups.
    void matchesReferenceEvaluation_data() {
        QTest::addColumn<QString>("filterField");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("groups");
        const QStringList none;
        QTest::newRow("every row") << "" << "" << none;
        QTest::newRow("encoded, LIKE") << "rep" << "%ab%" << none;
        QTest::newRow("encoded, LIKE with underscore") << "rep" << "_ere%" << none;
        QTest::newRow("encoded, equality ignores case") << "rep" << "mere" << none;
        QTest::newRow("encoded, outside the BMP") << "rep" << "%\U0001F600%" << none;
        QTest::newRow("encoded, no value matches") << "rep" << "zzz" << none;
        QTest::newRow("plain, LIKE") << "uniq" << "%ab%" << none;
        QTest::newRow("plain, equality ignores case") << "uniq" << "mere 0" << none;
        QTest::newRow("grouped by encoded") << "" << "" << QStringList{"rep"};
        QTest::newRow("grouped by plain") << "" << "" << QStringList{"uniq"};
        QTest::newRow("two levels") << "" << "" << QStringList{"kind", "rep"};
        QTest::newRow("filtered, then grouped") << "rep" << "%e%" << QStringList{"rep", "kind"};
    }
    void matchesReferenceEvaluation() {
        QFETCH(QString, filterField);
        QFETCH(QString, filter);
        QFETCH(QStringList, groups);
        // Values that differ only in case, "" beside NULL, and surrogate pairs, in an order
        // that is not sorted.
        const QStringList vocabulary = {QStringLiteral("Mere"), QStringLiteral("mere"), QStringLiteral("MERE"),
                                        QStringLiteral("Pere"), QStringLiteral("abac"), QStringLiteral("Cabana"),
                                        QString(), QStringLiteral("z\U0001F600"), QStringLiteral("\U0001F600a"),
                                        QStringLiteral("Ăbc")};
        db::RowSet rs({db::FieldDef::text(QStringLiteral("rep"), 20), db::FieldDef::text(QStringLiteral("uniq"), 20),
                       db::FieldDef::text(QStringLiteral("kind"), 5)});
        const int rows = 70000; // enough for the mostly distinct column to be kept plain
        for (int r = 0; r < rows; ++r) {
            // 7 and 11 share no factor, so k runs through 0 to 10. k == 10 is a real NULL, while
            // index 6 of the vocabulary is the empty-string value beside it.
            const int k = (r * 7) % 11;
            if (k == 10)
                rs.appendNull(0);
            else
                rs.appendValue(0, vocabulary[k]);
            if (r % 97 == 5)
                rs.appendNull(1);
            else
                rs.appendValue(1, vocabulary[k % 10].toUpper() + QLatin1Char(' ') + QString::number(r));
            rs.appendValue(2, r % 3 ? QStringLiteral("FF") : QStringLiteral("AV"));
            rs.finishRow();
        }
        rs.squeeze();
        // After `squeeze`, the few-valued rep column must be dictionary-encoded and uniq kept
        // plain; otherwise the test would not compare the two storage paths.
        QVERIFY(rs.isEncoded(0));
        QVERIFY(!rs.isEncoded(1));

        db::Dataset ds(QStringLiteral("dsRef"));
        // `rs` is still read below for the reference, so it is passed without `std::move`.
        ds.openWith(rs);
        DataGrid grid;
        grid.setDataset(&ds);
        QList<grid::GridColumn> columns;
        for (const char *name : {"rep", "uniq", "kind"}) {
            grid::GridColumn c;
            c.fieldName = QString::fromLatin1(name);
            columns << c;
        }
        grid.setColumns(columns);
        if (!filter.isEmpty())
            grid.setFilterText(filterField, filter);
        grid.setGroupColumns(groups);
        auto *m = static_cast<grid::GridModel *>(grid.view()->model());

        // The reference: a plain loop, then a stable sort level by level.
        std::vector<qsizetype> expected;
        const int fc = rs.indexOf(filterField);
        const cells::LikePattern like(filter);
        for (qsizetype r = 0; r < rs.rowCount(); ++r) {
            if (!filter.isEmpty()) {
                if (rs.isNull(r, fc))
                    continue;
                const QStringView v = rs.text(r, fc);
                // This is the same rule as the grid: a text with % or _ is a LIKE pattern, any
                // other is whole-value equality ignoring case, and NULL never matches.
                if (cells::LikePattern::isPattern(filter) ? !like.matches(v) : v.compare(filter, Qt::CaseInsensitive) != 0)
                    continue;
            }
            expected.push_back(r);
        }
        std::vector<std::vector<std::optional<QString>>> keys(size_t(rs.columnCount()));
        for (int c = 0; c < rs.columnCount(); ++c)
            for (qsizetype r = 0; r < rs.rowCount(); ++r)
                keys[size_t(c)].push_back(rs.isNull(r, c) ? std::optional<QString>() : std::optional(rs.string(r, c)));
        auto key = [&](qsizetype r, int c) -> const std::optional<QString> & { return keys[size_t(c)][size_t(r)]; };
        // NULL sorts before every value. Values sort ignoring case first, with ties broken
        // case-sensitively, so "MERE", "Mere" and "mere" stay three groups in a fixed order.
        auto less = [](const std::optional<QString> &a, const std::optional<QString> &b) {
            if (!a || !b)
                return !a && b;
            const int ci = a->compare(*b, Qt::CaseInsensitive);
            return ci != 0 ? ci < 0 : a->compare(*b) < 0;
        };
        std::vector<int> groupCols;
        for (const QString &g : groups)
            groupCols.push_back(rs.indexOf(g));
        // A stable sort keeps dataset order inside each group, as the grid does.
        std::stable_sort(expected.begin(), expected.end(), [&](qsizetype a, qsizetype b) {
            for (int c : groupCols) {
                if (less(key(a, c), key(b, c)))
                    return true;
                if (less(key(b, c), key(a, c)))
                    return false;
            }
            return false;
        });
        // An empty result is accepted only for the "zzz" case, so a broken row generator cannot
        // pass without checking anything.
        QVERIFY(!expected.empty() || filter == QStringLiteral("zzz"));
        QCOMPARE(m->orderedRows(), expected);
        if (groups.isEmpty()) {
            QCOMPARE(m->rowCount(), int(expected.size()));
            // For an empty result the indices are 0, 0 and `size_t(0) - 1`. All three are at least
            // the size 0 and are skipped.
            for (size_t i : {size_t(0), expected.size() / 2, expected.size() - 1}) {
                if (i >= expected.size())
                    continue;
                QCOMPARE(m->datasetRow(int(i)), expected[i]);
                QCOMPARE(m->viewRowOfDatasetRow(expected[i]), int(i));
                QCOMPARE(m->recordAtPosition(qsizetype(i)), expected[i]);
                // `recordAtPosition` takes a position from 0, while `recordPosition` returns one
                // from 1.
                QCOMPARE(m->recordPosition(expected[i]), qsizetype(i) + 1);
            }
            return;
        }
        // Outer groups: one per value, record counts as the reference's runs.
        std::vector<qsizetype> runs;
        // Runs break where the outer key changes exactly, case included, matching the grid's one
        // group per distinct value.
        for (size_t i = 0; i < expected.size(); ++i)
            if (i == 0 || key(expected[i], groupCols[0]) != key(expected[i - 1], groupCols[0]))
                runs.push_back(1);
            else
                ++runs.back();
        // Groups stay collapsed, so each view row is one outer group.
        QCOMPARE(m->rowCount(), int(runs.size()));
        for (int row = 0; row < m->rowCount(); ++row)
            QCOMPARE(m->groupRecordCount(m->groupNodeAt(row)), runs[size_t(row)]);
    }

    void followsDatasetChanges() {
        Fixture f;
        f.grid.setFilterText(QStringLiteral("tip_doc"), QStringLiteral("AV"));
        QCOMPARE(shownArticles(f.grid), QStringLiteral("MERE verzi|Prune|Caise"));
        // Dataset row 3 is Prune, one of the three AV rows.
        f.ds.deleteRow(3);
        QCOMPARE(shownArticles(f.grid), QStringLiteral("MERE verzi|Caise"));
        f.ds.append(); // a row being inserted shows whatever the filter says
        QCOMPARE(shownArticles(f.grid), QStringLiteral("MERE verzi|Caise|-"));
        f.ds.setFieldValue(u"articol", QStringLiteral("Gutui"));
        f.ds.post();
        f.ds.setCurrentRow(0);
        // Changing the filter text and setting it back makes the filter run again. The appended
        // row never had tip_doc set, so it no longer shows.
        f.grid.setFilterText(QStringLiteral("tip_doc"), QStringLiteral("AV ")); // re-filter
        f.grid.setFilterText(QStringLiteral("tip_doc"), QStringLiteral("AV"));
        QCOMPARE(shownArticles(f.grid), QStringLiteral("MERE verzi|Caise"));
        // Reopening with the sample rows reapplies the standing AV filter to the fresh data.
        f.ds.openWith(sampleRows());
        QCOMPARE(shownArticles(f.grid), QStringLiteral("MERE verzi|Prune|Caise"));
        f.ds.close();
        QCOMPARE(shownArticles(f.grid), QString());
    }
};

QTEST_MAIN(TestGridModel)
#include "tst_gridmodel.moc"
