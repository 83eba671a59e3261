// The grid's heavy paths on 1,000,000 rows x 21 columns, each beside a baseline measured in the
// same run; prints the ratios. Not part of the test suite.
// Usage: bench_grid [--rows N] [--no-export] [--export-only] [--levels] [--out folder]
//        (QT_QPA_PLATFORM=offscreen works)
#include "ReportRows.h"

#include "db/Dataset.h"
#include "db/Memory.h"
#include "grid/DataGrid.h"
#include "grid/GridClipboard.h"
#include "grid/GridStyleSheet.h"
#include "workbook/GridExport.h"
#include "workbook/WorkbookCheck.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelection>
#include <QMimeData>
#include <QTableView>

#include <functional>

#include <xlsxwriter.h>

#include <zlib.h>

#include <cstdio>
#include <vector>

namespace {

double seconds(QElapsedTimer &t) { return t.nsecsElapsed() / 1e9; }

// Peak resident memory in bytes; 0 where the system does not say.
qint64 peakRss() {
#ifdef Q_OS_LINUX
    QFile f(QStringLiteral("/proc/self/status"));
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
#endif
    return 0;
}

// Model reset to first paint: the dataset is opened while the grid shows it.
double timeShow(grid::DataGrid &grid, db::Dataset &ds, db::RowSet rows) {
    ds.close();
    QCoreApplication::processEvents();
    QElapsedTimer t;
    t.start();
    ds.openWith(std::move(rows));
    grid.repaint();
    return seconds(t);
}

// The keystroke's work (filter, one model reset), and the same with the repaint that follows.
double timeFilter(grid::DataGrid &grid, const QString &field, const QString &text, double &withPaint) {
    QElapsedTimer t;
    t.start();
    grid.setFilterText(field, text);
    const double s = seconds(t);
    grid.view()->viewport()->repaint();
    withPaint = seconds(t);
    return s;
}

// The floor Qt's table view sets: a view over a model of `rows` empty rows, from setModel to the
// first paint. QHeaderView keeps a record per row and computes their positions once.
class BlankRows : public QAbstractTableModel {
public:
    explicit BlankRows(qsizetype rows) : m_rows(rows) {}
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 21; }
    QVariant data(const QModelIndex &, int) const override { return {}; }

private:
    qsizetype m_rows;
};

double timeBareView(qsizetype rows) {
    QTableView view;
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.resize(938, 466);
    view.show();
    QCoreApplication::processEvents();
    BlankRows model(rows);
    QElapsedTimer t;
    t.start();
    view.setModel(&model);
    view.setCurrentIndex(model.index(0, 0));
    view.repaint();
    return seconds(t);
}

