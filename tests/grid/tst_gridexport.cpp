// Exported workbooks, read back with an independent reader (python3-openpyxl).
#include "GridTestData.h"
#include "../support/DiskFaults.h"
#include "WorkbookReader.h"

#include "db/AppError.h"
#include "db/NumericLocale.h"
#include "grid/GridExport.h"
#include "grid/GridPlatform.h"
#include "grid/GridStyleSheet.h"
#include "grid/WorkbookCheck.h"

#include <QDir>
#include <QHeaderView>
#include <QTableView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <clocale>
#include <cmath>
#include <iterator>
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

QJsonObject readWorkbook(const QString &path) {
    QProcess p;
    p.start(readerPython(), {QStringLiteral("-c"), QString::fromLatin1(readerScript), path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning().noquote() << p.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

QJsonObject cell(const QJsonObject &wb, int row, int col) {
    return wb[QStringLiteral("rows")].toArray()[row].toArray()[col].toObject();
}

// One column of the sheet as "value/type" strings, header first.
QString columnValues(const QJsonObject &wb, int col) {
    QStringList out;
    for (const QJsonValue &r : wb[QStringLiteral("rows")].toArray()) {
        const QJsonValue v = r.toArray()[col].toObject()[QStringLiteral("v")];
        out << (v.isNull() ? QStringLiteral("~") : v.toVariant().toString());
    }
    return out.join(QLatin1Char('|'));
}


// A grid big enough that its sheet takes a few megabytes: text, numbers and dates.
db::RowSet manyRows(int count) {
    using db::FieldDef;
    db::RowSet rs({FieldDef::text(QStringLiteral("articol"), 200), FieldDef::real(QStringLiteral("cant")),
                   FieldDef::date(QStringLiteral("data_doc"))});
    for (int i = 0; i < count; ++i) {
        rs.appendValue(0, QStringLiteral("Articolul numarul %1 din lista").arg(i));
        rs.appendValue(1, i * 1.25);
        rs.appendValue(2, QDate(2025, 1, 1).addDays(i % 365));
        rs.finishRow();
    }
    return rs;
}

QList<grid::GridColumn> manyColumns() {
    return {{QStringLiteral("articol"), QString(), 120, true, true},
            {QStringLiteral("cant"), QString(), 70, true, true},
            {QStringLiteral("data_doc"), QString(), 80, true, true}};
}

// The uncompressed size of a workbook's first sheet, read by an independent reader.
qint64 sheetXmlSize(const QString &path) {
    QProcess p;
    p.start(readerPython(), {QStringLiteral("-c"),
                             QStringLiteral("import sys, zipfile; "
                                            "print(zipfile.ZipFile(sys.argv[1]).getinfo('xl/worksheets/sheet1.xml').file_size)"),
                             path});
    return p.waitForFinished(60000) && p.exitCode() == 0 ? p.readAllStandardOutput().trimmed().toLongLong() : -1;
}

// Moves the sheet of a workbook by white space so that a 1 MiB boundary cuts a cell value, a row
// tag's name or its height (argv[2]), puts a decimal comma there or not (argv[3]), and zips it
// again without compression. Used by readBackChecksNumbersAcrossPieces.
const char *splitScript = R"PY(
import re, sys, zipfile
path, split, comma = sys.argv[1], sys.argv[2], sys.argv[3] == '1'
B = 1 << 20
parts = {}
with zipfile.ZipFile(path) as z:
    names = z.namelist()
    for n in names:
        parts[n] = z.read(n)
x = parts['xl/worksheets/sheet1.xml']
if split in ('value', 'after'):
    m = re.compile(rb'<v>([0-9]+)[.]([0-9]+)</v>').search(x, B // 2)
    at = m.start()
    start = x.rindex(b'<c ', 0, at)
    value = m.group(1) + (b',' if comma else b'.') + m.group(2)
    x = x[:at] + b'<v>' + value + b'</v>' + x[m.end():]
    sys.stdout.write(value.decode())
    cut = at + 4 + len(m.group(1)) if split == 'value' else m.end()    # "<v>12501," | "25</v>", or after "</v>"
else:
    at = x.index(b'<row ', B // 2)
    end = x.index(b'>', at)
    x = x[:end] + (b' ht="14,25"' if comma else b' ht="14.25"') + b' customHeight="1"' + x[end:]
    start = at
    cut = at + 3 if split == 'name' else x.index(b'ht="', at) + 6    # "<ro" | "w", or 'ht="14' | ',25"'
x = x[:start] + b' ' * (B - cut) + x[start:]
parts['xl/worksheets/sheet1.xml'] = x
with zipfile.ZipFile(path, 'w', zipfile.ZIP_STORED) as z:
    for n in names:
        z.writestr(n, parts[n])
)PY";

// The C library's numeric locale switched for a while, as a library or a missing start-up step
// would leave it; back to the program's own on leaving.
struct NumericLocaleOverride {
    bool active;
    explicit NumericLocaleOverride(const char *name) : active(std::setlocale(LC_NUMERIC, name) != nullptr) {}
    ~NumericLocaleOverride() { db::useFixedNumericLocale(); }
};

// Values a report holds, each with a text that may go wrong on its way to a workbook: signs,
// fractions a decimal comma would cut, more digits than a float holds, exponents both ways,
// and date-times with a time of day. The expected values are these doubles and ISO texts.
const double exactNumbers[] = {-69.5, 52.5, 0.1, -0.001, 1234567.89, -123456789012.345, 9876543210000000.0,
                               1e20, 1.5e-7, -2.5e-12, 0.0, 2147483648.0};
const QDateTime exactMoments[] = {QDateTime(QDate(2025, 4, 17), QTime(13, 45, 30)),
                                  QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59)),
                                  QDateTime(QDate(2024, 2, 29), QTime(0, 0)),
                                  QDateTime(QDate(1900, 3, 1), QTime(12, 0))};

db::RowSet exactRows() {
    db::RowSet rs({db::FieldDef::real(QStringLiteral("suma")), db::FieldDef::dateTime(QStringLiteral("moment"))});
    const qsizetype n = std::size(exactNumbers);
    for (qsizetype i = 0; i < n; ++i) {
        rs.appendValue(0, exactNumbers[i]);
        rs.appendValue(1, i < qsizetype(std::size(exactMoments)) ? QVariant(exactMoments[i]) : QVariant());
        rs.finishRow();
    }
    return rs;
}

// What differs between the sheet and the expected values, one line per cell; "" when all agree.
QString exactValueMismatches(const QJsonObject &wb) {
    QStringList out;
    const QJsonArray rows = wb[QStringLiteral("rows")].toArray();
    if (rows.size() != qsizetype(std::size(exactNumbers)) + 1)
        return QStringLiteral("%1 rows").arg(rows.size());
    for (qsizetype i = 0; i < qsizetype(std::size(exactNumbers)); ++i) {
        const QJsonValue v = rows[i + 1].toArray()[0].toObject()[QStringLiteral("v")];
        if (!v.isDouble() || v.toDouble() != exactNumbers[i])
            out << QStringLiteral("row %1: %2 for %3").arg(i + 2).arg(v.toVariant().toString(), QString::number(exactNumbers[i], 'g', 17));
        const QJsonValue m = rows[i + 1].toArray()[1].toObject()[QStringLiteral("v")];
        const QString expected = i < qsizetype(std::size(exactMoments)) ? exactMoments[i].toString(Qt::ISODate) : QString();
        if (m.toString() != expected)
            out << QStringLiteral("row %1: %2 for %3").arg(i + 2).arg(m.toVariant().toString(), expected);
    }
    return out.join(QLatin1Char('\n'));
}

QByteArray fileBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}


struct Fixture {
    db::Dataset ds{QStringLiteral("dsTest")};
    grid::GridStyleSheet sheet = grid::devExpressStyleSheet();
    DataGrid grid;
    QTemporaryDir dir;
    Fixture() {
        ds.openWith(sampleRows());
        grid.setStyleSheetDef(&sheet);
        grid.setDataset(&ds);
        grid.setColumns(sampleColumns());
        grid.resize(600, 300);
    }
    QString path(const QString &name) const { return QDir::toNativeSeparators(dir.filePath(name)); }
};

} // namespace

