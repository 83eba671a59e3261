// Exported workbooks, read back with an independent reader (python3-openpyxl).
#include "../grid/GridTestData.h"
#include "../support/DiskFaults.h"
#include "WorkbookReader.h"

#include "db/Activity.h"
#include "db/AppError.h"
#include "db/NumericLocale.h"
#include "grid/GridStyleSheet.h"
#include "grid/GridTotals.h"
#include "ui/OperationUi.h"
#include "workbook/GridExport.h"
#include "workbook/GridPlatform.h"
#include "workbook/WorkbookCheck.h"

#include <QDesktopServices>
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
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <iterator>
#include <limits>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/xattr.h>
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



// Every entry of a folder, hidden ones included.
QStringList folderEntries(const QString &folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

void putBytes(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The export's error message, "" when it went through: a fault shows as a failed comparison
// rather than an exception that ends the whole run.
[[maybe_unused]] QString exportError(DataGrid &grid, const QString &path) {
    try {
        workbook::writeWorkbook(grid, path);
    } catch (const db::AppError &e) {
        return e.message();
    }
    return {};
}

// The temporaries an export writes its workbook to, beside the target: the program's mark ends
// their names.
[[maybe_unused]] QStringList exportTemporaries(const QString &folder, const QString &fileName) {
    QStringList out;
    for (const QString &name : folderEntries(folder))
        if (name.startsWith(QLatin1Char('.') + fileName + QLatin1Char('.')) && name.contains(workbook::temporaryMark()))
            out << name;
    return out;
}

#ifdef Q_OS_UNIX
int g_lockErrno = 0;
int refusingLock(int, int) {
    errno = g_lockErrno;
    return -1;
}
#endif

// A previous workbook of 60,000 bytes, longer than the sample grid's, none of them alike.
[[maybe_unused]] QByteArray previousContents() {
    QByteArray bytes;
    for (int i = 0; bytes.size() < 60000; ++i)
        bytes += QByteArray::number(i * 7919) + ' ';
    return bytes;
}

// The steps of the in-place path a test fails (with EIO) or ends the program at.
QList<int> g_failingSteps;
int g_killedAt = -1;
int failingStep(workbook::InPlaceStep step) {
#ifdef Q_OS_UNIX
    if (int(step) == g_killedAt)
        ::kill(::getpid(), SIGKILL);
#endif
    return g_failingSteps.contains(int(step)) ? EIO : 0;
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

// Totals rows: each cell's cached value and formula as openpyxl reads them (dates as serial
// numbers, the form the grid's totals take for a workbook); "strip" saves a copy without the
// cached values, so that only a recalculation can give them.
const char *totalsScript = R"PY(
import json, sys, openpyxl
from openpyxl.utils.datetime import to_excel
if sys.argv[1] == 'strip':
    wb = openpyxl.load_workbook(sys.argv[2])
    wb.save(sys.argv[3])
    sys.exit(0)
def plain(v):
    return to_excel(v) if hasattr(v, 'isoformat') else v
values = openpyxl.load_workbook(sys.argv[2], data_only=True).worksheets[0]
formulas = openpyxl.load_workbook(sys.argv[2]).worksheets[0]
print(json.dumps({'values': [[plain(c) for c in r] for r in values.iter_rows(values_only=True)],
                  'formulas': [[c if isinstance(c, str) and c.startswith('=') else None for c in r]
                               for r in formulas.iter_rows(values_only=True)]}))
)PY";

QJsonObject readTotals(const QString &path) {
    QProcess p;
    p.start(readerPython(), {QStringLiteral("-c"), QString::fromLatin1(totalsScript), QStringLiteral("read"), path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning().noquote() << p.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

bool stripCachedValues(const QString &from, const QString &to) {
    QProcess p;
    p.start(readerPython(), {QStringLiteral("-c"), QString::fromLatin1(totalsScript), QStringLiteral("strip"), from, to});
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

// LibreOffice's profile told to recalculate every formula of a workbook it opens.
void recalculateOnLoad(const QString &workDir) {
    QDir(workDir).mkpath(QStringLiteral("profile/user"));
    putBytes(QDir(workDir).filePath(QStringLiteral("profile/user/registrymodifications.xcu")),
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\""
             " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
             "<item oor:path=\"/org.openoffice.Office.Calc/Formula/Load\"><prop oor:name=\"OOXMLRecalcMode\" oor:op=\"fuse\">"
             "<value>0</value></prop></item>\n"
             "</oor:items>\n");
}

// A totals cell the grid shows: where, what, and its formula's function number (0: no formula).
struct ExpectedTotal {
    int row, col;
    double number;
    QString text;
    int function;
    int first, last; // sheet rows (1-based) the formula covers
};

int subtotalFunction(cells::ColumnTotals::Kind kind, db::FieldType type) {
    using K = cells::ColumnTotals::Kind;
    switch (kind) {
    case K::Sum: return 109;
    case K::Average: return 101;
    case K::Count: return cells::ColumnTotals::isNumberType(type) ? 102 : 103;
    case K::Max: return 104;
    case K::Min: return 105;
    case K::None: break;
    }
    return 0;
}

QString columnLetter(int col) { return QString(QChar(u'A' + col)); }

bool sameNumber(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b)); }


// Two workbooks of the same grid compared part by part: the sheet's XML byte for byte, save
// that the numbers in <v> and in row heights compare as their 16 significant digits (the
// streamed sheet writes the shortest exact text, libxlsxwriter "%.16G", which rounds the rare
// double that needs 17); the package's parts the sheet refers to byte for byte. Prints "same"
// or the first difference.
const char *compareScript = R"PY(
import re, sys, zipfile
a, b = zipfile.ZipFile(sys.argv[1]), zipfile.ZipFile(sys.argv[2])
if a.namelist() != b.namelist():
    print('parts', a.namelist(), b.namelist()); sys.exit()
num = re.compile(rb'(<v>|ht=")([^<"]*)')
def norm(x):
    return num.sub(lambda m: m.group(1) + (b'%.16G' % float(m.group(2))), x)
for n in a.namelist():
    if n in ('docProps/core.xml', 'xl/styles.xml'):
        continue
    x, y = a.read(n), b.read(n)
    if n == 'xl/worksheets/sheet1.xml':
        x, y = norm(x), norm(y)
    if x != y:
        i = next((k for k in range(min(len(x), len(y))) if x[k] != y[k]), min(len(x), len(y)))
        print(n, 'differs at', i, x[max(0, i - 100):i + 60], 'streamed:', y[max(0, i - 100):i + 60]); sys.exit()
print('same')
)PY";

// A workbook as readWorkbook gives it, with every number cut to 16 significant digits: what
// libxlsxwriter's "%.16G" keeps of a double.
QJsonObject to16Digits(QJsonObject wb) {
    QJsonArray rows;
    for (const QJsonValue &r : wb[QStringLiteral("rows")].toArray()) {
        QJsonArray cells;
        for (const QJsonValue &c : r.toArray()) {
            QJsonObject o = c.toObject();
            if (o[QStringLiteral("v")].isDouble())
                o[QStringLiteral("v")] = QString::number(o[QStringLiteral("v")].toDouble(), 'g', 16);
            cells.append(o);
        }
        rows.append(cells);
    }
    wb[QStringLiteral("rows")] = rows;
    return wb;
}

QString workbookDifference(const QString &libxlsxwriter, const QString &streamed) {
    QProcess p;
    p.start(readerPython(), {QStringLiteral("-c"), QString::fromLatin1(compareScript), libxlsxwriter, streamed});
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return QString::fromLocal8Bit(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Texts a writer may spoil: XML's own characters, control characters, white space at either
// end, an empty text, non-Latin letters, text that looks like an escape.
db::RowSet awkwardTexts() {
    db::RowSet rs({db::FieldDef::text(QStringLiteral("text"), 200), db::FieldDef::real(QStringLiteral("n"))});
    const QStringList texts = {QStringLiteral("a & b < c > d \" e ' f"), QStringLiteral("tab\there"), QStringLiteral("\tleading"),
                               QStringLiteral("trailing "), QStringLiteral("line\nbreak\r\n"), QString(QChar(1)) + QStringLiteral("ctl") + QChar(0x1F),
                               QStringLiteral("\vvertical"), QString(), QStringLiteral("ăîșțâ ĂÎȘȚÂ € 😀"), QStringLiteral("_x0041_"),
                               QStringLiteral("nul") + QChar(0) + QStringLiteral("after"), QStringLiteral(" ")};
    for (qsizetype i = 0; i < texts.size(); ++i) {
        rs.appendValue(0, texts[i]);
        rs.appendValue(1, i * 0.1);
        rs.finishRow();
    }
    return rs;
}

} // namespace

// Receives what the program asks the desktop to open.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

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
        workbook::setSaveDialogHook({});
    }

    void writesValuesTypesAndLook() {
        Fixture f;
        const QString file = f.path(QStringLiteral("RepartizareDiscount.xlsx"));
        workbook::writeWorkbook(f.grid, file);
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

    // Ready to print: the header row frozen and repeated on every page (the print titles name the
    // sheet, quoted when its name needs it), landscape, one page wide, pages numbered in the
    // footer; the cells stay as they were.
    void writesPrintSettings_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("sheet");
        QTest::newRow("plain name") << QStringLiteral("Raport.xlsx") << QStringLiteral("Raport");
        QTest::newRow("name with spaces") << QStringLiteral("Raport lunar 2025.xlsx") << QStringLiteral("Raport lunar 2025");
        QTest::newRow("name with an apostrophe") << QStringLiteral("Sold d'inceput.xlsx") << QStringLiteral("Sold d'inceput");
    }
    void writesPrintSettings() {
        QFETCH(QString, fileName);
        QFETCH(QString, sheet);
        Fixture f;
        f.grid.setGroupColumns({QStringLiteral("tip_doc")});
        const QString file = f.path(fileName);
        workbook::writeWorkbook(f.grid, file);
        static const char *script = R"PY(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
ps = ws.page_setup
print(json.dumps({'sheet': ws.title, 'freeze': ws.freeze_panes, 'titles': ws.print_title_rows,
                  'orientation': ps.orientation, 'tall': ps.fitToHeight,
                  'wide': 1 if ps.fitToWidth is None else ps.fitToWidth,  # absent: the file format's default, 1
                  'fit': bool(ws.sheet_properties.pageSetUpPr.fitToPage),
                  'footer': ws.oddFooter.center.text, 'rows': ws.max_row}))
)PY";
        QProcess p;
        p.start(readerPython(), {QStringLiteral("-c"), QString::fromLatin1(script), file});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        const QJsonObject print = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        QCOMPARE(print[QStringLiteral("sheet")].toString(), sheet);
        QCOMPARE(print[QStringLiteral("freeze")].toString(), QStringLiteral("A2"));
        QCOMPARE(print[QStringLiteral("titles")].toString(), QStringLiteral("$1:$1"));
        QCOMPARE(print[QStringLiteral("orientation")].toString(), QStringLiteral("landscape"));
        QCOMPARE(print[QStringLiteral("wide")].toInt(), 1);
        QCOMPARE(print[QStringLiteral("tall")].toInt(), 0);
        QVERIFY(print[QStringLiteral("fit")].toBool());
        QCOMPARE(print[QStringLiteral("footer")].toString(), QStringLiteral("Pagina &P din &N"));
        const QJsonObject wb = readWorkbook(file); // the cells as before: a group row above its records
        QCOMPARE(print[QStringLiteral("rows")].toInt(), wb[QStringLiteral("rows")].toArray().size());
        QCOMPARE(cell(wb, 0, 0)[QStringLiteral("v")].toString(), QStringLiteral("articol"));
    }

    // The streamed sheet holds what libxlsxwriter's holds: the same XML row by row (numbers
    // compared as doubles), the same package around it, and the same cells as openpyxl reads
    // them (values, types, formats, fills, widths, outline levels); the read-back check passes.
    void streamedSheetHoldsWhatLibxlsxwriterWrites_data() {
        QTest::addColumn<QString>("grid");
        QTest::newRow("sample") << "sample";
        QTest::newRow("grouped, two levels") << "grouped";
        QTest::newRow("exact numbers and date-times") << "exact";
        QTest::newRow("awkward texts") << "texts";
        QTest::newRow("many rows, many chunks") << "many";
        QTest::newRow("header only") << "empty";
    }
    void streamedSheetHoldsWhatLibxlsxwriterWrites() {
        QFETCH(QString, grid);
        Fixture f;
        if (grid == QLatin1String("grouped")) {
            f.grid.setGroupColumns({QStringLiteral("tip_doc"), QStringLiteral("discountabil")});
        } else if (grid == QLatin1String("exact")) {
            f.ds.openWith(exactRows());
            f.grid.setColumns({{QStringLiteral("suma"), QString(), 90, true, true}, {QStringLiteral("moment"), QString(), 120, true, true}});
        } else if (grid == QLatin1String("texts")) {
            f.ds.openWith(awkwardTexts());
            f.grid.setColumns({{QStringLiteral("text"), QString(), 90, true, true}, {QStringLiteral("n"), QString(), 60, true, true}});
        } else if (grid == QLatin1String("many")) {
            f.ds.openWith(manyRows(30000));
            f.grid.setColumns(manyColumns());
        } else if (grid == QLatin1String("empty")) {
            f.ds.openWith(db::RowSet(sampleRows().fields()));
        }
        // the same name in two folders: the sheet is named after the file
        QVERIFY(QDir(f.dir.path()).mkpath(QStringLiteral("a")) && QDir(f.dir.path()).mkpath(QStringLiteral("b")));
        const QString before = f.path(QStringLiteral("a/Raport.xlsx"));
        const QString after = f.path(QStringLiteral("b/Raport.xlsx"));
        const bool was = workbook::streamedSheet();
        auto restore = qScopeGuard([was] { workbook::setStreamedSheet(was); });
        workbook::setStreamedSheet(false);
        workbook::writeWorkbook(f.grid, before);
        workbook::setStreamedSheet(true);
        workbook::writeWorkbook(f.grid, after);
        QCOMPARE(workbookDifference(before, after), QStringLiteral("same"));
        QCOMPARE(workbook::workbookProblem(after, 0), QString());
        const QJsonObject a = readWorkbook(before), b = readWorkbook(after);
        QVERIFY(!a.isEmpty());
        QCOMPARE(to16Digits(b), to16Digits(a));
        // where libxlsxwriter rounds, the streamed sheet holds the double itself
        if (grid == QLatin1String("sample"))
            QVERIFY(cell(b, 4, 2)[QStringLiteral("v")].toDouble() == 0.1 + 0.2);
        if (grid == QLatin1String("exact"))
            QVERIFY2(exactValueMismatches(b).isEmpty(), qPrintable(exactValueMismatches(b)));
    }

    void writesRowsAsShown() {
        Fixture f;
        f.grid.setFilterText(QStringLiteral("articol"), QStringLiteral("%e%"));
        f.grid.view()->horizontalHeader()->moveSection(2, 0); // cant first
        f.grid.view()->horizontalHeader()->setSectionHidden(6, true);
        const QString file = f.path(QStringLiteral("filtered.xlsx"));
        workbook::writeWorkbook(f.grid, file);
        const QJsonObject wb = readWorkbook(file);
        // 0.1 + 0.2 is the double it is, not its 16-digit rounding 0.3
        QCOMPARE(columnValues(wb, 0), QStringLiteral("cant|12.5|3|120|0.30000000000000004|12.5|1000000"));
        QCOMPARE(columnValues(wb, 1), QStringLiteral("articol|Mere|Pere|MERE verzi|Prune|Piersici_50%|Caise"));
        QCOMPARE(wb[QStringLiteral("rows")].toArray()[0].toArray().size(), 6);
    }

    void writesGroupsExpandedAboveTheirRecords() {
        Fixture f;
        f.grid.setGroupColumns({QStringLiteral("tip_doc"), QStringLiteral("discountabil")});
        f.grid.setFilterText(QStringLiteral("tip_doc"), QStringLiteral("BC"));
        const QString file = f.path(QStringLiteral("grouped.xlsx"));
        workbook::writeWorkbook(f.grid, file);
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
        workbook::writeWorkbook(f.grid, file);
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
        workbook::writeWorkbook(f.grid, file);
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
        QCOMPARE(workbook::sheetNameFor(path), sheet);
    }

    void sheetWithoutAUsableNameIsSheet1() {
        Fixture f;
        const QString file = f.path(QStringLiteral("'''.xlsx"));
        workbook::writeWorkbook(f.grid, file);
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
        QCOMPARE(workbook::forcedXlsxName(chosen), written);
    }

    void exportAsksForANameAndSetsTheLabel() {
        Fixture f;
        QLabel label(QStringLiteral("previous"));
        QString filter, proposal;
        const QString chosen = f.path(QStringLiteral("Raport"));
        workbook::setSaveDialogHook([&](const QString &fl, const QString &pr) {
            filter = fl;
            proposal = pr;
            return chosen;
        });
        workbook::exportGrid(f.grid, label, QStringLiteral("RepartizareDiscount.xlsx"));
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
        workbook::exportGrid(f.grid, label, QStringLiteral("RepartizareDiscount.xlsx"));
        QCOMPARE(readWorkbook(chosen + QStringLiteral(".xlsx"))[QStringLiteral("rows")].toArray().size(), 3);

        // Cancel changes nothing
        workbook::setSaveDialogHook([](const QString &, const QString &) { return QString(); });
        label.setText(QStringLiteral("kept"));
        workbook::exportGrid(f.grid, label, QStringLiteral("RepartizareDiscount.xlsx"));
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
        workbook::ExclusiveFile holder;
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
        workbook::setSaveDialogHook([&](const QString &, const QString &) { return chosen; });
        QString message;
        try {
            workbook::exportGrid(f.grid, label, QStringLiteral("Raport.xlsx"));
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
        QTest::addColumn<bool>("streamed"); // the amount is then of the workbook's size
        QTest::newRow("more rows than a sheet holds") << "rows" << 0.0
                                                      << "The grid shows 1048576 rows; a worksheet holds at most 1048575 below its header" << false;
        QTest::newRow("folder full while the rows are written") << "disk" << 0.3 << "No space left on device" << false;
        // libxlsxwriter copies the rows into the sheet's XML when closing and does not notice
        // when that copy is cut short; only reading the workbook back shows it.
        QTest::newRow("folder full when the sheet is assembled") << "disk" << 1.4 << "The written workbook is incomplete" << false;
        QTest::newRow("folder full when the workbook is zipped") << "disk" << 0.9 << "No space left on device" << false;
        QTest::newRow("file size limit below the rows") << "limit" << 0.3 << "File too large" << false;
        QTest::newRow("file size limit below the assembled sheet") << "limit" << 0.999 << "File too large" << false;
        QTest::newRow("replace refused") << "busy" << 0.0 << "Device or resource busy" << false;
        // Streamed, the rows reach the workbook compressed as they come: no full-size temporary
        // file is written on the way.
        QTest::newRow("streamed: folder full while the rows are written") << "disk" << 0.5 << "No space left on device" << true;
        QTest::newRow("streamed: file size limit below the rows") << "limit" << 0.5 << "File too large" << true;
        QTest::newRow("streamed: replace refused") << "busy" << 0.0 << "Device or resource busy" << true;
    }

    void keepsThePreviousWorkbookWhenWritingFails() {
#ifndef Q_OS_LINUX
        QSKIP("full disks and size limits are made with Linux file systems");
#else
        QFETCH(QString, fault);
        QFETCH(double, amount);
        QFETCH(QString, reason);
        QFETCH(bool, streamed);
        const bool was = workbook::streamedSheet();
        auto restore = qScopeGuard([was] { workbook::setStreamedSheet(was); });
        workbook::setStreamedSheet(streamed);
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
            workbook::writeWorkbook(g, roomy);
            sheetBytes = sheetXmlSize(roomy);
            QVERIFY(sheetBytes > 1000000);
        }
        const qint64 faultBase = streamed ? QFileInfo(roomy).size() : sheetBytes;

        const QString folder = dir.filePath(QStringLiteral("disk"));
        QDir().mkpath(folder);
        std::unique_ptr<SmallDisk> disk;
        if (fault == QLatin1String("disk")) {
            disk = std::make_unique<SmallDisk>(folder, qint64(faultBase * amount) + 64 * 1024);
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
                limit = std::make_unique<FileSizeLimit>(rlim_t(faultBase * amount));
            try {
                workbook::writeWorkbook(g, target);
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
            workbook::writeWorkbook(g, target);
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
        QTest::addColumn<bool>("streamed");
        QTest::newRow("while the rows are written") << "rows" << false;
        QTest::newRow("while the file is closed") << "closing" << false;
        QTest::newRow("while the rows are streamed") << "rows" << true;
    }
    void escStopsALargeExport() {
        QFETCH(QString, when);
        QFETCH(bool, streamed);
        const bool was = workbook::streamedSheet();
        auto restore = qScopeGuard([was] { workbook::setStreamedSheet(was); });
        workbook::setStreamedSheet(streamed);
        ui::installOperationUi();
        QTemporaryDir dir;
        db::Dataset ds{QStringLiteral("dsMany")};
        ds.openWith(manyRows(300000));
        grid::GridStyleSheet sheet = grid::devExpressStyleSheet();
        QWidget window;
        auto *g = new DataGrid(&window);
        g->setStyleSheetDef(&sheet);
        g->setDataset(&ds);
        g->setColumns(manyColumns());
        auto *other = new QPushButton(QStringLiteral("Cauta"), &window);
        other->move(0, 320);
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
        QElapsedTimer closingFor;
        QTimer esc;
        esc.setInterval(5);
        QObject::connect(&esc, &QTimer::timeout, [&] {
            if (!db::Activity::instance().isRunning())
                return;
            const bool closing = g->progressBar()->format() == QLatin1String("Writing the file");
            if (closing && !closingFor.isValid())
                closingFor.start();
            // Closing: past the last look between the rows, inside the wait for the zipping.
            if (when == QLatin1String("rows") ? (closing || g->progressBar()->value() < 1000)
                                              : (!closing || closingFor.elapsed() < 30))
                return;
            esc.stop();
            pressed = true;
            QTest::mouseClick(other, Qt::LeftButton); // refused, not run after the export
            QTest::keyClick(&window, Qt::Key_Escape);
        });
        esc.start();
        QString message = QStringLiteral("<no error>");
        bool silent = false;
        try {
            workbook::writeWorkbook(*g, target);
        } catch (const db::AppError &e) {
            message = e.message();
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
        QCoreApplication::processEvents();
        QCOMPARE(otherClicks, 0);

        workbook::writeWorkbook(*g, target);
        QVERIFY(fileBytes(target) != previous);
        QVERIFY(sheetXmlSize(target) > 1000000);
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
        // still inside the file, the inflated part still whole: only the size is wrong
        QTest::newRow("a part's compressed size one too large in the directory") << "size" << 0.0;
    }
    void readBackFindsACutOrDamagedWorkbook() {
        QFETCH(QString, damage);
        QFETCH(double, where);
        Fixture f;
        const QString file = f.path(QStringLiteral("whole.xlsx"));
        workbook::writeWorkbook(f.grid, file);
        QByteArray bytes = fileBytes(file);
        const qsizetype at = std::min<qsizetype>(qsizetype(bytes.size() * where), bytes.size() - 1);
        if (damage == QLatin1String("cut"))
            bytes.truncate(where >= 1.0 ? bytes.size() - 1 : at);
        else if (damage == QLatin1String("flip"))
            bytes[at] = char(bytes[at] ^ 0x5A);
        else if (damage == QLatin1String("append"))
            bytes += "trailing";
        else if (damage == QLatin1String("size")) {
            const qsizetype entry = bytes.lastIndexOf("xl/styles.xml") - 46; // its directory entry
            QVERIFY(entry > 0 && bytes.mid(entry, 4) == QByteArray("PK\x01\x02", 4));
            bytes[entry + 20] = char(bytes[entry + 20] + 1);
        }
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
        out.close();
        QCOMPARE(workbook::workbookProblem(file, 0),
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
        workbook::writeWorkbook(g, file);
        QProcess p;
        p.start(readerPython(), {QStringLiteral("-c"), QString::fromLatin1(splitScript), file, split,
                                 comma ? QStringLiteral("1") : QStringLiteral("0")});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        problem.replace(QLatin1String("@value"), QString::fromLatin1(p.readAllStandardOutput())); // the value moved
        QCOMPARE(workbook::workbookProblem(file, 0), problem);
    }

    void createsANewWorkbookWithTheUsualPermissions() {
        Fixture f;
        const QString file = f.path(QStringLiteral("nou.xlsx"));
        workbook::writeWorkbook(f.grid, file);
        QFile plain(f.path(QStringLiteral("plain.txt")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QCOMPARE(QFileInfo(file).permissions(), QFileInfo(plain.fileName()).permissions());
        QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{QStringLiteral("nou.xlsx"), QStringLiteral("plain.txt")}));
        QCOMPARE(cell(readWorkbook(file), 1, 0)[QStringLiteral("v")].toString(), QStringLiteral("Mere"));
    }

    // The label keeps the name as chosen; a click opens the file that was written, not an older
    // file of the typed name.
    void lastFileLinkOpensTheFileWritten() {
        Fixture f;
        const QString chosen = f.path(QStringLiteral("Raport"));
        putBytes(chosen, "an older file of the typed name");
        QLabel label;
        workbook::setSaveDialogHook([&](const QString &, const QString &) { return chosen; });
        workbook::exportGrid(f.grid, label, QStringLiteral("Raport.xlsx"));
        QCOMPARE(label.text(), chosen);
        OpenedUrls opened;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        workbook::openLastFile(label);
        label.clear();
        workbook::openLastFile(label); // nothing exported yet: nothing opens
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(QDir::fromNativeSeparators(chosen) + QStringLiteral(".xlsx"))});
    }

    // A target that is a symbolic link (a desktop link to a file on a share): the file it names
    // gets the new workbook and the link stays a link.
    void writesThroughASymbolicLink_data() {
        QTest::addColumn<QString>("linkText");
        QTest::addColumn<bool>("existing");
        QTest::newRow("absolute link to a workbook") << "ABS" << true;
        QTest::newRow("relative link to a workbook") << "share/Raport.xlsx" << true;
        QTest::newRow("link to a name not written yet") << "share/Raport.xlsx" << false;
    }
    void writesThroughASymbolicLink() {
#ifndef Q_OS_UNIX
        QSKIP("symbolic links are made with POSIX calls here");
#else
        QFETCH(QString, linkText);
        QFETCH(bool, existing);
        Fixture f;
        const QString share = f.dir.filePath(QStringLiteral("share"));
        QVERIFY(QDir().mkpath(share));
        const QString real = share + QStringLiteral("/Raport.xlsx");
        if (existing)
            putBytes(real, "previous");
        if (linkText == QLatin1String("ABS"))
            linkText = real;
        const QString link = f.dir.filePath(QStringLiteral("Raport.xlsx"));
        QVERIFY(::symlink(QFile::encodeName(linkText).constData(), QFile::encodeName(link).constData()) == 0);
        QCOMPARE(exportError(f.grid, link), QString());
        QVERIFY(QFileInfo(link).isSymbolicLink());
        QCOMPARE(QFile::symLinkTarget(link), real);
        QCOMPARE(cell(readWorkbook(real), 1, 0)[QStringLiteral("v")].toString(), QStringLiteral("Mere"));
        QCOMPARE(folderEntries(share), QStringList{QStringLiteral("Raport.xlsx")});
        QCOMPARE(folderEntries(f.dir.path()), (QStringList{QStringLiteral("Raport.xlsx"), QStringLiteral("share")}));
#endif
    }

    // Only a lock held by someone else refuses the target; a file system that cannot lock at all
    // is written without one.
    void goesOnWhereTheFileSystemCannotLock_data() {
        QTest::addColumn<int>("lockError");
        QTest::addColumn<QString>("refusal"); // "" when the export goes through
#ifdef Q_OS_UNIX
        QTest::newRow("NFS without a lock manager") << ENOLCK << "";
        QTest::newRow("a FUSE mount without locks") << EOPNOTSUPP << "";
        QTest::newRow("a file system refusing the call") << EINVAL << "";
        QTest::newRow("held by someone else") << EWOULDBLOCK << "Resource temporarily unavailable";
#endif
    }
    void goesOnWhereTheFileSystemCannotLock() {
#ifndef Q_OS_UNIX
        QSKIP("Windows holds files by sharing mode, not by locks");
#else
        QFETCH(int, lockError);
        QFETCH(QString, refusal);
        Fixture f;
        const QString target = f.path(QStringLiteral("Raport.xlsx"));
        putBytes(target, "previous");
        g_lockErrno = lockError;
        workbook::setFileLockCallForTests(refusingLock);
        const QString message = exportError(f.grid, target);
        workbook::setFileLockCallForTests(nullptr);
        if (refusal.isEmpty()) {
            QCOMPARE(message, QString());
            QCOMPARE(cell(readWorkbook(target), 1, 0)[QStringLiteral("v")].toString(), QStringLiteral("Mere"));
        } else {
            QCOMPARE(message, QStringLiteral("Cannot create file \"%1\". %2").arg(target, refusal));
            QCOMPARE(fileBytes(target), QByteArray("previous"));
        }
        QCOMPARE(folderEntries(f.dir.path()), QStringList{QStringLiteral("Raport.xlsx")});
#endif
    }

    // What earlier exports left beside the target: only this program's temporaries for this
    // target, of this user, that nobody is writing, are removed.
    void removesOnlyStaleTemporariesOfItsTarget_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("removed");
        const char *ours = ".Raport.xlsx.a1B2c3.qeltarno-new";
        QTest::newRow("left by a killed export") << ours << "plain" << true;
        QTest::newRow("a copy being made when an export was killed") << ".Raport.xlsx.0123456789ab.qeltarno-copying"
                                                                      << "plain" << true;
        QTest::newRow("being written by a running export") << ours << "held" << false;
        QTest::newRow("another target's") << ".Alt.xlsx.a1B2c3.qeltarno-new" << "plain" << false;
        QTest::newRow("one letter more") << ".Raport.xlsx.a1B2c3d.qeltarno-new" << "plain" << false;
        QTest::newRow("not letters or digits") << ".Raport.xlsx.a1-2c3.qeltarno-new" << "plain" << false;
        QTest::newRow("the user's own file without the dot") << "Raport.xlsx.a1B2c3.qeltarno-new" << "plain" << false;
        // Look-alikes without the program's mark: a user's backup, another program's partial
        // transfer named as file-copy tools name theirs.
        QTest::newRow("a user's backup") << ".Raport.xlsx.backup" << "plain" << false;
        QTest::newRow("another program's temporary") << ".Raport.xlsx.a1B2c3" << "plain" << false;
        QTest::newRow("another program's temporary, a day old") << ".Raport.xlsx.a1B2c3" << "old" << false;
        // A finished copy of a previous workbook is only ever put back, never cleaned away.
        QTest::newRow("a previous workbook's copy") << ".Raport.xlsx.0123456789ab.qeltarno-previous" << "plain" << false;
        QTest::newRow("a link with that name") << ours << "link" << false;
        QTest::newRow("another user's") << ours << "foreign" << false;
        QTest::newRow("no locks here, a day old") << ours << "unlockable old" << true;
        QTest::newRow("no locks here, just written") << ours << "unlockable" << false;
    }
    void removesOnlyStaleTemporariesOfItsTarget() {
#ifndef Q_OS_UNIX
        QSKIP("ownership and locks are checked with POSIX calls here");
#else
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(bool, removed);
        Fixture f;
        const QString leftover = f.dir.filePath(name);
        workbook::ExclusiveFile runningExport;
        if (kind == QLatin1String("link")) {
            putBytes(f.dir.filePath(QStringLiteral("kept.txt")), "the link's file");
            QVERIFY(QFile::link(f.dir.filePath(QStringLiteral("kept.txt")), leftover));
        } else {
            putBytes(leftover, "half a workbook");
        }
        if (kind == QLatin1String("held"))
            QVERIFY(runningExport.hold(leftover) && runningExport.locked());
        if (kind == QLatin1String("foreign")) {
            if (::geteuid() != 0)
                QSKIP("giving a file to another user needs root");
            QVERIFY(::chown(QFile::encodeName(leftover).constData(), 65534, 65534) == 0);
        }
        if (kind.startsWith(QLatin1String("unlockable")) || kind == QLatin1String("old")) {
            if (kind != QLatin1String("old")) {
                g_lockErrno = ENOLCK;
                workbook::setFileLockCallForTests(refusingLock);
            }
            if (kind.endsWith(QLatin1String("old"))) {
                QFile file(leftover);
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
            }
        }
        const QString message = exportError(f.grid, f.path(QStringLiteral("Raport.xlsx")));
        workbook::setFileLockCallForTests(nullptr);
        QCOMPARE(message, QString());
        QCOMPARE(QFileInfo(leftover).exists() || QFileInfo(leftover).isSymbolicLink(), !removed);
        QVERIFY(folderEntries(f.dir.path()).contains(QStringLiteral("Raport.xlsx")));
        QCOMPARE(exportTemporaries(f.dir.path(), QStringLiteral("Raport.xlsx")),
                 removed || !name.startsWith(QLatin1String(".Raport.xlsx.")) || !name.contains(workbook::temporaryMark())
                     ? QStringList()
                     : QStringList{name});
        if (!removed)
            QVERIFY(QFileInfo(leftover).isSymbolicLink() || fileBytes(leftover) == QByteArray("half a workbook"));
#endif
    }

    // An export killed while it writes (SIGKILL: no clean-up of its own runs) leaves its
    // temporary and nothing else; the next export into that folder removes it.
    void leavesNothingAfterAKilledExport_data() {
        QTest::addColumn<bool>("existing");
        QTest::newRow("a new name") << false;
        QTest::newRow("over a previous workbook") << true;
    }
    void leavesNothingAfterAKilledExport() {
#ifndef Q_OS_UNIX
        QSKIP("the export is killed with SIGKILL");
#else
        QFETCH(bool, existing);
        Fixture f;
        const QString target = f.path(QStringLiteral("Raport.xlsx"));
        const QByteArray previous = "the previous workbook";
        if (existing)
            putBytes(target, previous);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QEL_EXPORT_TO_BE_KILLED"), target);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(child.state() != QProcess::Running ||
                                     !exportTemporaries(f.dir.path(), QStringLiteral("Raport.xlsx")).isEmpty(),
                                 120000);
        QTest::qWait(300); // well into the rows
        QCOMPARE(child.state(), QProcess::Running);
        child.kill();
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QStringList left = exportTemporaries(f.dir.path(), QStringLiteral("Raport.xlsx"));
        QCOMPARE(left.size(), 1);
        const QStringList expected = existing ? QStringList{left.first(), QStringLiteral("Raport.xlsx")} : left;
        QCOMPARE(folderEntries(f.dir.path()), expected);
        if (existing)
            QCOMPARE(fileBytes(target), previous);

        QCOMPARE(exportError(f.grid, target), QString());
        QCOMPARE(folderEntries(f.dir.path()), QStringList{QStringLiteral("Raport.xlsx")});
        QCOMPARE(cell(readWorkbook(target), 1, 0)[QStringLiteral("v")].toString(), QStringLiteral("Mere"));
#endif
    }

    // A workbook replacing one in a shared folder keeps what lets others read and export over
    // it: owner, group, permission bits, ACL, extended attributes and other hard links.
    void keepsWhatTheReplacedFileCarried_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("permission bits") << "mode";
        QTest::newRow("an extended attribute") << "xattr";
        QTest::newRow("an ACL") << "acl";
        QTest::newRow("another user's file") << "owner";
        QTest::newRow("another hard link") << "hard link";
    }
    void keepsWhatTheReplacedFileCarried() {
#ifndef Q_OS_LINUX
        QSKIP("owners, ACLs and extended attributes are checked with Linux calls");
#else
        QFETCH(QString, what);
        Fixture f;
        const QString target = f.path(QStringLiteral("Raport.xlsx"));
        const QByteArray name = QFile::encodeName(target);
        putBytes(target, "previous");
        QVERIFY(::chmod(name.constData(), 0640) == 0);
        const char *attribute = nullptr;
        QByteArray value;
        if (what == QLatin1String("xattr")) {
            attribute = "user.qel.dosar";
            value = "Vanzari 2025";
        } else if (what == QLatin1String("acl")) {
            // owner rw, user 65534 rw, owning group r, mask rw, others nothing
            attribute = "system.posix_acl_access";
            auto entry = [&](quint16 tag, quint16 perm, quint32 id) {
                value.append(reinterpret_cast<const char *>(&tag), 2);
                value.append(reinterpret_cast<const char *>(&perm), 2);
                value.append(reinterpret_cast<const char *>(&id), 4);
            };
            const quint32 version = 2;
            value.append(reinterpret_cast<const char *>(&version), 4);
            entry(0x01, 6, 0xFFFFFFFF);
            entry(0x02, 6, 65534);
            entry(0x04, 4, 0xFFFFFFFF);
            entry(0x10, 6, 0xFFFFFFFF);
            entry(0x20, 0, 0xFFFFFFFF);
        } else if (what == QLatin1String("owner")) {
            if (::geteuid() != 0)
                QSKIP("giving a file to another user needs root");
            QVERIFY(::chown(name.constData(), 65534, 65534) == 0);
        } else if (what == QLatin1String("hard link")) {
            QVERIFY(::link(name.constData(), QFile::encodeName(f.path(QStringLiteral("Copie.xlsx"))).constData()) == 0);
        }
        if (attribute && ::setxattr(name.constData(), attribute, value.constData(), size_t(value.size()), 0) != 0)
            QSKIP("this file system keeps no such attribute");
        struct stat before {};
        QVERIFY(::stat(name.constData(), &before) == 0);

        QCOMPARE(exportError(f.grid, target), QString());
        QCOMPARE(cell(readWorkbook(target), 1, 0)[QStringLiteral("v")].toString(), QStringLiteral("Mere"));
        struct stat after {};
        QVERIFY(::stat(name.constData(), &after) == 0);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_nlink, before.st_nlink);
        if (attribute) {
            QByteArray kept(256, '\0');
            const ssize_t size = ::getxattr(name.constData(), attribute, kept.data(), size_t(kept.size()));
            QVERIFY(size >= 0);
            kept.truncate(size);
            QCOMPARE(kept, value);
        }
        if (what == QLatin1String("hard link")) {
            QCOMPARE(fileBytes(f.path(QStringLiteral("Copie.xlsx"))), fileBytes(target));
            QCOMPARE(folderEntries(f.dir.path()), (QStringList{QStringLiteral("Copie.xlsx"), QStringLiteral("Raport.xlsx")}));
        } else {
            QCOMPARE(folderEntries(f.dir.path()), QStringList{QStringLiteral("Raport.xlsx")});
        }
#endif
    }

    // A writable workbook in a folder the user may not write (common on shares): the workbook is
    // built and checked in the user's temporary folder (where a killed export's left-over goes
    // first), then written into the file itself. Needs
    // an unprivileged user (root writes anywhere): ctest runs it as one.
    void writesIntoAWritableFileInAReadOnlyFolder() {
#ifndef Q_OS_UNIX
        QSKIP("folder permissions are set with POSIX calls here");
#else
        if (::geteuid() == 0)
            QSKIP("root writes into read-only folders; tst_gridexport_unprivileged runs this as another user");
        Fixture f;
        QTemporaryDir scratch;
        const QByteArray savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(scratch.path()));
        putBytes(scratch.filePath(QStringLiteral(".Raport.xlsx.k1LLed.qeltarno-new")), "left by a killed export of the same kind");
        const QString share = f.dir.filePath(QStringLiteral("share"));
        QVERIFY(QDir().mkpath(share));
        const QString target = share + QStringLiteral("/Raport.xlsx");
        putBytes(target, "previous");
        struct stat before {};
        QVERIFY(::stat(QFile::encodeName(target).constData(), &before) == 0);
        QVERIFY(::chmod(QFile::encodeName(share).constData(), 0555) == 0);
        const QString message = exportError(f.grid, target);
        ::chmod(QFile::encodeName(share).constData(), 0755);
        qputenv("TMPDIR", savedTmp);
        QCOMPARE(message, QString());
        QCOMPARE(cell(readWorkbook(target), 1, 0)[QStringLiteral("v")].toString(), QStringLiteral("Mere"));
        struct stat after {};
        QVERIFY(::stat(QFile::encodeName(target).constData(), &after) == 0);
        QCOMPARE(after.st_ino, before.st_ino); // the same file, written in place
        QCOMPARE(folderEntries(share), QStringList{QStringLiteral("Raport.xlsx")});
        QCOMPARE(folderEntries(scratch.path()), QStringList());
