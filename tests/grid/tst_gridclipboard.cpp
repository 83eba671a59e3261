// Copying from the grid: what lands on the clipboard, read back the way a spreadsheet reads it.
#include "GridTestData.h"
#include "MessageBoxAnswer.h"

#include "cells/SpreadsheetValues.h"
#include "grid/GridClipboard.h"
#include "grid/GridStyleSheet.h"

#include <QAction>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QXmlStreamReader>
#include <QtTest>

using grid::DataGrid;

namespace {

// The kinds of selection the copy test makes before pressing Ctrl+C: the current cell, whole rows,
// a rectangle of cells, or selectAll.
enum class Pick { FocusedCell, Rows, Cells, All };

// Members are destroyed in reverse order, so the grid goes before the style sheet and dataset it
// was handed pointers to; keep ds and sheet declared above grid.
struct Fixture {
    db::Dataset ds{QStringLiteral("dsTest")};
    grid::GridStyleSheet sheet = grid::devExpressStyleSheet();
    DataGrid grid;
    explicit Fixture(db::RowSet rows = sampleRows(), const QList<grid::GridColumn> &columns = sampleColumns()) {
        ds.openWith(std::move(rows));
        grid.setStyleSheetDef(&sheet);
        grid.setDataset(&ds);
        grid.setColumns(columns);
        grid.resize(700, 300);
        grid.show();
        // Waits until the window is exposed, so the key clicks and context menu events the tests
        // send reach a laid-out view.
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
    }
    // The view's model, so indexes made with it are shown rows and shown columns, group lines
    // included, not dataset rows.
    QAbstractItemModel *model() const { return grid.view()->model(); }
    QItemSelectionModel *selection() const { return grid.view()->selectionModel(); }
};

// A cell of the pasted HTML: its text and the typed value a spreadsheet takes from it.
struct HtmlCell {
    // text is the element's text; sdval and sdnum are plain attributes, and xnum is the "num"
    // attribute looked up by the Excel office namespace URI rather than by prefix.
    QString text;
    QString sdval, sdnum, xnum;
};

// The HTML table read back as an XML reader reads it (it is written well-formed on purpose).
QList<QList<HtmlCell>> parseTable(const QString &html, QString *error) {
    // Rows come in document order; a cell met before any tr has no row and is dropped.
    QList<QList<HtmlCell>> rows;
    QXmlStreamReader r(html);
    while (!r.atEnd()) {
        r.readNext();
        if (!r.isStartElement())
            continue;
        if (r.name() == u"tr") {
            rows.append(QList<HtmlCell>());
        } else if (r.name() == u"td" || r.name() == u"th") {
            HtmlCell c;
            const QXmlStreamAttributes a = r.attributes();
            c.sdval = a.value(QStringLiteral("sdval")).toString();
            c.sdnum = a.value(QStringLiteral("sdnum")).toString();
            // An attribute whose prefix is not bound to this URI is not found here and leaves xnum
            // empty, which typedCells then reports as a mismatch if sdval is set.
            c.xnum = a.value(QStringLiteral("urn:schemas-microsoft-com:office:excel"), QStringLiteral("num")).toString();
            // readElementText reads up to the cell's end tag and by default raises a reader error
            // on a child element, so a cell holding markup fails the test through the error check.
            c.text = r.readElementText();
            if (!rows.isEmpty())
                rows.last().append(c);
        }
    }
    // Rows read before the error are still returned; the caller checks the error first.
    if (r.hasError())
        *error = r.errorString();
    return rows;
}

// Each cell as "=value" where a spreadsheet takes a typed value from it (both offices the same
// one), else its text, with "@" where it is marked as text; rows joined by "/".
QString typedCells(const QList<QList<HtmlCell>> &rows) {
    QStringList out;
    for (const auto &row : rows) {
        QStringList cells;
        for (const HtmlCell &c : row) {
            // Only cells carrying sdval are checked against x:num; a text cell may carry either or
            // neither.
            if (!c.sdval.isEmpty() && c.xnum != c.sdval)
                return QStringLiteral("x:num %1 differs from sdval %2").arg(c.xnum, c.sdval);
            cells << (!c.sdval.isEmpty() ? QLatin1Char('=') + c.sdval
                                         : c.text + (c.sdnum.endsWith(QLatin1String(";@")) ? QStringLiteral("@") : QString()));
        }
        out << cells.join(QLatin1Char('|'));
    }
    return out.join(QLatin1Char('/'));
}

// The HTML's cell texts as tab-separated lines: the same as the plain text.
QString htmlAsText(const QList<QList<HtmlCell>> &rows) {
    QString out;
    for (const auto &row : rows) {
        QStringList cells;
        for (const HtmlCell &c : row)
            cells << c.text;
        out += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return out;
}

// Day count from 30 December 1899, the date serial the typed cells carry; serial(1900, 1, 1) is 2.
QString serial(int y, int m, int d) { return QString::number(QDate(1899, 12, 30).daysTo(QDate(y, m, d))); }

// The cells as the grid shows them in the running locale, for the expected text.
QString shown(const DataGrid &g, qsizetype row, const QStringList &fields) {
    QStringList out;
    for (const QString &f : fields)
        out << g.displayText(row, f);
    return out.join(QLatin1Char('\t'));
}

} // namespace

// Each test builds its own Fixture; init empties the clipboard first, so no content left by an
// earlier row can pass a check.
class TestGridClipboard : public QObject {
    Q_OBJECT

private slots:
    void init() { QApplication::clipboard()->clear(); }

