// Exported workbooks, read back with an independent reader (python3-openpyxl).
#include "GridTestData.h"
#include "../support/DiskFaults.h"

#include "db/Activity.h"
#include "db/AppError.h"
#include "grid/GridExport.h"
#include "grid/GridPlatform.h"
#include "grid/GridStyleSheet.h"
#include "grid/WorkbookCheck.h"
#include "ui/OperationUi.h"

#include <QDir>
#include <QHeaderView>
#include <QTableView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <cmath>
#include <limits>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using grid::DataGrid;

namespace {

// Everything the tests check, per cell: value, Python type, number format, fill, font, border.
const char *readerScript = R"PY(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
def rgb(c):
    return c.rgb[-6:] if c is not None and isinstance(c.rgb, str) else None
rows = []
for row in ws.iter_rows():
    cells = []
    for c in row:
        v = c.value
        t = type(v).__name__
        if hasattr(v, 'isoformat'):
            v = v.isoformat()
        cells.append({'v': v, 't': t, 'fmt': c.number_format,
                      'fill': rgb(c.fill.fgColor) if c.fill.fill_type else None,
                      'font': c.font.name, 'size': c.font.sz, 'bold': bool(c.font.b), 'color': rgb(c.font.color),
                      'border': c.border.left.style, 'bcolor': rgb(c.border.left.color),
                      'align': c.alignment.horizontal})
    rows.append(cells)
widths = {k: d.width for k, d in ws.column_dimensions.items()}
levels = [ws.row_dimensions[i].outline_level for i in range(1, ws.max_row + 1)]
print(json.dumps({'sheets': wb.sheetnames, 'rows': rows, 'widths': widths, 'levels': levels,
                  'grid': ws.sheet_view.showGridLines is not False,
                  'height1': ws.row_dimensions[1].height}))
)PY";