#endif
    }

    // A colleague's workbook in a sticky shared folder, writable by everyone: no rename may
    // replace another user's file there, so the workbook is written into it and the file stays
    // the colleague's. tst_gridexport_unprivileged makes the folder (QEL_SHARED_FOLDER).
    void writesIntoAColleaguesFileInASharedFolder() {
#ifndef Q_OS_UNIX
        QSKIP("owners and sticky folders are POSIX matters");
#else
        const QString shared = qEnvironmentVariable("QEL_SHARED_FOLDER");
        if (shared.isEmpty() || ::geteuid() == 0)
            QSKIP("needs a colleague's file and an unprivileged user; tst_gridexport_unprivileged sets them up");
        Fixture f;
        const QString target = shared + QStringLiteral("/Raport.xlsx");
        struct stat before {};
        QVERIFY(::stat(QFile::encodeName(target).constData(), &before) == 0);
        QVERIFY(before.st_uid != ::geteuid());
        QCOMPARE(exportError(f.grid, target), QString());
        QCOMPARE(cell(readWorkbook(target), 1, 0)[QStringLiteral("v")].toString(), QStringLiteral("Mere"));
        struct stat after {};
        QVERIFY(::stat(QFile::encodeName(target).constData(), &after) == 0);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_ino, before.st_ino);
        QStringList expected{QStringLiteral("Raport.xlsx")};
        if (QFileInfo(shared + QStringLiteral("/Legatura.xlsx")).isSymbolicLink()) // refusesALinkAnotherUserPlanted's
            expected.prepend(QStringLiteral("Legatura.xlsx"));
        QCOMPARE(folderEntries(shared), expected);