    // The text a mail or editor takes, and the typed values a spreadsheet takes, for each kind of
    // selection. Texts are the grid's shown texts (they follow the locale); values never do.
    void copiesTextAndTypedValues_data() {
        QTest::addColumn<Pick>("pick");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("filter");
        // A -1 entry takes the next line from groupLines, in order, instead of a dataset row.
        QTest::addColumn<QList<qsizetype>>("expectedRows"); // dataset rows, -1 for a group line
        QTest::addColumn<QStringList>("expectedFields");
        QTest::addColumn<QStringList>("groupLines");
        QTest::addColumn<QString>("typed");

        const QStringList all{QStringLiteral("articol"), QStringLiteral("tip_doc"), QStringLiteral("cant"), QStringLiteral("scv"),
                              QStringLiteral("data_doc"), QStringLiteral("discountabil"), QStringLiteral("obs")};
        const QString header = QStringLiteral("articol|tipDoc|cant|scv|dataDoc|discountabil|obs");
        // the focused cell alone, under its caption
        QTest::newRow("focused cell") << Pick::FocusedCell << QString() << QString() << QList<qsizetype>{0}
                                      << QStringList{QStringLiteral("cant")} << QStringList()
                                      << QStringLiteral("cant/=12.5");
        // rows in the order shown, every shown column; NULLs are empty; "00123" stays text
        QTest::newRow("rows") << Pick::Rows << QString() << QString() << QList<qsizetype>{3, 4, 6} << all << QStringList()
                              << header + QStringLiteral("/Prune@|AV@|=0.30000000000000004|=4|||"
                                                         "/|FF@|||=%1|False|"
                                                         "/00123@|BC@|=-7|=6|=%2|False|x@")
                                              .arg(serial(2025, 3, 1), serial(2024, 12, 31));
        // The rectangle from (0, cant) to (1, scv) gives a caption row and two rows of two values.
        QTest::newRow("cells") << Pick::Cells << QString() << QString() << QList<qsizetype>{0, 1}
                               << QStringList{QStringLiteral("cant"), QStringLiteral("scv")} << QStringList()
                               << QStringLiteral("cant|scv/=12.5|=1/=3|=2");
        // a group row is its caption line, whatever columns are chosen
        QTest::newRow("groups") << Pick::All << QStringLiteral("tip_doc") << QString() << QList<qsizetype>{-1, -1, 5, 6, -1} << all
                                << QStringList{QStringLiteral("tipDoc : AV"), QStringLiteral("tipDoc : BC"), QStringLiteral("tipDoc : FF")}
                                << QString();
        // Filtering tip_doc by "AV" leaves dataset rows 2, 3 and 7 shown.
        QTest::newRow("filtered view") << Pick::All << QString() << QStringLiteral("AV") << QList<qsizetype>{2, 3, 7} << all
                                       << QStringList() << QString();
    }