// The same cells with the same formats straight from the rows, no grid in between.
double bareExport(const db::RowSet &rows, const QString &path, const QList<grid::GridColumn> &cols, qint64 &cells) {
    QElapsedTimer t;
    t.start();
    const QByteArray name = QFile::encodeName(path);
    QByteArray tmp = QFile::encodeName(QDir::tempPath());
    lxw_workbook_options opt{};
    opt.constant_memory = LXW_TRUE;
    opt.tmpdir = tmp.data();
    lxw_workbook *wb = workbook_new_opt(name.constData(), &opt);
    lxw_worksheet *ws = workbook_add_worksheet(wb, "Bench");
    auto fmt = [&](unsigned bg, int align, const char *num) {
        lxw_format *f = workbook_add_format(wb);
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_bg_color(f, bg);
        format_set_font_color(f, LXW_COLOR_BLACK);
        format_set_border(f, LXW_BORDER_THIN);
        format_set_border_color(f, 0xA4C4EB);
        format_set_font_name(f, "DejaVu Sans");
        format_set_font_size(f, 9);
        format_set_align(f, uint8_t(align));
        format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
        if (num)
            format_set_num_format(f, num);
        return f;
    };
    lxw_format *header = fmt(0x316AC5, LXW_ALIGN_LEFT, nullptr);
    lxw_format *formats[2][3][3];
    const unsigned bgs[2] = {0xEAF3FB, 0xD9EAF7};
    const int aligns[3] = {LXW_ALIGN_LEFT, LXW_ALIGN_CENTER, LXW_ALIGN_RIGHT};
    for (int e = 0; e < 2; ++e)
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a)
                formats[e][k][a] = fmt(bgs[e], aligns[a], k == 1 ? "dd.mm.yyyy" : nullptr);
    std::vector<int> fc;
    for (int i = 0; i < cols.size(); ++i) {
        fc.push_back(rows.indexOf(cols[i].fieldName));
        worksheet_set_column(ws, lxw_col_t(i), lxw_col_t(i), 12, nullptr);
        worksheet_write_string(ws, 0, lxw_col_t(i), cols[i].fieldName.toUtf8().constData(), header);
    }
    for (qsizetype r = 0; r < rows.rowCount(); ++r) {
        const int even = r % 2 == 0;
        for (int i = 0; i < int(fc.size()); ++i) {
            const int c = fc[size_t(i)];
            const lxw_row_t row = lxw_row_t(r + 1);
            if (rows.isNull(r, c)) {
                worksheet_write_blank(ws, row, lxw_col_t(i), formats[even][0][0]);
                continue;
            }
            switch (rows.field(c).type) {
            case db::FieldType::Float:
            case db::FieldType::Integer:
                worksheet_write_number(ws, row, lxw_col_t(i), rows.real(r, c), formats[even][0][2]);
                break;
            case db::FieldType::Date:
                worksheet_write_number(ws, row, lxw_col_t(i), double(rows.julianDay(r, c) - 2415019), formats[even][1][0]);
                break;
            case db::FieldType::Boolean:
                worksheet_write_string(ws, row, lxw_col_t(i), rows.boolean(r, c) ? "True" : "False", formats[even][0][1]);
                break;
            default: worksheet_write_string(ws, row, lxw_col_t(i), rows.text(r, c).toUtf8().constData(), formats[even][0][0]); break;
            }
            ++cells;
        }
    }
    const lxw_error rc = workbook_close(wb);
    if (rc != LXW_NO_ERROR)
        std::printf("bare export failed: %s\n", lxw_strerror(rc));
    return seconds(t);
}

// The sheet's XML inflated from a written workbook in pieces, each handed to `take`; the zip's
// local header gives where the sheet's data starts, the directory its compressed size.
bool streamSheetXml(const QString &path, const std::function<void(const char *, size_t)> &take) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const uchar *map = f.map(0, f.size());
    if (!map)
        return false;
    const QByteArray name = "xl/worksheets/sheet1.xml";
    const qint64 size = f.size();
    auto le = [&](qint64 at, int bytes) {
        quint64 v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = (v << 8) | map[at + i];
        return v;
    };
    // the directory entry names the sheet; its local header follows from its offset
    qint64 at = -1;
    for (qint64 i = size - 22; i >= 0; --i)
        if (le(i, 4) == 0x06054b50) {
            at = i;
            break;
        }
    if (at < 0)
        return false;
    qint64 dir = qint64(le(at + 16, 4));
    quint64 packed = 0, local = 0;
    bool found = false;
    for (quint64 n = le(at + 10, 2); n > 0 && !found; --n) {
        const qint64 nameLen = qint64(le(dir + 28, 2)), extra = qint64(le(dir + 30, 2)), comment = qint64(le(dir + 32, 2));
        if (QByteArray(reinterpret_cast<const char *>(map + dir + 46), nameLen) == name) {
            packed = le(dir + 20, 4);
            local = le(dir + 42, 4);
            found = true;
        }
        dir += 46 + nameLen + extra + comment;
    }
    if (!found || packed == 0xFFFFFFFF || local == 0xFFFFFFFF)
        return false;
    const qint64 data = qint64(local) + 30 + qint64(le(qint64(local) + 26, 2)) + qint64(le(qint64(local) + 28, 2));
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    std::vector<char> out(1 << 20);
    z.next_in = const_cast<Bytef *>(map + data);
    z.avail_in = uInt(packed);
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        take(out.data(), out.size() - z.avail_out);
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