#endif
    }

    // The in-place path (a target with another hard link cannot be renamed over) failing at each
    // of its steps: the previous workbook is in place byte for byte, or, where even writing it
    // back failed, whole in the copy the message names; the finished new workbook is kept and
    // named too. The next export puts back what is left and goes through.
    void inPlaceFailureAtEveryStepKeepsBothWorkbooks_data() {
        QTest::addColumn<QList<int>>("failing"); // workbook::InPlaceStep values
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("restored");
        const QString noCopy = QStringLiteral("No copy of the previous workbook could be kept, so it was left as it was (%1)")
                                   .arg(workbook::systemReason(EIO));
        const QString io = workbook::systemReason(EIO);
        using S = workbook::InPlaceStep;
        QTest::newRow("copying the previous workbook") << QList<int>{int(S::CopyPrevious)} << noCopy << true;
        QTest::newRow("syncing the copy") << QList<int>{int(S::SyncCopy)} << noCopy << true;
        QTest::newRow("growing the file") << QList<int>{int(S::Grow)} << io << true;
        QTest::newRow("half-way through the new contents") << QList<int>{int(S::WriteBody)} << io << true;
        QTest::newRow("syncing the new contents") << QList<int>{int(S::SyncTarget)} << io << true;
        QTest::newRow("reading the new contents back") << QList<int>{int(S::CheckTarget)} << io << true;
        QTest::newRow("half-way, and writing the previous one back fails too")
            << QList<int>{int(S::WriteBody), int(S::Restore)} << io << false;
    }
    void inPlaceFailureAtEveryStepKeepsBothWorkbooks() {
#ifndef Q_OS_UNIX
        QSKIP("the second hard link is made with POSIX calls here");
#else
        QFETCH(QList<int>, failing);
        QFETCH(QString, reason);
        QFETCH(bool, restored);
        Fixture f;
        const QString target = f.path(QStringLiteral("Raport.xlsx"));
        const QString copyLink = f.path(QStringLiteral("Copie.xlsx"));
        // Longer than the new workbook, so that a write cut half-way leaves a file that is neither.
        const QByteArray previous = previousContents();
        putBytes(target, previous);
        QVERIFY(::link(QFile::encodeName(target).constData(), QFile::encodeName(copyLink).constData()) == 0);
        QTemporaryDir profile; // where the program notes writes into files for its next start
        workbook::setInPlaceJournalFolder(profile.path());
        auto noJournal = qScopeGuard([] { workbook::setInPlaceJournalFolder(QString()); });
        g_failingSteps = failing;
        workbook::setInPlaceFaultCallForTests(failingStep);
        const QString message = exportError(f.grid, target);
        workbook::setInPlaceFaultCallForTests(nullptr);

        const QStringList kept = folderEntries(f.dir.path()).filter(QStringLiteral(".qeltarno-kept.xlsx"));
        QCOMPARE(kept.size(), 1);
        const QString keptPath = f.path(kept.first());
        QCOMPARE(cell(readWorkbook(keptPath), 1, 0)[QStringLiteral("v")].toString(), QStringLiteral("Mere"));
        const QString copy = workbook::ExclusiveFile::previousCopyPaths(target).first();
        const QString where = restored ? QStringLiteral("The previous workbook is \"%1\" as before").arg(target)
                                       : QStringLiteral("The previous workbook is \"%1\"").arg(copy);
        QCOMPARE(message, QStringLiteral("Cannot write file \"%1\". %2. %3; the new one is \"%4\"")
                              .arg(target, reason, where, keptPath));
        if (restored) {
            QCOMPARE(fileBytes(target), previous);
            QCOMPARE(folderEntries(f.dir.path()), (QStringList{kept.first(), QStringLiteral("Copie.xlsx"), QStringLiteral("Raport.xlsx")}));
            QCOMPARE(folderEntries(profile.path()), QStringList()); // nothing left for the next start
        } else {
            QVERIFY(fileBytes(target) != previous); // cut half-way
            QCOMPARE(fileBytes(copy), previous);
            // A start while another program holds the file reports it and where the copy is.
            workbook::ExclusiveFile otherProgram;
            QVERIFY(otherProgram.hold(target));
            const QStringList problems = workbook::openExportJournal(profile.path());
            QCOMPARE(problems.size(), 1);
            QVERIFY2(problems.first().contains(QStringLiteral("Its previous workbook is \"%1\"").arg(copy)), qPrintable(problems.first()));
            QCOMPARE(fileBytes(copy), previous);
        }
        QCOMPARE(fileBytes(copyLink), fileBytes(target)); // still one file under two names

        // The next export finds what is left, puts the previous workbook back, then replaces it.
        QCOMPARE(exportError(f.grid, target), QString());
        QCOMPARE(folderEntries(profile.path()), QStringList());
        QCOMPARE(cell(readWorkbook(target), 1, 0)[QStringLiteral("v")].toString(), QStringLiteral("Mere"));
        QCOMPARE(fileBytes(copyLink), fileBytes(target));
        QCOMPARE(folderEntries(f.dir.path()), (QStringList{kept.first(), QStringLiteral("Copie.xlsx"), QStringLiteral("Raport.xlsx")}));
#endif
    }

    // The same path with the program killed at each step (SIGKILL: nothing of its own runs):
    // the previous workbook is in place, or whole in its copy, from which the next start of an
    // export puts it back; a new workbook written whole stays.
    void inPlaceKillAtEveryStepLosesNoWorkbook_data() {
        QTest::addColumn<int>("killedAt");
        QTest::addColumn<int>("failedAt"); // -1: none
        QTest::addColumn<QString>("leftInPlace"); // "previous", "new", "neither"
        QTest::addColumn<QString>("afterRecovery");
        using S = workbook::InPlaceStep;
        QTest::newRow("copying the previous workbook") << int(S::CopyPrevious) << -1 << "previous" << "previous";
        QTest::newRow("syncing the copy") << int(S::SyncCopy) << -1 << "previous" << "previous";
        QTest::newRow("growing the file") << int(S::Grow) << -1 << "previous" << "previous";
        QTest::newRow("half-way through the new contents") << int(S::WriteBody) << -1 << "neither" << "previous";
        QTest::newRow("syncing the new contents") << int(S::SyncTarget) << -1 << "new" << "previous";
        QTest::newRow("reading the new contents back") << int(S::CheckTarget) << -1 << "new" << "previous";
        QTest::newRow("removing the copy") << int(S::RemoveCopy) << -1 << "new" << "new";
        QTest::newRow("writing the previous one back after a failure") << int(S::Restore) << int(S::WriteBody) << "neither"
                                                                       << "previous";
    }
    void inPlaceKillAtEveryStepLosesNoWorkbook() {
#ifndef Q_OS_UNIX
        QSKIP("the export is killed with SIGKILL");
#else
        QFETCH(int, killedAt);
        QFETCH(int, failedAt);
        QFETCH(QString, leftInPlace);
        QFETCH(QString, afterRecovery);
        Fixture f;
        const QString target = f.path(QStringLiteral("Raport.xlsx"));
        const QString copyLink = f.path(QStringLiteral("Copie.xlsx"));
        const QByteArray previous = previousContents();
        putBytes(target, previous);
        QVERIFY(::link(QFile::encodeName(target).constData(), QFile::encodeName(copyLink).constData()) == 0);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QEL_EXPORT_TO_BE_KILLED"), target);
        env.insert(QStringLiteral("QEL_EXPORT_KILLED_AT"), QString::number(killedAt));
        env.insert(QStringLiteral("QEL_EXPORT_FAILED_AT"), QString::number(failedAt));
        QTemporaryDir profile; // the user's profile folder, where the program keeps its notes
        const QString journal = profile.filePath(QStringLiteral("journal"));
        env.insert(QStringLiteral("QEL_EXPORT_JOURNAL"), journal);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        const QString copy = workbook::ExclusiveFile::previousCopyPaths(target).first();
        // A write into the file that began is noted for the next start.
        QCOMPARE(folderEntries(journal).size(), killedAt >= int(workbook::InPlaceStep::Grow) ? 1 : 0);
        if (leftInPlace == QLatin1String("previous")) {
            QCOMPARE(fileBytes(target), previous);
        } else {
            QVERIFY(fileBytes(target) != previous);
            if (leftInPlace == QLatin1String("new"))
                QCOMPARE(cell(readWorkbook(target), 1, 0)[QStringLiteral("v")].toString(), QStringLiteral("Mere"));
            if (afterRecovery == QLatin1String("previous"))
                QCOMPARE(fileBytes(copy), previous); // whole where the next export looks
        }

        // The next start of the program finds the write through its note and puts it right.
        QCOMPARE(workbook::openExportJournal(journal), QStringList());
        workbook::setInPlaceJournalFolder(QString());
        QCOMPARE(folderEntries(journal), QStringList());
        if (afterRecovery == QLatin1String("previous"))
            QCOMPARE(fileBytes(target), previous);
        else
            QCOMPARE(cell(readWorkbook(target), 1, 0)[QStringLiteral("v")].toString(), QStringLiteral("Mere"));
        QCOMPARE(fileBytes(copyLink), fileBytes(target));
        QCOMPARE(folderEntries(f.dir.path()).filter(QStringLiteral(".qeltarno-previous")), QStringList());
        QCOMPARE(folderEntries(f.dir.path()).filter(QStringLiteral(".qeltarno-replaced")), QStringList());

        // The next export removes the killed one's temporaries and goes through.
        QCOMPARE(exportError(f.grid, target), QString());
        QCOMPARE(folderEntries(f.dir.path()), (QStringList{QStringLiteral("Copie.xlsx"), QStringLiteral("Raport.xlsx")}));
        QCOMPARE(cell(readWorkbook(target), 1, 0)[QStringLiteral("v")].toString(), QStringLiteral("Mere"));
#endif
    }

    // A link another user put in a sticky folder that everyone may write is not followed (the
    // kernel's rule, applied whether its switch is on or not); the user's own link, the folder
    // owner's, or any link in a folder that is not sticky is. Run as root here, which may hand
    // links to another user; refusesALinkAnotherUserPlanted checks it with two real users.
    void followsLinksInSharedFoldersAsTheKernelDoes_data() {
        QTest::addColumn<QString>("linkOwner");   // "me", "other"
        QTest::addColumn<QString>("folderOwner"); // "me", "other"
        QTest::addColumn<bool>("sticky");
        QTest::addColumn<bool>("followed");
        QTest::newRow("another user's link in a shared sticky folder") << "other" << "me" << true << false;
        QTest::newRow("the user's own link there") << "me" << "me" << true << true;
        QTest::newRow("the folder owner's link") << "other" << "other" << true << true;
        QTest::newRow("another user's link in a folder that is not sticky") << "other" << "me" << false << true;
    }
    void followsLinksInSharedFoldersAsTheKernelDoes() {
#ifndef Q_OS_UNIX
        QSKIP("sticky folders and link owners are POSIX matters");
#else
        QFETCH(QString, linkOwner);
        QFETCH(QString, folderOwner);
        QFETCH(bool, sticky);
        QFETCH(bool, followed);
        if ((linkOwner == QLatin1String("other") || folderOwner == QLatin1String("other")) && ::geteuid() != 0)
            QSKIP("giving a link to another user needs root");
        Fixture f;
        const QString privateFile = f.dir.filePath(QStringLiteral("private/Raport.xlsx"));
        QVERIFY(QDir().mkpath(QFileInfo(privateFile).absolutePath()));
        putBytes(privateFile, "the victim's private file");
        const QString shared = f.dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), sticky ? 01777 : 0777) == 0);
        if (folderOwner == QLatin1String("other"))
            QVERIFY(::chown(QFile::encodeName(shared).constData(), 65534, 65534) == 0);
        const QString link = shared + QStringLiteral("/Raport.xlsx");
        QVERIFY(::symlink(QFile::encodeName(privateFile).constData(), QFile::encodeName(link).constData()) == 0);
        if (linkOwner == QLatin1String("other"))
            QVERIFY(::lchown(QFile::encodeName(link).constData(), 65534, 65534) == 0);
        const QString message = exportError(f.grid, link);
        if (followed) {
            QCOMPARE(message, QString());
            QCOMPARE(cell(readWorkbook(privateFile), 1, 0)[QStringLiteral("v")].toString(), QStringLiteral("Mere"));
        } else {
            QCOMPARE(message, QStringLiteral("Cannot create file \"%1\". \"%1\" is a link another user put in a folder that "
                                             "everyone may write; it is not followed")
                                  .arg(link));
            QCOMPARE(fileBytes(privateFile), QByteArray("the victim's private file"));
        }
        QVERIFY(QFileInfo(link).isSymbolicLink());
        QCOMPARE(folderEntries(shared), QStringList{QStringLiteral("Raport.xlsx")});
        QCOMPARE(folderEntries(QFileInfo(privateFile).absolutePath()), QStringList{QStringLiteral("Raport.xlsx")});