class TestGridExport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QLocale::setDefault(QLocale(QLocale::Romanian, QLocale::Romania));
        if (readerPython().isEmpty())
            QSKIP("python3 with openpyxl is needed to read the workbooks back");
    }
    void init() {
        db::clearLastReportedError();
        grid::setSaveDialogHook({});
    }

    void writesValuesTypesAndLook() {
        Fixture f;
        const QString file = f.path(QStringLiteral("RepartizareDiscount.xlsx"));
        grid::writeWorkbook(f.grid, file);
        const QJsonObject wb = readWorkbook(file);
        QVERIFY(!wb.isEmpty());
        QCOMPARE(wb[QStringLiteral("sheets")].toArray().first().toString(), QStringLiteral("RepartizareDiscount"));
        QCOMPARE(wb[QStringLiteral("rows")].toArray().size(), 9);
        QCOMPARE(columnValues(wb, 0), QStringLiteral("articol|Mere|Pere|MERE verzi|Prune|~|Piersici_50%|00123|Caise"));
        QCOMPARE(columnValues(wb, 1), QStringLiteral("tipDoc|FF|FF|AV|AV|FF|BC|BC|AV"));
        QCOMPARE(columnValues(wb, 5), QStringLiteral("discountabil|True|False|True|~|False|True|False|True"));
        QCOMPARE(columnValues(wb, 6), QStringLiteral("obs|prima\nlinie|~|abc|~|~|~|x|~"));
        // types: digits stay text, numbers are numbers, dates are dates in the short date pattern
        QCOMPARE(cell(wb, 7, 0)[QStringLiteral("t")].toString(), QStringLiteral("str"));
        QCOMPARE(cell(wb, 1, 2)[QStringLiteral("t")].toString(), QStringLiteral("float"));
        QCOMPARE(cell(wb, 1, 2)[QStringLiteral("v")].toDouble(), 12.5);
        QCOMPARE(cell(wb, 4, 2)[QStringLiteral("v")].toDouble(), 0.1 + 0.2);
        QCOMPARE(cell(wb, 1, 2)[QStringLiteral("fmt")].toString(), QStringLiteral("General"));
        QCOMPARE(cell(wb, 1, 3)[QStringLiteral("t")].toString(), QStringLiteral("int"));
        QCOMPARE(cell(wb, 1, 4)[QStringLiteral("t")].toString(), QStringLiteral("datetime"));
        QCOMPARE(cell(wb, 1, 4)[QStringLiteral("v")].toString(), QStringLiteral("2025-04-17T00:00:00"));
        QCOMPARE(cell(wb, 1, 4)[QStringLiteral("fmt")].toString(), QStringLiteral("dd.mm.yyyy"));
        QCOMPARE(cell(wb, 1, 5)[QStringLiteral("t")].toString(), QStringLiteral("str"));
        // look: header, even and odd rows, borders, alignment, widths, grid lines
        const QJsonObject head = cell(wb, 0, 0);
        QCOMPARE(head[QStringLiteral("fill")].toString(), QStringLiteral("316AC5"));
        QCOMPARE(head[QStringLiteral("color")].toString(), QStringLiteral("FFFFFF"));
        QVERIFY(head[QStringLiteral("bold")].toBool());
        QCOMPARE(head[QStringLiteral("font")].toString(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(head[QStringLiteral("size")].toDouble(), 8.0);
        QCOMPARE(cell(wb, 1, 0)[QStringLiteral("fill")].toString(), QStringLiteral("D9EAF7"));
        QCOMPARE(cell(wb, 2, 0)[QStringLiteral("fill")].toString(), QStringLiteral("EAF3FB"));
        QCOMPARE(cell(wb, 3, 3)[QStringLiteral("fill")].toString(), QStringLiteral("D9EAF7"));
        QCOMPARE(cell(wb, 5, 0)[QStringLiteral("fill")].toString(), QStringLiteral("D9EAF7")); // NULL keeps its style
        QCOMPARE(cell(wb, 1, 0)[QStringLiteral("color")].toString(), QStringLiteral("000000"));
        QCOMPARE(cell(wb, 1, 0)[QStringLiteral("font")].toString(), f.grid.font().family());
        QCOMPARE(cell(wb, 1, 0)[QStringLiteral("border")].toString(), QStringLiteral("thin"));
        QCOMPARE(cell(wb, 1, 0)[QStringLiteral("bcolor")].toString(), QStringLiteral("A4C4EB"));
        QCOMPARE(cell(wb, 1, 0)[QStringLiteral("align")].toString(), QStringLiteral("left"));
        QCOMPARE(cell(wb, 1, 2)[QStringLiteral("align")].toString(), QStringLiteral("right"));
        QCOMPARE(cell(wb, 1, 5)[QStringLiteral("align")].toString(), QStringLiteral("center"));
        const QJsonObject widths = wb[QStringLiteral("widths")].toObject();
        // a stored width is pixels / 7 (digit width of the default font), in 1/256 steps
        QVERIFY(std::abs(widths[QStringLiteral("A")].toDouble() * 7 - 120) < 0.05);
        QVERIFY(std::abs(widths[QStringLiteral("D")].toDouble() * 7 - 37) < 0.05);
        QVERIFY(std::abs(widths[QStringLiteral("B")].toDouble() * 7 - 64) < 0.05); // the grid's default width
        QVERIFY(wb[QStringLiteral("grid")].toBool());
        QCOMPARE(wb[QStringLiteral("height1")].toDouble(), f.grid.headerHeight() * 0.75);
    }

    void writesRowsAsShown() {
        Fixture f;
        f.grid.setFilterText(QStringLiteral("articol"), QStringLiteral("%e%"));
        f.grid.view()->horizontalHeader()->moveSection(2, 0); // cant first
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
        f.grid.setGroupColumns({QStringLiteral("tip_doc"), QStringLiteral("discountabil")});
        f.grid.setFilterText(QStringLiteral("tip_doc"), QStringLiteral("BC"));
        const QString file = f.path(QStringLiteral("grouped.xlsx"));
        grid::writeWorkbook(f.grid, file);
        const QJsonObject wb = readWorkbook(file);
        QCOMPARE(columnValues(wb, 0),
                 QStringLiteral("articol|tipDoc : BC|discountabil : False|00123|discountabil : True|Piersici_50%"));
        QCOMPARE(wb[QStringLiteral("levels")].toVariant().toList(), (QVariantList{0, 0, 1, 2, 1, 2}));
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
        QCOMPARE(columnValues(wb, 0), QStringLiteral("v|NaN|Infinity"));
        QCOMPARE(cell(wb, 1, 1)[QStringLiteral("v")].toString(), QStringLiteral("01.01.1800"));
        QCOMPARE(cell(wb, 1, 2)[QStringLiteral("v")].toString().size(), 32767);
    }

    void writesHeaderOnlyForAnEmptyOrClosedGrid() {
        Fixture f;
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
        QTest::newRow("control characters become spaces") << QStringLiteral("/t/a\x03") + QChar(0) + "b.xlsx" << "a  b";
        QTest::newRow("cut to 31 characters") << "/t/abcdefghijklmnopqrstuvwxyz0123456789.xlsx"
                                              << "abcdefghijklmnopqrstuvwxyz01234";
        QTest::newRow("apostrophes at the ends removed") << "/t/''Raport'''.xlsx" << "Raport";
        QTest::newRow("apostrophes inside kept") << "/t/d'or.xlsx" << "d'or";
        QTest::newRow("only the last extension goes") << "/t/raport.v2.xlsx" << "raport.v2";
#ifdef Q_OS_WIN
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
        QCOMPARE(readWorkbook(file)[QStringLiteral("sheets")].toArray().first().toString(), QStringLiteral("Sheet1"));
    }

    void extensionRule_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::newRow("added when missing") << "/t/raport" << "/t/raport.xlsx";
        QTest::newRow("kept") << "/t/raport.xlsx" << "/t/raport.xlsx";
        QTest::newRow("kept in any case") << "/t/RAPORT.XLSX" << "/t/RAPORT.XLSX";
        QTest::newRow("replaced") << "/t/raport.txt" << "/t/raport.xlsx";
        QTest::newRow("only the last one replaced") << "/t/raport.2025.csv" << "/t/raport.2025.xlsx";
        QTest::newRow("dot in a folder only") << "/t/a.b/raport" << "/t/a.b/raport.xlsx";
        QTest::newRow("trailing dot") << "/t/raport." << "/t/raport.xlsx";
    }
    void extensionRule() {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        QCOMPARE(grid::forcedXlsxName(chosen), QDir::toNativeSeparators(written));
    }

    void excelDateFormats_data() {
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
        QCOMPARE(grid::excelNumberFormat(pattern), excel);
    }

    void exportAsksForANameAndSetsTheLabel() {
        Fixture f;
        QLabel label(QStringLiteral("previous"));
        QString filter, proposal;
        const QString chosen = f.path(QStringLiteral("Raport"));
        grid::setSaveDialogHook([&](const QString &fl, const QString &pr) {
            filter = fl;
            proposal = pr;
            return chosen;
        });
        grid::exportGrid(f.grid, label, QStringLiteral("RepartizareDiscount.xlsx"));
        QCOMPARE(filter, QStringLiteral("*.xlsx"));
        QVERIFY2(proposal.endsWith(QDir::separator() + QStringLiteral("RepartizareDiscount.xlsx"))
                     || proposal == QStringLiteral("RepartizareDiscount.xlsx"),
                 qPrintable(proposal));
        QCOMPARE(label.text(), chosen); // the name as chosen
        QVERIFY(QFile::exists(chosen + QStringLiteral(".xlsx")));
        QVERIFY(!QFile::exists(chosen));
        QCOMPARE(readWorkbook(chosen + QStringLiteral(".xlsx"))[QStringLiteral("sheets")].toArray().first().toString(),
                 QStringLiteral("Raport"));

        // a second export to the same name replaces the file without a question
        f.grid.setFilterText(QStringLiteral("tip_doc"), QStringLiteral("BC"));
        grid::exportGrid(f.grid, label, QStringLiteral("RepartizareDiscount.xlsx"));
        QCOMPARE(readWorkbook(chosen + QStringLiteral(".xlsx"))[QStringLiteral("rows")].toArray().size(), 3);

        // Cancel changes nothing
        grid::setSaveDialogHook([](const QString &, const QString &) { return QString(); });
        label.setText(QStringLiteral("kept"));
        grid::exportGrid(f.grid, label, QStringLiteral("RepartizareDiscount.xlsx"));
        QCOMPARE(label.text(), QStringLiteral("kept"));
        QVERIFY(f.grid.isEnabled());
    }

    void refusesAFileItCannotCreate_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("reason");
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
        grid::ExclusiveFile holder;
        if (cause == QLatin1String("folder")) {
            QVERIFY(QDir(f.dir.path()).mkdir(QStringLiteral("Raport.xlsx")));
        } else if (cause == QLatin1String("missing")) {
            chosen = f.path(QStringLiteral("nu/exista/Raport.xlsx"));
        } else if (cause == QLatin1String("held")) {
            // a second exclusive hold on the file stands in for the other program
            QFile other(chosen);
            QVERIFY(other.open(QIODevice::WriteOnly));
            other.write("keep me");
            other.close();
            QVERIFY(holder.hold(chosen));
        } else if (cause == QLatin1String("readonly")) {
#ifdef Q_OS_UNIX
            if (::geteuid() == 0)
                QSKIP("root writes into read-only folders");
#endif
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
        QFile::setPermissions(f.dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(message, QStringLiteral("Cannot create file \"%1\". %2").arg(QDir::toNativeSeparators(chosen), reason));
        QCOMPARE(label.text(), QStringLiteral("previous"));
        QVERIFY(f.grid.isEnabled());
        if (cause == QLatin1String("held")) {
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
        QTest::addColumn<double>("amount"); // of the sheet's XML size
        QTest::addColumn<QString>("reason");
        QTest::newRow("more rows than a sheet holds") << "rows" << 0.0
                                                      << "The grid shows 1048576 rows; a worksheet holds at most 1048575 below its header";
        QTest::newRow("folder full while the rows are written") << "disk" << 0.3 << "No space left on device";
        // libxlsxwriter copies the rows into the sheet's XML when closing and does not notice
        // when that copy is cut short; only reading the workbook back shows it.
        QTest::newRow("folder full when the sheet is assembled") << "disk" << 1.4 << "The written workbook is incomplete";
        QTest::newRow("folder full when the workbook is zipped") << "disk" << 0.9 << "No space left on device";
        QTest::newRow("file size limit below the rows") << "limit" << 0.3 << "File too large";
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
        if (fault != QLatin1String("rows")) {
            grid::writeWorkbook(g, roomy);
            sheetBytes = sheetXmlSize(roomy);
            QVERIFY(sheetBytes > 1000000);
        }

        const QString folder = dir.filePath(QStringLiteral("disk"));
        QDir().mkpath(folder);
        std::unique_ptr<SmallDisk> disk;
        if (fault == QLatin1String("disk")) {
            disk = std::make_unique<SmallDisk>(folder, qint64(sheetBytes * amount) + 64 * 1024);
            if (!disk->mounted)
                QSKIP("mounting a small tmpfs needs root (CAP_SYS_ADMIN); the full-disk cases are skipped");
        }
        const QString target = QDir::toNativeSeparators(folder + QStringLiteral("/Raport.xlsx"));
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
            QVERIFY(QFile::copy(target, other));
            if (::mount(QFile::encodeName(other).constData(), QFile::encodeName(target).constData(), nullptr, MS_BIND,
                        nullptr) != 0)
                QSKIP("bind-mounting a file needs root (CAP_SYS_ADMIN); the refused replace is skipped");
            busy = std::make_unique<SmallDisk>(target, 0); // unmounts the bind at the end
            busy->mounted = true;
        }

        QString message;
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (fault == QLatin1String("limit"))
                limit = std::make_unique<FileSizeLimit>(rlim_t(sheetBytes * amount));
            try {
                grid::writeWorkbook(g, target);
            } catch (const db::AppError &e) {
                message = e.message();
            }
        }
        const QString prefix = fault == QLatin1String("rows") ? QString()
                                                              : QStringLiteral("Cannot write file \"%1\". ").arg(target);
        QCOMPARE(message, prefix + reason);
        QCOMPARE(fileBytes(target), previous);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("Raport.xlsx")});
        QVERIFY(g.isEnabled());
        busy.reset();
        // With the fault gone the same export goes through and replaces the workbook.
        if (fault != QLatin1String("rows") && fault != QLatin1String("disk")) {
            grid::writeWorkbook(g, target);
            QCOMPARE(sheetXmlSize(target), sheetBytes);
        }