    void copiesTextAndTypedValues() {
        QFETCH(Pick, pick);
        QFETCH(QString, group);
        QFETCH(QString, filter);
        QFETCH(QList<qsizetype>, expectedRows);
        QFETCH(QStringList, expectedFields);
        QFETCH(QStringList, groupLines);
        QFETCH(QString, typed);

        Fixture f;
        if (!group.isEmpty()) {
            f.grid.setGroupColumns({group});
            // View row 1 is the BC group line; Right on it opens that group, so its rows 5 and 6
            // appear between the BC and FF lines while AV and FF stay one line each.
            f.selection()->setCurrentIndex(f.model()->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows); // BC
            QTest::keyClick(f.grid.view(), Qt::Key_Right);
        }
        if (!filter.isEmpty())
            f.grid.setFilterText(QStringLiteral("tip_doc"), filter);
        // View column numbers of the cant and scv fields, following the order of sampleColumns.
        const int cant = 2, scv = 3;
        switch (pick) {
        case Pick::FocusedCell:
            f.selection()->setCurrentIndex(f.model()->index(0, cant), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            break;
        case Pick::Rows:
            f.selection()->setCurrentIndex(f.model()->index(3, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            f.selection()->select(f.model()->index(4, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
            f.selection()->select(f.model()->index(6, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
            break;
        case Pick::Cells:
            f.selection()->select(QItemSelection(f.model()->index(0, cant), f.model()->index(1, scv)), QItemSelectionModel::ClearAndSelect);
            break;
        case Pick::All: f.grid.view()->selectAll(); break;
        }
        // The copy goes through the view's Ctrl+C key path, not by calling copySelection.
        QTest::keyClick(f.grid.view(), Qt::Key_C, Qt::ControlModifier);

        const QMimeData *mime = QApplication::clipboard()->mimeData();
        QVERIFY(mime);
        // text: a caption line, then one line per row
        QStringList captions;
        // Captions follow expectedFields' order, with the field name standing in for an empty
        // caption.
        for (const QString &field : expectedFields)
            for (const grid::GridColumn &c : sampleColumns())
                if (c.fieldName == field)
                    captions << (c.caption.isEmpty() ? c.fieldName : c.caption);
        QStringList lines{captions.join(QLatin1Char('\t'))};
        int groupLine = 0;
        // groupLine advances only on -1 entries, so group captions are used in the order they
        // appear.
        for (qsizetype r : expectedRows)
            lines << (r < 0 ? groupLines.value(groupLine++) : shown(f.grid, r, expectedFields));
        QCOMPARE(mime->text(), lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));

        QString error;
        const QList<QList<HtmlCell>> table = parseTable(mime->html(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The HTML cells must carry exactly the plain text, cell for cell.
        QCOMPARE(htmlAsText(table), mime->text());
        // One more row than expected for the caption row; a group row holds a single cell, other
        // rows one cell per chosen field.
        QCOMPARE(table.size(), expectedRows.size() + 1);
        for (int i = 0; i < expectedRows.size(); ++i)
            QCOMPARE(table[i + 1].size(), expectedRows[i] < 0 ? 1 : expectedFields.size());
        if (!typed.isEmpty())
            QCOMPARE(typedCells(table), typed);
    }

    // The date formats the copied HTML gives its cells, the same the workbook export writes.
    void excelDateFormats_data() {
        // Each row maps a QDate/QTime pattern to the spreadsheet number format: M and d lowercase,
        // quoted text moves from single to double quotes, HH becomes hh and AP becomes AM/PM.
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("excel");
        QTest::newRow("Romanian") << "dd.MM.yyyy" << "dd.mm.yyyy";
        QTest::newRow("US short") << "M/d/yy" << "m/d/yy";
        QTest::newRow("month name") << "d MMM yyyy" << "d mmm yyyy";
        QTest::newRow("quoted text") << "yyyy'г.'" << "yyyy\"г.\"";
        QTest::newRow("24-hour time") << "HH:mm" << "hh:mm";
        QTest::newRow("12-hour time") << "h:mm AP" << "h:mm AM/PM";
    }
    void excelDateFormats() {
        QFETCH(QString, pattern);
        QFETCH(QString, excel);
        QCOMPARE(cells::SpreadsheetValues::excelNumberFormat(pattern), excel);
    }

    void contextMenusOfferCopy() {
        Fixture f;
        // Looked up by object name; with view row 2 selected and current at column 0 the expected
        // text is that one cell under its caption, as in the focused-cell case.
        QAction *copy = f.grid.findChild<QAction *>(QStringLiteral("copyAction"));
        QVERIFY(copy);
        f.selection()->setCurrentIndex(f.model()->index(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        copy->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("articol\nMERE verzi\n"));
    }

    // A right click on the headers offers Copy, the column's total, freezing, fitting and
    // "Reset layout"; on the cells, Copy.
    void contextMenusHoldTheirItems_data() {
        QTest::addColumn<bool>("onHeader");
        QTest::addColumn<QString>("items");
        // The empty item between Total and Freeze is an action with no text, such as a separator.
        QTest::newRow("headers") << true
                                 << QStringLiteral("Copy|Total||Freeze columns up to here|Fit all columns|Reset layout");
        QTest::newRow("cells") << false << QStringLiteral("Copy");
    }

    void contextMenusHoldTheirItems() {
        QFETCH(bool, onHeader);
        QFETCH(QString, items);
        Fixture f;
        // The menu is asked for on the header's viewport or on the cells' viewport; (10, 5) falls
        // inside the first header section.
        QWidget *target = onHeader ? f.grid.view()->horizontalHeader()->viewport() : f.grid.view()->viewport();
        QString seen;
        // The menu runs its own event loop inside sendEvent, so this timer polls for the open
        // popup, records its items and closes it; if no menu opens, sendEvent returns at once and
        // seen stays empty.
        QTimer look; // owned here: stops with the test
        look.setInterval(10);
        connect(&look, &QTimer::timeout, this, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            look.stop();
            QStringList texts;
            for (QAction *a : menu->actions())
                texts << a->text();
            seen = texts.join(QLatin1Char('|'));
            menu->close();
        });
        look.start();
        const QPoint at(10, onHeader ? 5 : 10);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &event);
        QCOMPARE(seen, items);
    }

    // Above the limit nothing is gathered: the user is told, and the clipboard keeps what it had.
    void tooManyRowsAreRefusedWithAMessage() {
        // One row over the limit; the columns have no captions, so field names head the copy.
        Fixture f(numberedRows(grid::GridClipboard::MaxRows + 1),
                  {{QStringLiteral("articol"), QString(), 100, true, true}, {QStringLiteral("scv"), QString(), 60, true, true}});
        QApplication::clipboard()->setText(QStringLiteral("before"));
        f.grid.view()->selectAll();
        MessageBoxAnswer answer(QMessageBox::Ok);
        f.grid.copySelection();
        QVERIFY(answer.answered());
        // The message must name the limit as the running locale writes numbers, group separators
        // included.
        QVERIFY2(answer.text().contains(QLocale().toString(grid::GridClipboard::MaxRows)), qPrintable(answer.text()));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));

        // at the limit it copies
        f.grid.view()->setCurrentIndex(f.model()->index(0, 0));
        // Exactly MaxRows rows, 0 through MaxRows - 1, selected as whole rows.
        f.selection()->select(QItemSelection(f.model()->index(0, 0), f.model()->index(int(grid::GridClipboard::MaxRows) - 1, 1)),
                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        f.grid.copySelection();
        const QString text = QApplication::clipboard()->text();
        // One newline ends the caption line and one ends each of the MaxRows rows.
        QCOMPARE(text.count(QLatin1Char('\n')), grid::GridClipboard::MaxRows + 1);
        const QString last = QString::number(grid::GridClipboard::MaxRows - 1);
        // The last row reads "A" followed by its number, then a tab and the number again.
        QVERIFY(text.endsWith(QLatin1Char('A') + last + QLatin1Char('\t') + last + QLatin1Char('\n')));
    }

    // LibreOffice Calc opens the copied HTML as it would paste it: numbers and dates arrive as
    // numbers, "00123" as text.
    void libreOfficeTakesNumbersAsNumbers() {
        // The check needs a real Calc import; without the soffice executable the test is skipped,
        // not failed.
        QString office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (office.isEmpty())
            QSKIP("LibreOffice is not installed: the paste check is skipped");
        Fixture f;
        f.grid.view()->selectAll();
        f.grid.copySelection();
        QTemporaryDir dir;
        const QString html = dir.filePath(QStringLiteral("copy.html"));
        {
            QFile out(html);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(QApplication::clipboard()->mimeData()->html().toUtf8());
        }
        QProcess p;
        // A profile inside the temporary directory keeps the conversion apart from the user's own
        // profile and any running instance; the HTML is read with the Calc HTML filter and written
        // as flat ODS XML.
        p.start(office, {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(dir.filePath(QStringLiteral("profile"))).toString(),
                         QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--infilter=HTML (StarCalc)"),
                         QStringLiteral("--convert-to"), QStringLiteral("fods"), QStringLiteral("--outdir"), dir.path(), html});
        // Waits up to 300000 ms, five minutes, for the headless conversion.
        QVERIFY(p.waitForFinished(300000));
        const QString log = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
        QFile fods(dir.filePath(QStringLiteral("copy.fods")));
        // On failure the converter's output is shown as the message.
        QVERIFY2(fods.open(QIODevice::ReadOnly), qPrintable(log));
        // Each cell of the first sheet as "type:value"; rows joined by "/".
        QXmlStreamReader r(&fods);
        QStringList rows;
        QStringList cells;
        // A row is closed at the table-row end tag; each cell gives its office value-type and
        // value, or date-value for dates, so a text cell reads "string:" with nothing after the
        // colon.
        while (!r.atEnd()) {
            r.readNext();
            if (r.isEndElement() && r.name() == u"table-row") {
                rows << cells.join(QLatin1Char('|'));
                cells.clear();
            }
            if (!r.isStartElement() || r.name() != u"table-cell")
                continue;
            const QXmlStreamAttributes a = r.attributes();
            const QString type = a.value(QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:office:1.0"), QStringLiteral("value-type")).toString();
            QString value = a.value(QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:office:1.0"), QStringLiteral("value")).toString();
            if (type == QLatin1String("date"))
                value = a.value(QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:office:1.0"), QStringLiteral("date-value")).toString();
            cells << type + QLatin1Char(':') + value;
        }
        // More than eight rows means the caption row and the sample rows all arrived.
        QVERIFY(rows.size() > 8);
        // Mere: articol, tip_doc, cant, scv, data_doc; and 00123's row
        QCOMPARE(rows[1].section(QLatin1Char('|'), 0, 4), QStringLiteral("string:|string:|float:12.5|float:1|date:2025-04-17"));
        // rows[7] holds "00123", which must stay a string rather than turn into the number 123.
        QCOMPARE(rows[7].section(QLatin1Char('|'), 0, 2), QStringLiteral("string:|string:|float:-7"));
    }
};

// QTEST_MAIN builds the QApplication the widgets, clipboard and popups need, then runs every slot.
QTEST_MAIN(TestGridClipboard)
#include "tst_gridclipboard.moc"