// What deflating the sheet's XML at `level` takes, in one thread: seconds (inflating it back
// included) and the compressed size.
double deflateSheet(const QString &path, int level, qint64 &packed, qint64 &plain) {
    z_stream z{};
    if (level >= 0)
        deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::vector<char> out(1 << 20);
    packed = plain = 0;
    QElapsedTimer t;
    t.start();
    auto run = [&](const char *p, size_t n, int flush) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(p));
        z.avail_in = uInt(n);
        do {
            z.next_out = reinterpret_cast<Bytef *>(out.data());
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            packed += qint64(out.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    streamSheetXml(path, [&](const char *p, size_t n) {
        plain += qint64(n);
        if (level >= 0)
            run(p, n, Z_NO_FLUSH);
    });
    if (level >= 0) {
        run(nullptr, 0, Z_FINISH);
        deflateEnd(&z);
    }
    return seconds(t);
}

// The export of the grid's rows: libxlsxwriter's whole workbook and the streamed sheet (rows
// compressed on the other cores as they come), each with its read-back check, against a bare
// libxlsxwriter program writing the same cells in the same run.
void benchExport(grid::DataGrid &grid, const db::RowSet &rows, const QString &out, bool levels, bool keep, qint64 rssStart) {
    QElapsedTimer b;
    const QString gridFile = QDir(out).filePath(QStringLiteral("bench-grid.xlsx"));
    const QString streamedFile = QDir(out).filePath(QStringLiteral("bench-streamed.xlsx"));
    const QString bareFile = QDir(out).filePath(QStringLiteral("bench-bare.xlsx"));
    qint64 cells = 0;
    const double bare = bareExport(rows, bareFile, reportColumns(), cells);
    workbook::setStreamedSheet(false);
    b.start();
    workbook::writeWorkbook(grid, gridFile);
    const double viaGrid = seconds(b);
    workbook::setStreamedSheet(true);
    b.restart();
    workbook::writeWorkbook(grid, streamedFile);
    const double streamed = seconds(b);
    std::printf("export %lld rows, %lld cells (with the read-back check): streamed %.2f s, libxlsxwriter's workbook %.2f s, "
                "bare libxlsxwriter %.2f s   ratios to bare: streamed %.2f (target <= 0.6), libxlsxwriter's %.2f\n",
                (long long)rows.rowCount(), (long long)cells, streamed, viaGrid, bare, streamed / bare, viaGrid / bare);
    std::printf("  files: streamed %.1f MiB, libxlsxwriter's %.1f MiB, bare %.1f MiB\n", QFileInfo(streamedFile).size() / 1048576.0,
                QFileInfo(gridFile).size() / 1048576.0, QFileInfo(bareFile).size() / 1048576.0);
    // The read-back the export ends with, once without and once with the check of every
    // number in the sheet (the export above did the latter): what the check adds, against
    // the whole export.
    b.restart();
    const bool wholeOk = workbook::workbookProblem(gridFile, 0, false).isEmpty();
    const double readBack = seconds(b);
    b.restart();
    const bool numbersOk = workbook::workbookProblem(gridFile, 0, true).isEmpty();
    const double readBackNumbers = seconds(b);
    std::printf("read-back: %.2f s, with every number checked %.2f s (%s)   ratio %.2f; the check's share of "
                "the export %.3f (target: a small part)\n",
                readBack, readBackNumbers, wholeOk && numbersOk ? "whole" : "PROBLEM", readBackNumbers / readBack,
                (readBackNumbers - readBack) / viaGrid);
    // Where the export's time goes: deflating the sheet's XML as the zip does (zlib's default
    // level, one thread), measured by inflating the written sheet and deflating it again less
    // the inflating alone; the read-back check above; the rest is turning rows into XML text
    // (and copying it between libxlsxwriter's temporary files).
    qint64 packed = 0, plain = 0;
    const double inflateOnly = deflateSheet(gridFile, -1, packed, plain);
    const double deflate6 = deflateSheet(gridFile, 6, packed, plain) - inflateOnly; // zlib's default level
    std::printf("export's parts: sheet XML %.1f MiB; deflate %.2f s (%.0f %%), read-back check %.2f s (%.0f %%), "
                "XML text and the rest %.2f s (%.0f %%)\n",
                plain / 1048576.0, deflate6, 100 * deflate6 / viaGrid, readBackNumbers, 100 * readBackNumbers / viaGrid,
                viaGrid - deflate6 - readBackNumbers, 100 * (viaGrid - deflate6 - readBackNumbers) / viaGrid);
    if (levels) {
        std::printf("  deflate level: size of the sheet, one-thread time\n");
        for (int level = 1; level <= 6; ++level) {
            const double s = deflateSheet(gridFile, level, packed, plain) - inflateOnly;
            std::printf("  level %d: %.1f MiB (%.3f of the XML), %.2f s\n", level, packed / 1048576.0,
                        double(packed) / double(plain), s);
        }
    }
    b.restart();
    const bool streamedOk = workbook::workbookProblem(streamedFile, 0, true).isEmpty();
    std::printf("read-back of the streamed workbook: %.2f s (%s)\n", seconds(b), streamedOk ? "whole" : "PROBLEM");
    if (!keep) {
        QFile::remove(gridFile);
        QFile::remove(streamedFile);
        QFile::remove(bareFile);
    }
    std::printf("peak memory after export: %.1f MiB above start\n", (peakRss() - rssStart) / 1048576.0);
}

} // namespace