// A python3 that has openpyxl (a pyenv shim may shadow the system's).
QString readerPython() {
    // Function-local static: the lambda runs on the first call only, so the candidates are started
    // at most once per test run, and later calls return the cached path. An empty result means no
    // candidate could import openpyxl, and initTestCase then skips the whole class.
    static const QString found = [] {
        // /usr/bin/python3 is tried before whatever python3 comes first on PATH. findExecutable
        // returns an empty string when PATH has none, and the loop skips that entry.
        QStringList candidates{QStringLiteral("/usr/bin/python3"), QStandardPaths::findExecutable(QStringLiteral("python3"))};
        for (const QString &py : candidates) {
            if (py.isEmpty() || !QFile::exists(py))
                continue;
            // A candidate counts only if running `import openpyxl` finishes within 30 s, exits
            // normally and returns code 0. A timeout, a crash or an ImportError moves on to the
            // next candidate.
            QProcess p;
            p.start(py, {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
            if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
                return py;
        }
        return QString();
    }();
    return found;
}

// Runs readerScript with the chosen interpreter, passing the workbook path as the script's first
// argument (sys.argv[1]), and parses the one JSON line it prints. On a 60 s timeout or a non-zero
// exit it logs the reader's stderr and returns an empty object, which the tests catch with
// isEmpty().
QJsonObject readWorkbook(const QString &path) {
    QProcess p;
    p.start(readerPython(), {QStringLiteral("-c"), QString::fromLatin1(readerScript), path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning().noquote() << p.readAllStandardError();
        return {};
    }
    // Output that is not a JSON object parses to a null document, whose object() is empty.
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Indices are zero-based into the reader's rows, so row 0 is the header (sheet row 1) and row 1 is
// the first record. A row or column past the end reads as undefined and becomes an empty object,
// so a comparison fails on an empty value instead of crashing.
QJsonObject cell(const QJsonObject &wb, int row, int col) {
    return wb[QStringLiteral("rows")].toArray()[row].toArray()[col].toObject();
}

// One column of the sheet as "value/type" strings, header first.
QString columnValues(const QJsonObject &wb, int col) {
    // Values are joined with '|' in sheet order. For example, the sample's articol column gives
    // "articol|Mere|Pere|…".
    QStringList out;
    for (const QJsonValue &r : wb[QStringLiteral("rows")].toArray()) {
        const QJsonValue v = r.toArray()[col].toObject()[QStringLiteral("v")];
        // A cell the reader returned as null is written "~", so an empty cell stays distinct from
        // any text. Numbers go through QVariant, so 3.0 reads "3" and 12.5 reads "12.5".
        out << (v.isNull() ? QStringLiteral("~") : v.toVariant().toString());
    }
    return out.join(QLatin1Char('|'));
}


// A grid big enough that its sheet takes a few megabytes: text, numbers and dates.
db::RowSet manyRows(int count) {
    using db::FieldDef;
    db::RowSet rs({FieldDef::text(QStringLiteral("articol"), 200), FieldDef::real(QStringLiteral("cant")),
                   FieldDef::date(QStringLiteral("data_doc"))});
    // Row i holds the text "Articolul numarul i din lista", the quantity i × 1.25 and a date i mod
    // 365 days after the fixed start. For example, i = 400 gives 500 and a date 35 days after the
    // start.
    for (int i = 0; i < count; ++i) {
        rs.appendValue(0, QStringLiteral("Articolul numarul %1 din lista").arg(i));
        rs.appendValue(1, i * 1.25);
        rs.appendValue(2, QDate(2025, 1, 1).addDays(i % 365));
        rs.finishRow();
    }
    return rs;
}

// Field names match manyRows, and the widths are in pixels.
QList<grid::GridColumn> manyColumns() {
    return {{QStringLiteral("articol"), QString(), 120, true, true},
            {QStringLiteral("cant"), QString(), 70, true, true},
            {QStringLiteral("data_doc"), QString(), 80, true, true}};
}

// The uncompressed size of a workbook's first sheet, read by an independent reader.
qint64 sheetXmlSize(const QString &path) {
    // Reads the uncompressed size of xl/worksheets/sheet1.xml from the zip directory with Python's
    // zipfile module. Returns -1 when the reader times out or fails, for example on a damaged zip
    // or a missing entry.
    QProcess p;
    p.start(readerPython(), {QStringLiteral("-c"),
                             QStringLiteral("import sys, zipfile; "
                                            "print(zipfile.ZipFile(sys.argv[1]).getinfo('xl/worksheets/sheet1.xml').file_size)"),
                             path});
    return p.waitForFinished(60000) && p.exitCode() == 0 ? p.readAllStandardOutput().trimmed().toLongLong() : -1;
}

QByteArray fileBytes(const QString &path) {
    QFile f(path);
    // On a failed open the marker text is returned instead of empty bytes, so comparing an
    // unreadable file with expected content fails visibly.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}


struct Fixture {
    db::Dataset ds{QStringLiteral("dsTest")};
    // Members are built in declaration order and destroyed in reverse. The grid, which is given
    // the addresses of sheet and ds, is therefore destroyed before either of them.
    grid::GridStyleSheet sheet = grid::devExpressStyleSheet();
    DataGrid grid;
    // Removed with its contents when the fixture is destroyed, so every test's files vanish with
    // it.
    QTemporaryDir dir;
    Fixture() {
        ds.openWith(sampleRows());
        grid.setStyleSheetDef(&sheet);
        grid.setDataset(&ds);
        grid.setColumns(sampleColumns());
        grid.resize(600, 300);
    }
    // Native separators, because error messages and labels show paths in that form.
    QString path(const QString &name) const { return QDir::toNativeSeparators(dir.filePath(name)); }
};

} // namespace

class TestGridExport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Dates and numbers follow the Romanian default locale, which is why the expected date
        // format is dd.mm.yyyy.
        QLocale::setDefault(QLocale(QLocale::Romanian, QLocale::Romania));
        if (readerPython().isEmpty())
            QSKIP("python3 with openpyxl is needed to read the workbooks back");
    }
    void init() {
        // Runs before every test. The hook is reset to empty so that a save-dialog answer set by
        // one test cannot answer for the next.
        db::clearLastReportedError();
        grid::setSaveDialogHook({});
    }

    void writesValuesTypesAndLook() {
        Fixture f;
        // The sheet name is derived from this file name.
        const QString file = f.path(QStringLiteral("RepartizareDiscount.xlsx"));
        grid::writeWorkbook(f.grid, file);
        const QJsonObject wb = readWorkbook(file);
        QVERIFY(!wb.isEmpty());
        QCOMPARE(wb[QStringLiteral("sheets")].toArray().first().toString(), QStringLiteral("RepartizareDiscount"));
        // The header plus the eight sample records.
        QCOMPARE(wb[QStringLiteral("rows")].toArray().size(), 9);
        QCOMPARE(columnValues(wb, 0), QStringLiteral("articol|Mere|Pere|MERE verzi|Prune|~|Piersici_50%|00123|Caise"));
        QCOMPARE(columnValues(wb, 1), QStringLiteral("tipDoc|FF|FF|AV|AV|FF|BC|BC|AV"));
        QCOMPARE(columnValues(wb, 5), QStringLiteral("discountabil|True|False|True|~|False|True|False|True"));
        QCOMPARE(columnValues(wb, 6), QStringLiteral("obs|prima\nlinie|~|abc|~|~|~|x|~"));
        // types: digits stay text, numbers are numbers, dates are dates in the short date pattern
        QCOMPARE(cell(wb, 7, 0)[QStringLiteral("t")].toString(), QStringLiteral("str"));
        // Row 1, column 2 is the first record's cant.
        QCOMPARE(cell(wb, 1, 2)[QStringLiteral("t")].toString(), QStringLiteral("float"));
        QCOMPARE(cell(wb, 1, 2)[QStringLiteral("v")].toDouble(), 12.5);
        // Compared exactly: the cell holds the full double sum, not a rounded display value.
        QCOMPARE(cell(wb, 4, 2)[QStringLiteral("v")].toDouble(), 0.1 + 0.2);
        QCOMPARE(cell(wb, 1, 2)[QStringLiteral("fmt")].toString(), QStringLiteral("General"));
        QCOMPARE(cell(wb, 1, 3)[QStringLiteral("t")].toString(), QStringLiteral("int"));
        QCOMPARE(cell(wb, 1, 4)[QStringLiteral("t")].toString(), QStringLiteral("datetime"));
        QCOMPARE(cell(wb, 1, 4)[QStringLiteral("v")].toString(), QStringLiteral("2025-04-17T00:00:00"));
        QCOMPARE(cell(wb, 1, 4)[QStringLiteral("fmt")].toString(), QStringLiteral("dd.mm.yyyy"));
        QCOMPARE(cell(wb, 1, 5)[QStringLiteral("t")].toString(), QStringLiteral("str"));
        // look: header, even and odd rows, borders, alignment, widths, grid lines
        const QJsonObject head = cell(wb, 0, 0);
        // The header's look comes from the style sheet given to the grid. The colours are checked
        // as stored, by their last six hex digits.
        QCOMPARE(head[QStringLiteral("fill")].toString(), QStringLiteral("316AC5"));
        QCOMPARE(head[QStringLiteral("color")].toString(), QStringLiteral("FFFFFF"));
        QVERIFY(head[QStringLiteral("bold")].toBool());
        QCOMPARE(head[QStringLiteral("font")].toString(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(head[QStringLiteral("size")].toDouble(), 8.0);
        // Record rows alternate between two fills: rows 1 and 3 share one, and row 2 has the
        // other.
        QCOMPARE(cell(wb, 1, 0)[QStringLiteral("fill")].toString(), QStringLiteral("D9EAF7"));
        QCOMPARE(cell(wb, 2, 0)[QStringLiteral("fill")].toString(), QStringLiteral("EAF3FB"));
        QCOMPARE(cell(wb, 3, 3)[QStringLiteral("fill")].toString(), QStringLiteral("D9EAF7"));
        QCOMPARE(cell(wb, 5, 0)[QStringLiteral("fill")].toString(), QStringLiteral("D9EAF7")); // NULL keeps its style
        QCOMPARE(cell(wb, 1, 0)[QStringLiteral("color")].toString(), QStringLiteral("000000"));
        // Record cells use the grid's own font family, while the header uses the style sheet's
        // font.
        QCOMPARE(cell(wb, 1, 0)[QStringLiteral("font")].toString(), f.grid.font().family());
        QCOMPARE(cell(wb, 1, 0)[QStringLiteral("border")].toString(), QStringLiteral("thin"));
        QCOMPARE(cell(wb, 1, 0)[QStringLiteral("bcolor")].toString(), QStringLiteral("A4C4EB"));
        QCOMPARE(cell(wb, 1, 0)[QStringLiteral("align")].toString(), QStringLiteral("left"));
        QCOMPARE(cell(wb, 1, 2)[QStringLiteral("align")].toString(), QStringLiteral("right"));
        QCOMPARE(cell(wb, 1, 5)[QStringLiteral("align")].toString(), QStringLiteral("center"));
        // Widths come back in character units, which is why they are multiplied by 7. For example,
        // 120 px is stored as 4389/256 ≈ 17.1445, and 17.1445 × 7 ≈ 120.012 lies within the 0.05
        // tolerance.
        const QJsonObject widths = wb[QStringLiteral("widths")].toObject();
        // a stored width is pixels / 7 (digit width of the default font), in 1/256 steps
        QVERIFY(std::abs(widths[QStringLiteral("A")].toDouble() * 7 - 120) < 0.05);
        QVERIFY(std::abs(widths[QStringLiteral("D")].toDouble() * 7 - 37) < 0.05);
        QVERIFY(std::abs(widths[QStringLiteral("B")].toDouble() * 7 - 64) < 0.05); // the grid's default width
        QVERIFY(wb[QStringLiteral("grid")].toBool());
        // The sheet's first-row height equals the grid's header height times 0.75; for example, a
        // 20 px header gives 15.
        QCOMPARE(wb[QStringLiteral("height1")].toDouble(), f.grid.headerHeight() * 0.75);
    }

    void writesRowsAsShown() {
        Fixture f;
        // Keeps the six records whose articol contains an "e"; the NULL and "00123" records drop
        // out.
        f.grid.setFilterText(QStringLiteral("articol"), QStringLiteral("%e%"));
        // Moves the section at visual index 2 (cant) to the front. The export follows the visual
        // order, not the logical one.
        f.grid.view()->horizontalHeader()->moveSection(2, 0); // cant first
        // Hides logical column 6 (obs), leaving six columns, as the size check below confirms.
        f.grid.view()->horizontalHeader()->setSectionHidden(6, true);
        const QString file = f.path(QStringLiteral("filtered.xlsx"));
        grid::writeWorkbook(f.grid, file);
        const QJsonObject wb = readWorkbook(file);
        QCOMPARE(columnValues(wb, 0), QStringLiteral("cant|12.5|3|120|0.3|12.5|1000000"));
        QCOMPARE(columnValues(wb, 1), QStringLiteral("articol|Mere|Pere|MERE verzi|Prune|Piersici_50%|Caise"));
        QCOMPARE(wb[QStringLiteral("rows")].toArray()[0].toArray().size(), 6);
    }

    void writesGroupsExpandedAboveTheirRecords() {
        Fixture f;
        // Two group levels, tip_doc then discountabil. The filter leaves only the BC records,
        // which gives one top group with two subgroups.
        f.grid.setGroupColumns({QStringLiteral("tip_doc"), QStringLiteral("discountabil")});
        f.grid.setFilterText(QStringLiteral("tip_doc"), QStringLiteral("BC"));
        const QString file = f.path(QStringLiteral("grouped.xlsx"));
        grid::writeWorkbook(f.grid, file);
        const QJsonObject wb = readWorkbook(file);
        QCOMPARE(columnValues(wb, 0),
                 QStringLiteral("articol|tipDoc : BC|discountabil : False|00123|discountabil : True|Piersici_50%"));
        // The reader's outline levels, one per sheet row: header 0, the tip_doc group row 0, each
        // discountabil group row 1 and each record 2.
        QCOMPARE(wb[QStringLiteral("levels")].toVariant().toList(), (QVariantList{0, 0, 1, 2, 1, 2}));
        // Group rows carry their own fill across the whole row, as columns 0 and 3 show.
        QCOMPARE(cell(wb, 1, 0)[QStringLiteral("fill")].toString(), QStringLiteral("F1EFE2"));
        QCOMPARE(cell(wb, 1, 3)[QStringLiteral("fill")].toString(), QStringLiteral("F1EFE2"));
        // rows alternate by their place on screen, group rows included
        QCOMPARE(cell(wb, 3, 0)[QStringLiteral("fill")].toString(), QStringLiteral("D9EAF7"));
        QCOMPARE(cell(wb, 4, 1)[QStringLiteral("fill")].toString(), QStringLiteral("F1EFE2"));
        // the groups stay expanded on screen
        QCOMPARE(shownArticles(f.grid), QStringLiteral("[tipDoc : BC]|[discountabil : False]|00123|[discountabil : True]|Piersici_50%"));
    }

    void writesValuesAWorkbookCannotHoldAsText() {
        Fixture f;
        db::RowSet rs({db::FieldDef::real(QStringLiteral("v")), db::FieldDef::date(QStringLiteral("d")),
                       db::FieldDef::memo(QStringLiteral("m"))});
        // The first row holds NaN, an early date and a 40000-character memo. The second holds
        // infinity, an ordinary date and text containing a control character.
        const QVariantList values[] = {
            {std::numeric_limits<double>::quiet_NaN(), QDate(1800, 1, 1), QString(40000, QLatin1Char('x'))},
            {std::numeric_limits<double>::infinity(), QDate(2025, 1, 1), QStringLiteral("a\x01z")},
        };
        for (const auto &r : values) {
            for (int c = 0; c < 3; ++c)
                rs.appendValue(c, r[c]);
            rs.finishRow();
        }
        f.ds.openWith(std::move(rs));
        QList<grid::GridColumn> columns;
        // Columns are default GridColumn values with only the field name set, so each header shows
        // the field name.
        for (const char *name : {"v", "d", "m"}) {
            grid::GridColumn col;
            col.fieldName = QString::fromLatin1(name);
            columns.append(col);
        }
        f.grid.setColumns(columns);
        const QString file = f.path(QStringLiteral("odd.xlsx"));
        grid::writeWorkbook(f.grid, file);
        const QJsonObject wb = readWorkbook(file);
        QVERIFY(!wb.isEmpty());
        // NaN and infinity come back as text cells, not numbers.
        QCOMPARE(columnValues(wb, 0), QStringLiteral("v|NaN|Infinity"));
        // This date is written as text in the locale's short date pattern, not as a date value.
        QCOMPARE(cell(wb, 1, 1)[QStringLiteral("v")].toString(), QStringLiteral("01.01.1800"));
        // The 40000-character memo is cut to 32767 characters, the most an xlsx cell holds.
        QCOMPARE(cell(wb, 1, 2)[QStringLiteral("v")].toString().size(), 32767);
    }

    void writesHeaderOnlyForAnEmptyOrClosedGrid() {
        Fixture f;
        // With the dataset closed there are no rows, yet the column headers are still written.
        f.ds.close();
        const QString file = f.path(QStringLiteral("empty.xlsx"));
        grid::writeWorkbook(f.grid, file);
        const QJsonObject wb = readWorkbook(file);
        QCOMPARE(wb[QStringLiteral("rows")].toArray().size(), 1);
        QCOMPARE(columnValues(wb, 1), QStringLiteral("tipDoc"));
    }

    void sheetNameRules_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("sheet");
        QTest::newRow("suggested name") << "C:/ProgramData/RepartizareDiscount.xlsx" << "RepartizareDiscount";
        QTest::newRow("second suggested name") << "/srv/PretMediu.xlsx" << "PretMediu";
        QTest::newRow("forbidden characters become spaces") << "/t/a*b:c?d[e]f.xlsx" << "a b c d e f";
        // The \x03 and the NUL each become a space, hence the two spaces in "a  b".
        QTest::newRow("control characters become spaces") << QStringLiteral("/t/a\x03") + QChar(0) + "b.xlsx" << "a  b";
        // The name is cut to its first 31 characters.
        QTest::newRow("cut to 31 characters") << "/t/abcdefghijklmnopqrstuvwxyz0123456789.xlsx"
                                              << "abcdefghijklmnopqrstuvwxyz01234";
        QTest::newRow("apostrophes at the ends removed") << "/t/''Raport'''.xlsx" << "Raport";
        QTest::newRow("apostrophes inside kept") << "/t/d'or.xlsx" << "d'or";
        QTest::newRow("only the last extension goes") << "/t/raport.v2.xlsx" << "raport.v2";
#ifdef Q_OS_WIN
        // Only on Windows, because elsewhere a backslash is an ordinary file-name character and
        // the whole string would be the name.
        QTest::newRow("Windows separators") << "C:\\Date\\Raport.xlsx" << "Raport";
#endif
    }
    void sheetNameRules() {
        QFETCH(QString, path);
        QFETCH(QString, sheet);
        QCOMPARE(grid::sheetNameFor(path), sheet);
    }

    void sheetWithoutAUsableNameIsSheet1() {
        Fixture f;
        const QString file = f.path(QStringLiteral("'''.xlsx"));
        grid::writeWorkbook(f.grid, file);
        // Stripping the outer apostrophes leaves nothing, so the default sheet name is used.
        QCOMPARE(readWorkbook(file)[QStringLiteral("sheets")].toArray().first().toString(), QStringLiteral("Sheet1"));
    }

    void extensionRule_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::newRow("added when missing") << "/t/raport" << "/t/raport.xlsx";
        QTest::newRow("kept") << "/t/raport.xlsx" << "/t/raport.xlsx";
        QTest::newRow("kept in any case") << "/t/RAPORT.XLSX" << "/t/RAPORT.XLSX";
        QTest::newRow("replaced") << "/t/raport.txt" << "/t/raport.xlsx";
        // Only the text after the last dot is replaced, so "raport.2025" stays whole.
        QTest::newRow("only the last one replaced") << "/t/raport.2025.csv" << "/t/raport.2025.xlsx";
        // A dot in a folder name is not an extension, so .xlsx is added.
        QTest::newRow("dot in a folder only") << "/t/a.b/raport" << "/t/a.b/raport.xlsx";
        // The trailing dot is replaced, which gives "raport.xlsx" and not "raport..xlsx".
        QTest::newRow("trailing dot") << "/t/raport." << "/t/raport.xlsx";
    }
    void extensionRule() {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        // The expected path is converted to native separators too, so on Windows the forward
        // slashes compare as backslashes.
        QCOMPARE(grid::forcedXlsxName(chosen), QDir::toNativeSeparators(written));
    }

    void excelDateFormats_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("excel");
        QTest::newRow("Romanian") << "dd.MM.yyyy" << "dd.mm.yyyy";
        QTest::newRow("US short") << "M/d/yy" << "m/d/yy";
        QTest::newRow("month name") << "d MMM yyyy" << "d mmm yyyy";
        // Quoted literal text changes from single quotes to double quotes.
        QTest::newRow("quoted text") << "yyyy'г.'" << "yyyy\"г.\"";
        QTest::newRow("24-hour time") << "HH:mm" << "hh:mm";
        // Qt's AP becomes AM/PM.
        QTest::newRow("12-hour time") << "h:mm AP" << "h:mm AM/PM";
    }
    void excelDateFormats() {
        QFETCH(QString, pattern);
        QFETCH(QString, excel);
        QCOMPARE(grid::excelNumberFormat(pattern), excel);
    }

    void exportAsksForANameAndSetsTheLabel() {
        Fixture f;
        QLabel label(QStringLiteral("previous"));
        QString filter, proposal;
        const QString chosen = f.path(QStringLiteral("Raport"));
        // The hook stands in for the save dialog: it records the filter and proposed name it
        // receives and answers with a path that has no extension.
        grid::setSaveDialogHook([&](const QString &fl, const QString &pr) {
            filter = fl;
            proposal = pr;
            return chosen;
        });
        grid::exportGrid(f.grid, label, QStringLiteral("RepartizareDiscount.xlsx"));
        QCOMPARE(filter, QStringLiteral("*.xlsx"));
        // The proposal may be the bare name or that name inside some folder, so both forms are
        // accepted.
        QVERIFY2(proposal.endsWith(QDir::separator() + QStringLiteral("RepartizareDiscount.xlsx"))
                     || proposal == QStringLiteral("RepartizareDiscount.xlsx"),
                 qPrintable(proposal));
        // The label keeps the name as chosen, without the added extension, while the file itself
        // gets .xlsx, as the next two checks show.
        QCOMPARE(label.text(), chosen); // the name as chosen
        QVERIFY(QFile::exists(chosen + QStringLiteral(".xlsx")));
        QVERIFY(!QFile::exists(chosen));
        QCOMPARE(readWorkbook(chosen + QStringLiteral(".xlsx"))[QStringLiteral("sheets")].toArray().first().toString(),
                 QStringLiteral("Raport"));

        // a second export to the same name replaces the file without a question
        f.grid.setFilterText(QStringLiteral("tip_doc"), QStringLiteral("BC"));
        // The same hook answers again. With the BC filter the workbook now holds the header and
        // two records.
        grid::exportGrid(f.grid, label, QStringLiteral("RepartizareDiscount.xlsx"));
        QCOMPARE(readWorkbook(chosen + QStringLiteral(".xlsx"))[QStringLiteral("rows")].toArray().size(), 3);

        // Cancel changes nothing
        grid::setSaveDialogHook([](const QString &, const QString &) { return QString(); });
        label.setText(QStringLiteral("kept"));
        grid::exportGrid(f.grid, label, QStringLiteral("RepartizareDiscount.xlsx"));
        QCOMPARE(label.text(), QStringLiteral("kept"));
        // The grid is enabled again even after a cancelled export.
        QVERIFY(f.grid.isEnabled());
    }

    void refusesAFileItCannotCreate_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("reason");
        // The reasons are the C library's texts for the error each case causes, and they are
        // appended to the message below.
        QTest::newRow("a folder with the file's name") << "folder" << "Is a directory";
        QTest::newRow("a folder that does not exist") << "missing" << "No such file or directory";
        QTest::newRow("a file another program holds") << "held" << "Resource temporarily unavailable";
        QTest::newRow("a folder the user may not write") << "readonly" << "Permission denied";
    }
    void refusesAFileItCannotCreate() {
        QFETCH(QString, cause);
        QFETCH(QString, reason);
        Fixture f;
        QString chosen = f.path(QStringLiteral("Raport.xlsx"));
        // Declared outside the branches so that, in the "held" case, the hold lasts through the
        // export and is released at the end.
        grid::ExclusiveFile holder;
        if (cause == QLatin1String("folder")) {
            QVERIFY(QDir(f.dir.path()).mkdir(QStringLiteral("Raport.xlsx")));
        } else if (cause == QLatin1String("missing")) {
            chosen = f.path(QStringLiteral("nu/exista/Raport.xlsx"));
        } else if (cause == QLatin1String("held")) {
            // a second exclusive hold on the file stands in for the other program
            QFile other(chosen);
            // The file exists with known content before it is held, so the final check can show
            // that the failed export left it untouched.
            QVERIFY(other.open(QIODevice::WriteOnly));
            other.write("keep me");
            other.close();
            QVERIFY(holder.hold(chosen));
        } else if (cause == QLatin1String("readonly")) {
#ifdef Q_OS_UNIX
            // Root ignores the folder's write permission, so the case could not fail as expected.
            if (::geteuid() == 0)
                QSKIP("root writes into read-only folders");
#endif
            // Owner read and execute only: the folder can be listed, but no file can be created in
            // it.
            QVERIFY(QFile::setPermissions(f.dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        }
        QLabel label(QStringLiteral("previous"));
        grid::setSaveDialogHook([&](const QString &, const QString &) { return chosen; });
        QString message;
        try {
            grid::exportGrid(f.grid, label, QStringLiteral("Raport.xlsx"));
        } catch (const db::AppError &e) {
            message = e.message();
        }
        // Write permission is restored before the checks, because a failing QCOMPARE returns at
        // once and the temporary folder must stay removable.
        QFile::setPermissions(f.dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The expected message is the chosen path in native form, followed by the system's reason.
        QCOMPARE(message, QStringLiteral("Cannot create file \"%1\". %2").arg(QDir::toNativeSeparators(chosen), reason));
        // A refused target leaves the label as it was and the grid enabled.
        QCOMPARE(label.text(), QStringLiteral("previous"));
        QVERIFY(f.grid.isEnabled());
        if (cause == QLatin1String("held")) {
            // The hold must be released before the file can be opened here for reading.
            holder.release();
            QFile kept(chosen);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), QByteArray("keep me")); // the other program's file is untouched
        }
    }

    // Whatever fails after the target was accepted, the previous workbook keeps every byte and
    // nothing is left beside it.
    void keepsThePreviousWorkbookWhenWritingFails_data() {
        QTest::addColumn<QString>("fault");
        // A share of the sheet's measured XML size, used as the tmpfs capacity or as the file size
        // limit.
        QTest::addColumn<double>("amount"); // of the sheet's XML size
        QTest::addColumn<QString>("reason");
        QTest::newRow("more rows than a sheet holds") << "rows" << 0.0
                                                      << "The grid shows 1048576 rows; a worksheet holds at most 1048575 below its header";
        QTest::newRow("folder full while the rows are written") << "disk" << 0.3 << "No space left on device";
        // libxlsxwriter copies the rows into the sheet's XML when closing and does not notice
        // when that copy is cut short; only reading the workbook back shows it.
        QTest::newRow("folder full when the sheet is assembled") << "disk" << 1.4 << "The written workbook is incomplete";
        // The fault strikes during the final zip write, past the point where the sheet is
        // assembled.
        QTest::newRow("folder full when the workbook is zipped") << "disk" << 0.9 << "No space left on device";
        QTest::newRow("file size limit below the rows") << "limit" << 0.3 << "File too large";
        // The limit sits just below the sheet's XML size, so the failure comes late in the write.
        QTest::newRow("file size limit below the assembled sheet") << "limit" << 0.999 << "File too large";
        QTest::newRow("replace refused") << "busy" << 0.0 << "Device or resource busy";
    }
    void keepsThePreviousWorkbookWhenWritingFails() {
#ifndef Q_OS_LINUX
        QSKIP("full disks and size limits are made with Linux file systems");
#else
        QFETCH(QString, fault);
        QFETCH(double, amount);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // Only the row-count case needs more rows than a sheet holds; 20000 rows already give a
        // sheet XML of over 1 MB, which the check below requires.
        const int rowCount = fault == QLatin1String("rows") ? 1048576 : 20000;
        db::Dataset ds{QStringLiteral("dsMany")};
        ds.openWith(manyRows(rowCount));
        grid::GridStyleSheet sheet = grid::devExpressStyleSheet();
        DataGrid g;
        g.setStyleSheetDef(&sheet);
        g.setDataset(&ds);
        g.setColumns(manyColumns());

        // The size of what this grid writes, measured on a disk with room.
        const QString roomy = dir.filePath(QStringLiteral("roomy.xlsx"));
        qint64 sheetBytes = 0;
        // The row-count case cannot be measured this way, because its export fails, and it needs
        // no size.
        if (fault != QLatin1String("rows")) {
            grid::writeWorkbook(g, roomy);
            sheetBytes = sheetXmlSize(roomy);
            QVERIFY(sheetBytes > 1000000);
        }

        const QString folder = dir.filePath(QStringLiteral("disk"));
        QDir().mkpath(folder);
        std::unique_ptr<SmallDisk> disk;
        if (fault == QLatin1String("disk")) {
            // Capacity is the share of the sheet size plus 64 KiB. For example, a 2,000,000-byte
            // sheet at 0.3 gives 600,000 + 65,536 = 665,536 bytes.
            disk = std::make_unique<SmallDisk>(folder, qint64(sheetBytes * amount) + 64 * 1024);
            if (!disk->mounted)
                QSKIP("mounting a small tmpfs needs root (CAP_SYS_ADMIN); the full-disk cases are skipped");
        }
        const QString target = QDir::toNativeSeparators(folder + QStringLiteral("/Raport.xlsx"));
        // The first 40000 bytes of the README serve as an earlier workbook whose bytes must
        // survive the failure unchanged.
        const QByteArray previous = fileBytes(QStringLiteral(QEL_FIXTURES_DIR "/../../README.md")).left(40000);
        {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(previous), qint64(previous.size()));
        }
        std::unique_ptr<SmallDisk> busy;
        if (fault == QLatin1String("busy")) {
            // A mount point cannot be renamed over: the kernel refuses, root or not.
            const QString other = dir.filePath(QStringLiteral("other.xlsx"));
            // A copy of the target is bind-mounted over the target itself, so renaming another
            // file onto it is refused.
            QVERIFY(QFile::copy(target, other));
            if (::mount(QFile::encodeName(other).constData(), QFile::encodeName(target).constData(), nullptr, MS_BIND,
                        nullptr) != 0)
                QSKIP("bind-mounting a file needs root (CAP_SYS_ADMIN); the refused replace is skipped");
            // A SmallDisk with capacity 0 is only the owner of this mount; marking it mounted
            // makes it unmount the bind when it is reset.
            busy = std::make_unique<SmallDisk>(target, 0); // unmounts the bind at the end
            busy->mounted = true;
        }

        QString message;
        {
            // Scoped to this block, so the size limit is lifted before the checks and the retry
            // below.
            std::unique_ptr<FileSizeLimit> limit;
            if (fault == QLatin1String("limit"))
                limit = std::make_unique<FileSizeLimit>(rlim_t(sheetBytes * amount));
            try {
                grid::writeWorkbook(g, target);
            } catch (const db::AppError &e) {
                message = e.message();
            }
        }
        // The row-count refusal comes before any file is touched, so its message has no "Cannot
        // write file" prefix.
        const QString prefix = fault == QLatin1String("rows") ? QString()
                                                              : QStringLiteral("Cannot write file \"%1\". ").arg(target);
        QCOMPARE(message, prefix + reason);
        QCOMPARE(fileBytes(target), previous);
        // Only the target is in the folder, so no temporary or partial file was left beside it.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("Raport.xlsx")});
        QVERIFY(g.isEnabled());
        // Removes the bind mount, so the retry below can replace the target in the "busy" case.
        busy.reset();
        // With the fault gone the same export goes through and replaces the workbook.
        if (fault != QLatin1String("rows") && fault != QLatin1String("disk")) {
            // The retry runs only for the limit and busy cases. In the disk case the small tmpfs
            // is still mounted, so the same export would fail again.
            grid::writeWorkbook(g, target);
            // A successful retry writes a sheet of the same size as the one measured on the roomy
            // disk.
            QCOMPARE(sheetXmlSize(target), sheetBytes);
        }
#endif
    }

    // An export waits as a database operation does: input is refused, and Esc stops it, while
    // the rows are written or while the file is closed. A stopped export leaves the previous
    // workbook byte for byte and no temporary file; the grid works again and the next export
    // goes through.
    void escStopsALargeExport_data() {
        QTest::addColumn<QString>("when");
        QTest::newRow("while the rows are written") << "rows";
        QTest::newRow("while the file is closed") << "closing";
    }
    void escStopsALargeExport() {
        QFETCH(QString, when);
        // Installed before the export starts, so that the export waits as a database operation
        // does, as the test above describes.
        ui::installOperationUi();
        QTemporaryDir dir;
        db::Dataset ds{QStringLiteral("dsMany")};
        // 300000 rows keep the export running long enough for the 5 ms timer to catch both the row
        // phase and the closing phase.
        ds.openWith(manyRows(300000));
        grid::GridStyleSheet sheet = grid::devExpressStyleSheet();
        QWidget window;
        auto *g = new DataGrid(&window);
        g->setStyleSheetDef(&sheet);
        g->setDataset(&ds);
        g->setColumns(manyColumns());
        auto *other = new QPushButton(QStringLiteral("Cauta"), &window);
        other->move(0, 320);
        // Counts clicks on a second button. A click made during the export must be refused, not
        // queued and run after it.
        int otherClicks = 0;
        QObject::connect(other, &QPushButton::clicked, [&] { ++otherClicks; });
        window.resize(600, 360);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QString target = QDir::toNativeSeparators(dir.filePath(QStringLiteral("Raport.xlsx")));
        const QByteArray previous = fileBytes(QStringLiteral(QEL_FIXTURES_DIR "/../../README.md")).left(40000);
        {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(previous), qint64(previous.size()));
        }

        bool pressed = false;
        // Starts the first time the timer sees the closing phase, so the "closing" case can wait
        // 30 ms into it.
        QElapsedTimer closingFor;
        QTimer esc;
        esc.setInterval(5);
        QObject::connect(&esc, &QTimer::timeout, [&] {
            // The timer fires while writeWorkbook is running, which shows that the export
            // processes events; ticks before the activity starts are ignored.
            if (!db::Activity::instance().isRunning())
                return;
            // The progress bar's format text is how the timer tells the closing phase from the row
            // phase.
            const bool closing = g->progressBar()->format() == QLatin1String("Writing the file");
            if (closing && !closingFor.isValid())
                closingFor.start();
            // Closing: past the last look between the rows, inside the wait for the zipping.
            if (when == QLatin1String("rows") ? (closing || g->progressBar()->value() < 1000)
                                              : (!closing || closingFor.elapsed() < 30))
                return;
            // Stopped first, so only one Esc and one click are sent.
            esc.stop();
            pressed = true;
            QTest::mouseClick(other, Qt::LeftButton); // refused, not run after the export
            QTest::keyClick(&window, Qt::Key_Escape);
        });
        esc.start();
        // A non-empty default, so that if no exception comes the failed silent check prints "<no
        // error>".
        QString message = QStringLiteral("<no error>");
        bool silent = false;
        try {
            grid::writeWorkbook(*g, target);
        } catch (const db::AppError &e) {
            message = e.message();
            // A stop by Esc raises an AppError marked silent.
            silent = e.isSilent();
        }
        esc.stop();
        QVERIFY2(pressed, "the export ended before Esc could be pressed");
        QVERIFY2(silent, qPrintable(message));
        QCOMPARE(fileBytes(target), previous);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("Raport.xlsx")});
        QVERIFY(g->isEnabled());
        QVERIFY(!db::Activity::instance().isRunning());
        // Delivers anything still queued, so a click held back during the export would show in
        // otherClicks.
        QCoreApplication::processEvents();
        QCOMPARE(otherClicks, 0);

        // After the stop the same grid exports normally and replaces the earlier file.
        grid::writeWorkbook(*g, target);
        QVERIFY(fileBytes(target) != previous);
        QVERIFY(sheetXmlSize(target) > 1000000);
    }

    // The read-back that stands between a written workbook and the target: any cut or damage
    // is reported, never taken for a whole file (and never crashes the reader).
    void readBackFindsACutOrDamagedWorkbook_data() {
        QTest::addColumn<QString>("damage");
        // The damage position as a share of the file's length.
        QTest::addColumn<double>("where"); // share of the file
        QTest::newRow("whole") << "none" << 0.0;
        QTest::newRow("cut to nothing") << "cut" << 0.0;
        QTest::newRow("cut in the first part") << "cut" << 0.1;
        QTest::newRow("cut in the middle") << "cut" << 0.5;
        QTest::newRow("last byte missing") << "cut" << 1.0;
        QTest::newRow("a byte of compressed data changed") << "flip" << 0.5;
        QTest::newRow("a byte of the zip directory changed") << "flip" << 0.97;
        QTest::newRow("bytes after the end") << "append" << 1.0;
    }
    void readBackFindsACutOrDamagedWorkbook() {
        QFETCH(QString, damage);
        QFETCH(double, where);
        Fixture f;
        const QString file = f.path(QStringLiteral("whole.xlsx"));
        grid::writeWorkbook(f.grid, file);
        QByteArray bytes = fileBytes(file);
        // Clamped to the last byte. For example, 5000 bytes at 0.97 gives 4850, and at 1.0 gives
        // 4999.
        const qsizetype at = std::min<qsizetype>(qsizetype(bytes.size() * where), bytes.size() - 1);
        if (damage == QLatin1String("cut"))
            bytes.truncate(where >= 1.0 ? bytes.size() - 1 : at);
        else if (damage == QLatin1String("flip"))
            bytes[at] = char(bytes[at] ^ 0x5A);
        else if (damage == QLatin1String("append"))
            bytes += "trailing";
        QFile out(file);
        // Truncate, so that a shortened content replaces the whole file.
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
        out.close();
        // Returns an empty string for a whole workbook and one fixed message for every kind of
        // damage.
        QCOMPARE(grid::workbookProblem(file, 0),
                 damage == QLatin1String("none") ? QString() : QStringLiteral("The written workbook is incomplete"));
    }

    void createsANewWorkbookWithTheUsualPermissions() {
        Fixture f;
        const QString file = f.path(QStringLiteral("nou.xlsx"));
        grid::writeWorkbook(f.grid, file);
        QFile plain(f.path(QStringLiteral("plain.txt")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        // The new workbook gets the same permissions as a file QFile creates there.
        QCOMPARE(QFileInfo(file).permissions(), QFileInfo(plain.fileName()).permissions());
        // Only the two files exist, so the export left nothing else in the folder.
        QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{QStringLiteral("nou.xlsx"), QStringLiteral("plain.txt")}));
        QCOMPARE(cell(readWorkbook(file), 1, 0)[QStringLiteral("v")].toString(), QStringLiteral("Mere"));
    }

    // LibreOffice reads the workbook and saves it again as XLSX in one run (its start-up is slow):
    // the import must not fail or ask for a repair, and the re-saved sheet must keep the values
    // and the outline levels of the grouped rows.
    void opensWithoutRepairInLibreOffice() {
        // Looks for the "libreoffice" launcher first, then "soffice".
        QString office = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
        if (office.isEmpty())
            office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (office.isEmpty())
            QSKIP("LibreOffice is not installed: the conversion check is skipped");
        Fixture f;
        // Grouping by tip_doc gives rows with outline level 1, which the conversion must keep.
        f.grid.setGroupColumns({QStringLiteral("tip_doc")});
        const QString file = f.path(QStringLiteral("lo.xlsx"));
        grid::writeWorkbook(f.grid, file);
        const QJsonObject written = readWorkbook(file);
        const QString outDir = f.dir.filePath(QStringLiteral("resaved"));
        QProcess p;
        // A profile of its own: a user's running LibreOffice or a stale lock cannot take the call.
        p.start(office, {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(f.dir.filePath(QStringLiteral("profile"))).toString(),
                         QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
                         QStringLiteral("xlsx:Calc MS Excel 2007 XML"), QStringLiteral("--outdir"), outDir, file});
        // Waits up to five minutes for the conversion, because LibreOffice starts slowly.
        QVERIFY(p.waitForFinished(300000));
        const QString log = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, qPrintable(log));
        // A conversion can exit with code 0 and still report an error, so the log is searched as
        // well.
        QVERIFY2(!log.contains(QLatin1String("Error")), qPrintable(log));
        // The converted file keeps the input's name inside outDir.
        const QString resavedPath = QDir(outDir).filePath(QStringLiteral("lo.xlsx"));
        QVERIFY2(QFile::exists(resavedPath), qPrintable(log));

        const QJsonObject resaved = readWorkbook(resavedPath);
        QVERIFY(!resaved.isEmpty());
        QCOMPARE(columnValues(resaved, 0), columnValues(written, 0));
        QCOMPARE(cell(resaved, 0, 1)[QStringLiteral("v")].toString(), QStringLiteral("tipDoc"));
        const QVariantList levels = written[QStringLiteral("levels")].toVariant().toList();
        QVERIFY(levels.contains(1));
        // Both workbooks must have the same outline level for every row.
        QCOMPARE(resaved[QStringLiteral("levels")].toVariant().toList(), levels);
    }
};

// QTEST_MAIN creates the application object and runs every test slot of this class.
QTEST_MAIN(TestGridExport)
#include "tst_gridexport.moc"