#endif
    }

    // The read-back that stands between a written workbook and the target: any cut or damage
    // is reported, never taken for a whole file (and never crashes the reader).
    void readBackFindsACutOrDamagedWorkbook_data() {
        QTest::addColumn<QString>("damage");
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
        const qsizetype at = std::min<qsizetype>(qsizetype(bytes.size() * where), bytes.size() - 1);
        if (damage == QLatin1String("cut"))
            bytes.truncate(where >= 1.0 ? bytes.size() - 1 : at);
        else if (damage == QLatin1String("flip"))
            bytes[at] = char(bytes[at] ^ 0x5A);
        else if (damage == QLatin1String("append"))
            bytes += "trailing";
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
        out.close();
        QCOMPARE(grid::workbookProblem(file, 0),
                 damage == QLatin1String("none") ? QString() : QStringLiteral("The written workbook is incomplete"));
    }

    // The read-back reads the sheet in pieces of 1 MiB; a number split between two pieces is
    // checked whole. A workbook of a few megabytes is re-zipped without compression (so the
    // pieces start at known places) with the sheet's text moved by white space until the
    // split falls where each row says, and with or without a decimal comma put in there.
    void readBackChecksNumbersAcrossPieces_data() {
        QTest::addColumn<QString>("split"); // what the piece boundary cuts
        QTest::addColumn<bool>("comma");
        QTest::addColumn<QString>("problem"); // "@value": the cell value the script moved
        const QString cannotRead = QStringLiteral("The written workbook holds a number spreadsheet programs cannot read (%1 "
                                                  "in xl/worksheets/sheet1.xml)");
        QTest::newRow("a cell value, whole") << "value" << false << QString();
        QTest::newRow("a cell value with a comma") << "value" << true << cannotRead.arg(QStringLiteral("@value"));
        QTest::newRow("a row height, whole") << "height" << false << QString();
        QTest::newRow("a row height with a comma") << "height" << true << cannotRead.arg(QStringLiteral("ht=\"14,25\""));
        QTest::newRow("a tag's name, height with a comma") << "name" << true << cannotRead.arg(QStringLiteral("ht=\"14,25\""));
        QTest::newRow("a comma before the split") << "after" << true << cannotRead.arg(QStringLiteral("@value"));
    }
    void readBackChecksNumbersAcrossPieces() {
        QFETCH(QString, split);
        QFETCH(bool, comma);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        db::Dataset ds{QStringLiteral("dsMany")};
        ds.openWith(manyRows(30000));
        DataGrid g;
        g.setDataset(&ds);
        g.setColumns(manyColumns());
        const QString file = dir.filePath(QStringLiteral("bucati.xlsx"));
        grid::writeWorkbook(g, file);
        QProcess p;
        p.start(readerPython(), {QStringLiteral("-c"), QString::fromLatin1(splitScript), file, split,
                                 comma ? QStringLiteral("1") : QStringLiteral("0")});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        problem.replace(QLatin1String("@value"), QString::fromLatin1(p.readAllStandardOutput())); // the value moved
        QCOMPARE(grid::workbookProblem(file, 0), problem);
    }

    void createsANewWorkbookWithTheUsualPermissions() {
        Fixture f;
        const QString file = f.path(QStringLiteral("nou.xlsx"));
        grid::writeWorkbook(f.grid, file);
        QFile plain(f.path(QStringLiteral("plain.txt")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QCOMPARE(QFileInfo(file).permissions(), QFileInfo(plain.fileName()).permissions());
        QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{QStringLiteral("nou.xlsx"), QStringLiteral("plain.txt")}));
        QCOMPARE(cell(readWorkbook(file), 1, 0)[QStringLiteral("v")].toString(), QStringLiteral("Mere"));
    }

    // LibreOffice reads the workbook and saves it again: the import must not fail or ask for a
    // repair, and the re-saved sheet must keep the values and the outline levels of the grouped rows.
    void opensWithoutRepairInLibreOffice() {
        Fixture f;
        f.grid.setGroupColumns({QStringLiteral("tip_doc")});
        const QString file = f.path(QStringLiteral("lo.xlsx"));
        grid::writeWorkbook(f.grid, file);
        const QJsonObject written = readWorkbook(file);
        QString log;
        bool skip = false;
        const QString resavedPath = resavedByLibreOffice(file, f.dir.path(), log, skip);
        if (skip)
            QSKIP("LibreOffice is not installed: the conversion check is skipped");
        QVERIFY2(!resavedPath.isEmpty(), qPrintable(log));

        const QJsonObject resaved = readWorkbook(resavedPath);
        QVERIFY(!resaved.isEmpty());
        QCOMPARE(columnValues(resaved, 0), columnValues(written, 0));
        QCOMPARE(cell(resaved, 0, 1)[QStringLiteral("v")].toString(), QStringLiteral("tipDoc"));
        const QVariantList levels = written[QStringLiteral("levels")].toVariant().toList();
        QVERIFY(levels.contains(1));
        QCOMPARE(resaved[QStringLiteral("levels")].toVariant().toList(), levels);
    }

    // The numbers of a workbook are written by the C library: whatever the desktop's language,
    // the program's application object leaves it with the "C" numeric locale (the rest of the
    // user's locale stays). Under a Romanian desktop this is what keeps "-69.5" from becoming "-69,5".
    void runsWithTheCLibrarysNumericLocaleFixed() {
        QCOMPARE(QByteArray(std::localeconv()->decimal_point), QByteArray("."));
        QCOMPARE(QByteArray(std::setlocale(LC_NUMERIC, nullptr)), QByteArray("C"));
        QByteArray desktop = qgetenv("LC_ALL");
        if (desktop.isEmpty())
            desktop = qgetenv("LC_TIME");
        if (desktop.isEmpty())
            desktop = qgetenv("LANG");
        if (!desktop.isEmpty() && std::setlocale(LC_TIME, nullptr) != QByteArray("C"))
            QCOMPARE(QByteArray(std::setlocale(LC_TIME, nullptr)), desktop);
    }

    // Each value read back exactly by two readers that know nothing of this program: openpyxl
    // directly, and LibreOffice (which cut "-69,5" to -69 before) through a re-saved copy. The
    // suite runs this once more under a Romanian locale (the "locale" label of scripts/test).
    void readsBackExactValuesInOpenpyxlAndLibreOffice() {
        Fixture f;
        f.ds.openWith(exactRows());
        f.grid.setColumns({{QStringLiteral("suma"), QString(), 90, true, true}, {QStringLiteral("moment"), QString(), 120, true, true}});
        const QString file = f.path(QStringLiteral("exact.xlsx"));
        grid::writeWorkbook(f.grid, file);
        const QJsonObject written = readWorkbook(file);
        QVERIFY(!written.isEmpty());
        QVERIFY2(exactValueMismatches(written).isEmpty(), qPrintable(exactValueMismatches(written)));
        QCOMPARE(cell(written, 1, 1)[QStringLiteral("t")].toString(), QStringLiteral("datetime"));

        QString log;
        bool skip = false;
        const QString resaved = resavedByLibreOffice(file, f.dir.path(), log, skip);
        if (skip)
            QSKIP("LibreOffice is not installed: its read-back is skipped");
        QVERIFY2(!resaved.isEmpty(), qPrintable(log));
        const QJsonObject again = readWorkbook(resaved);
        QVERIFY(!again.isEmpty());
        QVERIFY2(exactValueMismatches(again).isEmpty(), qPrintable(exactValueMismatches(again)));
    }

    // Should the C library's numeric locale have a decimal comma when a workbook is written (a
    // library that set it, a start-up that did not), the writer puts "12,5" into the sheet. The
    // read-back finds it and the export fails with a message; the user's previous file stays.
    void refusesAWorkbookWithDecimalCommas() {
        Fixture f;
        const QString file = f.path(QStringLiteral("Raport.xlsx"));
        grid::writeWorkbook(f.grid, file);
        const QByteArray previous = fileBytes(file);
        QString message;
        {
            NumericLocaleOverride romanian("ro_RO.UTF-8");
            if (!romanian.active)
                QSKIP("the ro_RO.UTF-8 locale is not installed (scripts/install-deps makes it)");
            try {
                grid::writeWorkbook(f.grid, file);
            } catch (const db::AppError &e) {
                message = e.message();
            }
        }
        const QString prefix = QStringLiteral("Cannot write file \"%1\". The written workbook holds a number spreadsheet "
                                              "programs cannot read (").arg(file);
        QVERIFY2(message.startsWith(prefix) && message.contains(QLatin1Char(',')), qPrintable(message));
        QCOMPARE(fileBytes(file), previous);
        QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Raport.xlsx")});
        grid::writeWorkbook(f.grid, file); // the locale back, the same export goes through
        QCOMPARE(columnValues(readWorkbook(file), 2), QStringLiteral("cant|12.5|3|120|0.3|~|12.5|-7|1000000"));
    }

    void numberTextsOfTheXmlForm_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("integer") << QByteArray("120") << true;
        QTest::newRow("negative fraction") << QByteArray("-69.5") << true;
        QTest::newRow("decimal comma") << QByteArray("-69,5") << false;
        QTest::newRow("width with a comma") << QByteArray("9,140625") << false;
        QTest::newRow("group separators") << QByteArray("1.234.567") << false;
        QTest::newRow("exponent") << QByteArray("1.5E-07") << true;
        QTest::newRow("exponent with plus") << QByteArray("1E+20") << true;
        QTest::newRow("point without leading digit") << QByteArray(".5") << true;
        QTest::newRow("point without trailing digit") << QByteArray("5.") << true;
        QTest::newRow("plus sign") << QByteArray("+3") << true;
        QTest::newRow("surrounding white space") << QByteArray(" 14.25\n") << true;
        QTest::newRow("infinity") << QByteArray("-INF") << true;
        QTest::newRow("not a number") << QByteArray("NaN") << true;
        QTest::newRow("C library's infinity") << QByteArray("inf") << false;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("sign alone") << QByteArray("-") << false;
        QTest::newRow("point alone") << QByteArray(".") << false;
        QTest::newRow("exponent without digits") << QByteArray("1E") << false;
        QTest::newRow("two signs") << QByteArray("--1") << false;
        QTest::newRow("space inside") << QByteArray("1 000") << false;
    }
    void numberTextsOfTheXmlForm() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QCOMPARE(grid::isXmlSchemaDouble(text), valid);
    }
};

QTEST_MAIN(TestGridExport)
#include "tst_gridexport.moc"