#endif
    }

    // Two real users under fs.protected_symlinks=1: another user (the colleague of
    // tst_gridexport_unprivileged) planted "Legatura.xlsx" in the shared sticky folder, pointing
    // at this user's private file. The export refuses it and the private file keeps every byte.
    void refusesALinkAnotherUserPlanted() {
#ifndef Q_OS_UNIX
        QSKIP("sticky folders and link owners are POSIX matters");
#else
        const QString shared = qEnvironmentVariable("QEL_SHARED_FOLDER");
        const QString privateFile = qEnvironmentVariable("QEL_PRIVATE_FILE");
        if (shared.isEmpty() || privateFile.isEmpty() || ::geteuid() == 0)
            QSKIP("needs a planted link and an unprivileged user; tst_gridexport_unprivileged sets them up");
        Fixture f;
        const QString link = shared + QStringLiteral("/Legatura.xlsx");
        QVERIFY(QFileInfo(link).isSymbolicLink());
        const QByteArray before = fileBytes(privateFile);
        const QString message = exportError(f.grid, link);
        QCOMPARE(message, QStringLiteral("Cannot create file \"%1\". \"%1\" is a link another user put in a folder that "
                                         "everyone may write; it is not followed")
                              .arg(link));
        QCOMPARE(fileBytes(privateFile), before);
        QVERIFY(QFileInfo(link).isSymbolicLink());
        QCOMPARE(folderEntries(QFileInfo(privateFile).absolutePath()), QStringList{QFileInfo(privateFile).fileName()});
        QVERIFY(folderEntries(shared).filter(workbook::temporaryMark()).isEmpty());
        if (qEnvironmentVariable("QEL_PROTECTED_SYMLINKS") != QLatin1String("1"))
            QSKIP("fs.protected_symlinks is off and could not be switched on here: the export's refusal was checked, "
                  "the kernel's own is not shown");
        // The kernel refuses the same link to this user, as the switch says.
        const int fd = ::open(QFile::encodeName(link).constData(), O_RDONLY | O_CLOEXEC);
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        QCOMPARE(fd, -1);
        QCOMPARE(error, EACCES);
#endif
    }

    // LibreOffice reads the workbook and saves it again: the import must not fail or ask for a
    // repair, and the re-saved sheet must keep the values and the outline levels of the grouped rows.
    void opensWithoutRepairInLibreOffice() {
        Fixture f;
        f.grid.setGroupColumns({QStringLiteral("tip_doc")});
        const QString file = f.path(QStringLiteral("lo.xlsx"));
        workbook::writeWorkbook(f.grid, file);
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

    // Totals go where the grid shows them: a footer row under the records and the group rows,
    // each a SUBTOTAL formula over the rows it sums whose cached value is the grid's total, and
    // LibreOffice, recalculating a copy stripped of those values, gets the same. The Min and Max
    // of text are written as the grid's text. Runs under ro_RO too (the "locale" label).
    void writesTotalsWhereTheGridShows_data() {
        QTest::addColumn<QStringList>("totals"); // field:Kind
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<QString>("filter");     // on articol
        QTest::addColumn<bool>("owed");          // exported before the totals came in
        const QStringList a{"articol:Count", "cant:Sum", "scv:Max", "data_doc:Min", "obs:Max"};
        const QStringList b{"articol:Min", "cant:Average", "scv:Count", "data_doc:Max", "discountabil:Count"};
        QTest::newRow("count of text, sum, max, min of dates, max of text") << a << QStringList() << QString() << false;
        QTest::newRow("the same by document type") << a << QStringList{"tip_doc"} << QString() << false;
        QTest::newRow("the same exported while owed") << a << QStringList{"tip_doc"} << QString() << true;
        QTest::newRow("every column totalled, grouped: the caption keeps the first column")
            << QStringList{"articol:Count", "tip_doc:Count", "cant:Sum", "scv:Average", "data_doc:Max", "discountabil:Count", "obs:Count"}
            << QStringList{"tip_doc"} << QString() << false;
        QTest::newRow("min of text, average, count of numbers, max of dates, count of booleans")
            << b << QStringList() << QString() << false;
        QTest::newRow("the same in two group levels, filtered")
            << b << QStringList{"tip_doc", "discountabil"} << QStringLiteral("%e%") << false;
    }
    void writesTotalsWhereTheGridShows() {
        QFETCH(QStringList, totals);
        QFETCH(QStringList, groups);
        QFETCH(QString, filter);
        QFETCH(bool, owed);
        Fixture f;
        auto *gridTotals = f.grid.findChild<grid::GridTotals *>();
        QVERIFY(gridTotals);
        if (!groups.isEmpty())
            f.grid.setGroupColumns(groups);
        if (!filter.isEmpty())
            f.grid.setFilterText(QStringLiteral("articol"), filter);
        for (const QString &t : totals)
            gridTotals->setKind(t.section(u':', 0, 0), cells::ColumnTotals::kindFromName(t.section(u':', 1)));
        if (owed)
            QVERIFY(gridTotals->isComputing());
        else
            QTRY_VERIFY(!gridTotals->isComputing());
        const QString file = f.path(QStringLiteral("totals.xlsx"));
        workbook::writeWorkbook(f.grid, file);
        QVERIFY(!gridTotals->isComputing());

        // What the grid shows, cell by cell, read through the same face the export reads.
        const grid::TotalsView view = f.grid.totalsView();
        const grid::ShownRowsView rows = f.grid.shownRowsView();
        const QList<int> columns = f.grid.shownColumnIndexes();
        const int shown = int(rows.rowCount());
        QList<ExpectedTotal> expected;
        QList<int> groupRows, groupNodes;
        // a group row's caption: the first column without a total
        int caption = 0;
        while (caption < columns.size() && gridTotals->kindAt(columns[caption]) != cells::ColumnTotals::Kind::None)
            ++caption;
        if (caption == columns.size()) // every column totalled: the caption keeps the first
            caption = 0;
        auto add = [&](int row, int group, int first, int last) {
            for (int c = 0; c < columns.size(); ++c) {
                const int mc = columns[c];
                const auto kind = gridTotals->kindAt(mc);
                if (kind == cells::ColumnTotals::Kind::None || (group >= 0 && c == caption))
                    continue;
                const double number = group < 0 ? view.number(mc) : view.groupNumber(group, mc);
                const QString text = group < 0 ? view.text(mc) : view.groupText(group, mc);
                int function = std::isfinite(number) ? subtotalFunction(kind, rows.columnType(mc)) : 0;
                if (group < 0 && c == caption && !groupRows.isEmpty() && function == 103)
                    function = 0; // COUNTA would count the group captions in that column
                expected.append(ExpectedTotal{row, c, number, text, function,
                                 first, last});
            }
        };
        // group rows: each over its own rows, up to the next group row of its level or above
        int sheetRow = 2;
        for (qsizetype i = 0; i < rows.runCount(); ++i) {
            const auto run = rows.run(i);
            if (run.group < 0) {
                sheetRow += int(run.end - run.begin);
                continue;
            }
            groupRows << sheetRow;
            groupNodes << run.group;
            ++sheetRow;
        }
        for (int g = 0; g < groupRows.size(); ++g) {
            int last = shown + 1;
            for (int h = g + 1; h < groupRows.size(); ++h)
                if (rows.groupLevel(groupNodes[h]) <= rows.groupLevel(groupNodes[g])) {
                    last = groupRows[h] - 1;
                    break;
                }
            add(groupRows[g], groupNodes[g], groupRows[g] + 1, last);
        }
        if (!groups.isEmpty())
            QVERIFY(!groupRows.isEmpty());
        add(shown + 2, -1, 2, shown + 1);
        QVERIFY(!expected.isEmpty());

        const QJsonObject written = readTotals(file);
        QVERIFY(!written.isEmpty());
        const QJsonArray values = written[QStringLiteral("values")].toArray();
        const QJsonArray formulas = written[QStringLiteral("formulas")].toArray();
        QCOMPARE(values.size(), shown + 2); // header, rows, footer
        for (const ExpectedTotal &e : expected) {
            const QJsonValue v = values[e.row - 1].toArray()[e.col];
            const QString where = QStringLiteral("%1%2").arg(columnLetter(e.col)).arg(e.row);
            if (e.function == 0) {
                QVERIFY2(formulas[e.row - 1].toArray()[e.col].isNull(), qPrintable(where));
                QCOMPARE(v.isNull() ? QString() : v.toVariant().toString(), e.text);
                continue;
            }
            QCOMPARE(formulas[e.row - 1].toArray()[e.col].toString(),
                     QStringLiteral("=SUBTOTAL(%1,%2%3:%2%4)").arg(e.function).arg(columnLetter(e.col)).arg(e.first).arg(e.last));
            QVERIFY2(v.isDouble(), qPrintable(where));
            QVERIFY2(v.toDouble() == e.number, qPrintable(QStringLiteral("%1: %2, the grid %3").arg(where).arg(v.toDouble()).arg(e.number)));
        }
        for (int r : groupRows)
            QCOMPARE(values[r - 1].toArray()[caption].toString().isEmpty(), false);
        // the footer drawn as the header, a date total in the cells' date form
        const QJsonObject cells = readWorkbook(file);
        for (int c = 0; c < columns.size(); ++c) {
            const QJsonObject foot = cell(cells, shown + 1, c), head = cell(cells, 0, c);
            for (const char *style : {"fill", "color", "font", "size", "bold"})
                QVERIFY2(foot[QLatin1String(style)] == head[QLatin1String(style)], style);
            if (rows.columnType(columns[c]) == db::FieldType::Date && gridTotals->kindAt(columns[c]) != cells::ColumnTotals::Kind::Count)
                QCOMPARE(foot[QStringLiteral("fmt")].toString(), QStringLiteral("dd.mm.yyyy"));
        }
        // header and records are the sheet of the same grid without totals, cell for cell
        for (const QString &t : totals)
            gridTotals->setKind(t.section(u':', 0, 0), cells::ColumnTotals::Kind::None);
        // by the writer a sheet with totals is written with (libxlsxwriter's own: its number text
        // is %.16G, where the streamed sheet writes the shortest exact form)
        const QString plainFile = f.path(QStringLiteral("plain.xlsx"));
        {
            const bool was = workbook::streamedSheet();
            auto restore = qScopeGuard([was] { workbook::setStreamedSheet(was); });
            workbook::setStreamedSheet(false);
            workbook::writeWorkbook(f.grid, plainFile);
        }
        const QJsonObject plain = readWorkbook(plainFile);
        const QJsonArray withTotals = cells[QStringLiteral("rows")].toArray();
        const QJsonArray without = plain[QStringLiteral("rows")].toArray();
        QCOMPARE(without.size(), shown + 1);
        for (int r = 0; r < without.size(); ++r)
            for (int c = 0; !groupRows.contains(r + 1) && c < without[r].toArray().size(); ++c)
                if (!std::any_of(expected.begin(), expected.end(), [&](const ExpectedTotal &e) { return e.row == r + 1 && e.col == c; }))
                    QVERIFY2(withTotals[r].toArray()[c] == without[r].toArray()[c],
                             qPrintable(QStringLiteral("%1%2").arg(columnLetter(c)).arg(r + 1)));

        // LibreOffice recalculates a copy without cached values
        const QString stripped = f.path(QStringLiteral("stripped.xlsx"));
        QVERIFY(stripCachedValues(file, stripped));
        const QJsonArray strippedValues = readTotals(stripped)[QStringLiteral("values")].toArray();
        for (const ExpectedTotal &e : expected)
            if (e.function != 0)
                QVERIFY(strippedValues[e.row - 1].toArray()[e.col].isNull());
        recalculateOnLoad(f.dir.path());
        QString log;
        bool skip = false;
        const QString recalculated = resavedByLibreOffice(stripped, f.dir.path(), log, skip);
        if (skip)
            QSKIP("LibreOffice is not installed: the recalculation check is skipped");
        QVERIFY2(!recalculated.isEmpty(), qPrintable(log));
        const QJsonArray again = readTotals(recalculated)[QStringLiteral("values")].toArray();
        for (const ExpectedTotal &e : expected) {
            if (e.function == 0)
                continue;
            const QJsonValue v = again[e.row - 1].toArray()[e.col];
            QVERIFY2(v.isDouble() && sameNumber(v.toDouble(), e.number),
                     qPrintable(QStringLiteral("%1%2: LibreOffice %3, the grid %4")
                                    .arg(columnLetter(e.col)).arg(e.row).arg(v.toVariant().toString()).arg(e.number)));
        }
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
        workbook::writeWorkbook(f.grid, file);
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
        workbook::writeWorkbook(f.grid, file);
        const QByteArray previous = fileBytes(file);
        QString message;
        {
            NumericLocaleOverride romanian("ro_RO.UTF-8");
            if (!romanian.active)
                QSKIP("the ro_RO.UTF-8 locale is not installed (scripts/install-deps makes it)");
            try {
                workbook::writeWorkbook(f.grid, file);
            } catch (const db::AppError &e) {
                message = e.message();
            }
        }
        const QString prefix = QStringLiteral("Cannot write file \"%1\". The written workbook holds a number spreadsheet "
                                              "programs cannot read (").arg(file);
        QVERIFY2(message.startsWith(prefix) && message.contains(QLatin1Char(',')), qPrintable(message));
        QCOMPARE(fileBytes(file), previous);
        QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Raport.xlsx")});
        workbook::writeWorkbook(f.grid, file); // the locale back, the same export goes through
        QCOMPARE(columnValues(readWorkbook(file), 2), QStringLiteral("cant|12.5|3|120|0.30000000000000004|~|12.5|-7|1000000"));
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
        QCOMPARE(workbook::isXmlSchemaDouble(text), valid);
    }
};