int main(int argc, char **argv) {
    db::tuneAllocatorForLargeResults(); // as the program does at start-up
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each line as it is measured, also into a file
    QApplication app(argc, argv);
    qsizetype count = 1000000;
    bool exportToo = true;
    bool exportOnly = false;
    bool levels = false;
    bool keep = false; // the workbooks stay in the output folder
    QString out = QDir::tempPath();
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--rows" && i + 1 < argc)
            count = QByteArray(argv[++i]).toLongLong();
        else if (a == "--no-export")
            exportToo = false;
        else if (a == "--export-only")
            exportOnly = true;
        else if (a == "--levels")
            levels = true;
        else if (a == "--keep")
            keep = true;
        else if (a == "--out" && i + 1 < argc)
            out = QString::fromLocal8Bit(argv[++i]);
    }
    const qint64 rssStart = peakRss();
    std::printf("bench_grid: %lld rows x 21 columns\n", (long long)count);
    if (exportOnly) {
        // 100,000 rows, then `count`, in one run: each export beside its bare baseline.
        const grid::GridStyleSheet sheet = grid::devExpressStyleSheet();
        db::Dataset ds(QStringLiteral("dsBench"));
        grid::DataGrid grid;
        grid.setStyleSheetDef(&sheet);
        grid.setDataset(&ds);
        grid.setColumns(reportColumns());
        grid.resize(938, 466);
        grid.show();
        for (const qsizetype n : {std::min<qsizetype>(100000, count), count}) {
            db::RowSet rows;
            fillReportRows(rows, n);
            rows.squeeze();
            ds.openWith(std::move(rows));
            QCoreApplication::processEvents();
            benchExport(grid, ds.rows(), out, levels && n == count, keep, rssStart);
            if (n == count)
                break;
        }
        return 0;
    }

    QElapsedTimer t;
    t.start();
    db::RowSet big;
    const qint64 textBytes = fillReportRows(big, count);
    big.squeeze(); // as a fetch ends
    const qint64 fillPeak = peakRss() - rssStart;
    std::printf("  rows built in %.2f s; as text %.1f MiB, typed %.1f MiB; peak while filling %.1f MiB   ratio %.2f "
                "(target <= 1.3)\n",
                seconds(t), textBytes / 1048576.0, big.memoryBytes() / 1048576.0, fillPeak / 1048576.0,
                double(fillPeak) / double(textBytes));
    db::RowSet small;
    fillReportRows(small, 1000);

    const grid::GridStyleSheet sheet = grid::devExpressStyleSheet();
    db::Dataset ds(QStringLiteral("dsBench"));
    grid::DataGrid grid;
    grid.setStyleSheetDef(&sheet);
    grid.setDataset(&ds);
    grid.setColumns(reportColumns());
    grid.resize(938, 466);
    grid.show();
    QCoreApplication::processEvents();

    // Show: 1,000 rows vs 1,000,000 rows (best of three each, the rows moved in and out).
    double show1k = 1e9, show1m = 1e9;
    for (int i = 0; i < 3; ++i) {
        db::RowSet copy = small;
        show1k = std::min(show1k, timeShow(grid, ds, std::move(copy)));
    }
    show1m = timeShow(grid, ds, std::move(big)); // once: a second copy would distort the memory figure
    std::printf("show:      1k rows %.2f ms, %lld rows %.2f ms   ratio %.2f (target <= 1.2)\n", show1k * 1e3,
                (long long)count, show1m * 1e3, show1m / show1k);
    big = db::RowSet(); // the dataset holds the rows now
    const db::RowSet &rows = ds.rows();
    if (!exportOnly) {
    double bare1k = 1e9, bareN = 1e9;
    for (int i = 0; i < 3; ++i) {
        bare1k = std::min(bare1k, timeBareView(1000));
        bareN = std::min(bareN, timeBareView(count));
    }
    std::printf("  a bare QTableView over blank rows: 1k rows %.2f ms, %lld rows %.2f ms (the per-row part Qt's header "
                "keeps: %.2f ms)\n",
                bare1k * 1e3, (long long)count, bareN * 1e3, (bareN - bare1k) * 1e3);

    const int art = rows.indexOf(u"articol");
    const int cant = rows.indexOf(u"cant");

    std::printf("rows held: %.1f MiB, as text %.1f MiB   ratio %.2f (target <= 1.0); articol %s, %lld distinct values\n",
                rows.memoryBytes() / 1048576.0, textBytes / 1048576.0, double(rows.memoryBytes()) / double(textBytes),
                rows.isEncoded(art) ? "encoded" : "plain", (long long)rows.distinctCount(art));

    // One keystroke in the filter row vs a plain loop doing the same match over the same column
    // kept as UTF-16 text, one buffer and an end offset per row.
    grid.clearFilter();
    std::vector<char16_t> plainChars;
    std::vector<qint64> plainEnds;
    std::vector<std::uint8_t> plainNulls;
    for (qsizetype r = 0; r < rows.rowCount(); ++r) {
        const QStringView v = rows.text(r, art);
        plainChars.insert(plainChars.end(), v.utf16(), v.utf16() + v.size());
        plainEnds.push_back(qint64(plainChars.size()));
        plainNulls.push_back(rows.isNull(r, art));
    }
    QElapsedTimer b;
    b.start();
    std::vector<qsizetype> hits;
    hits.reserve(size_t(rows.rowCount()));
    for (qsizetype r = 0; r < rows.rowCount(); ++r) {
        const qint64 begin = r == 0 ? 0 : plainEnds[size_t(r) - 1];
        if (!plainNulls[size_t(r)]
            && QStringView(plainChars.data() + begin, plainEnds[size_t(r)] - begin).contains(u"abc", Qt::CaseInsensitive))
            hits.push_back(r);
    }
    const double loopText = seconds(b);
    plainChars = {};
    plainEnds = {};
    plainNulls = {};
    double paintText = 0;
    const double filterText = timeFilter(grid, QStringLiteral("articol"), QStringLiteral("%abc%"), paintText);
    std::printf("filter text \"%%abc%%\": grid %.1f ms (%.1f ms with the repaint), loop %.1f ms (%zu hits)   ratio %.2f "
                "(target <= 0.3), with the repaint %.2f\n",
                filterText * 1e3, paintText * 1e3, loopText * 1e3, hits.size(), filterText / loopText, paintText / loopText);
    grid.clearFilter();
    hits.clear();
    b.restart();
    for (qsizetype r = 0; r < rows.rowCount(); ++r)
        if (!rows.isNull(r, cant) && rows.real(r, cant) == 12.5)
            hits.push_back(r);
    const double loopNum = seconds(b);
    double paintNum = 0;
    const double filterNum = timeFilter(grid, QStringLiteral("cant"), QStringLiteral("12.5"), paintNum);
    std::printf("filter number \"12.5\": grid %.1f ms (%.1f ms with the repaint), loop %.1f ms (%zu hits)   ratio %.2f "
                "(target <= 3), with the repaint %.2f\n",
                filterNum * 1e3, paintNum * 1e3, loopNum * 1e3, hits.size(), filterNum / loopNum, paintNum / loopNum);
    grid.clearFilter();

    b.restart();
    grid.setGroupColumns({QStringLiteral("articol")});
    grid.view()->viewport()->repaint();
    const double groupText = seconds(b);
    b.restart();
    grid.expandAllGroups();
    grid.view()->viewport()->repaint();
    const double expandAll = seconds(b);
    std::printf("group by articol (%d groups): %.1f ms (target <= 150); expand all %.1f ms\n", grid.view()->model()->rowCount() - int(rows.rowCount()),
                groupText * 1e3, expandAll * 1e3);
    grid.setGroupColumns({});

    // Copy: the most rows a copy takes, every column, vs a plain loop that joins the same cells'
    // shown texts into one string (the tab-separated half of what a copy makes).
    {
        const int copyRows = int(std::min<qsizetype>(grid::GridClipboard::MaxRows, rows.rowCount()));
        const QAbstractItemModel *m = grid.view()->model();
        b.restart();
        QString plain;
        for (int r = 0; r < copyRows; ++r)
            for (int c = 0; c < m->columnCount(); ++c) {
                plain += m->data(m->index(r, c)).toString();
                plain += QLatin1Char(c + 1 < m->columnCount() ? '\t' : '\n');
            }
        const double loopCopy = seconds(b);
        grid.view()->selectionModel()->select(QItemSelection(m->index(0, 0), m->index(copyRows - 1, m->columnCount() - 1)),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        b.restart();
        grid.copySelection();
        const double copy = seconds(b);
        std::printf("copy %d rows: %.0f ms (text %.1f MiB, HTML %.1f MiB), loop %.0f ms   ratio %.2f (target <= 4)\n", copyRows,
                    copy * 1e3, QApplication::clipboard()->text().size() * 2 / 1048576.0,
                    QApplication::clipboard()->mimeData()->html().size() * 2 / 1048576.0, loopCopy * 1e3, copy / loopCopy);
        QApplication::clipboard()->clear();
        grid.view()->selectionModel()->clearSelection();
    }

    }
    const qint64 peak = peakRss() - rssStart;
    std::printf("peak memory above start (rows, grid and the plain copy for the baseline): %.1f MiB, rows as text %.1f MiB"
                "   ratio %.2f\n",
                peak / 1048576.0, textBytes / 1048576.0, double(peak) / double(textBytes));

    if (exportToo)
        benchExport(grid, ds.rows(), out, levels, keep, rssStart);
    return 0;
}