// Run with QEL_EXPORT_TO_BE_KILLED set, the binary is the export leavesNothingAfterAKilledExport
// kills: a grid big enough to take seconds, written to that name.
int exportToBeKilled(const QString &target) {
    if (qEnvironmentVariableIsSet("QEL_EXPORT_KILLED_AT")) {
        // The small sample grid into a target written in place, killed at one step.
        g_killedAt = qEnvironmentVariableIntValue("QEL_EXPORT_KILLED_AT");
        const int failedAt = qEnvironmentVariableIntValue("QEL_EXPORT_FAILED_AT");
        if (failedAt >= 0)
            g_failingSteps << failedAt;
        workbook::setInPlaceFaultCallForTests(failingStep);
        workbook::setInPlaceJournalFolder(qEnvironmentVariable("QEL_EXPORT_JOURNAL"));
        Fixture f;
        exportError(f.grid, target);
        return 3; // the step never came
    }
    db::Dataset ds{QStringLiteral("dsMany")};
    ds.openWith(manyRows(1000000));
    grid::GridStyleSheet sheet = grid::devExpressStyleSheet();
    DataGrid g;
    g.setStyleSheetDef(&sheet);
    g.setDataset(&ds);
    g.setColumns(manyColumns());
    workbook::writeWorkbook(g, target);
    return 3; // not killed in time
}

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QString killedTarget = qEnvironmentVariable("QEL_EXPORT_TO_BE_KILLED");
    if (!killedTarget.isEmpty())
        return exportToBeKilled(killedTarget);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestGridExport test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_gridexport.moc"
