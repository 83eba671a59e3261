#include "GridExport.h"

#include "ChunkedDeflate.h"
#include "GridPlatform.h"
#include "SheetXml.h"
#include "TotalsRows.h"
#include "WorkbookCheck.h"
#include "ZipPackage.h"

#include "cells/CellFormat.h"
#include "cells/SpreadsheetValues.h"
#include "db/Activity.h"
#include "db/AppError.h"
#include "db/Dataset.h"
#include "grid/DataGrid.h"
#include "grid/GridLook.h"
#include "grid/ShownRowsView.h"
#include "grid/TotalsView.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QThread>
#include <QUrl>

#include <xlsxwriter.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <cmath>
#include <map>
#include <set>
#include <memory>

namespace workbook {

using db::FieldType;
using cells::CellFormat;
using grid::GridColumn;
using grid::GridLook;
using grid::ShownRowsView;
using cells::SpreadsheetValues;

namespace {

SaveDialogHook &hookSlot() {
    static SaveDialogHook hook;
    return hook;
}

bool &streamedSheetSlot() {
    static bool streamed = true;
    return streamed;
}

// zlib's level for the streamed sheet, measured on the report's sheet XML (one thread, best of
// five; size of the XML): level 1 0.85 s per 100 MB, 17.6 %; 2: 0.93 s, 16.5 %; 3: 1.07 s,
// 15.9 %; 4: 1.44 s, 15.0 %; 6 (libxlsxwriter's): 2.59 s, 13.3 %. Level 2 is nearly as fast as
// the fastest and smaller; from 4 on zlib's lazy matching costs more than it saves.
constexpr int sheetDeflateLevel = 2;

constexpr int maxSheetRows = 1048576;
constexpr int maxCellChars = 32767;
// The page footer's codes: &C centres, &P is the page's number, &N the number of pages.
constexpr const char *pageFooter = "&CPagina &P din &N";

using db::withoutFinalStop;

[[noreturn]] void cannotWrite(const QString &target, const QString &reason) {
    throw db::AppError(QStringLiteral("Cannot write file \"%1\". %2").arg(target, withoutFinalStop(reason)));
}

[[noreturn]] void cannotCreate(const QString &target, const QString &reason) {
    throw db::AppError(QStringLiteral("Cannot create file \"%1\". %2").arg(target, withoutFinalStop(reason)));
}

// The grid stays disabled and the pointer busy until the export ends, whichever way it ends.
class BusyState {
public:
    BusyState(DataGrid &grid, QProgressBar *progress) : m_grid(grid), m_progress(progress), m_wasEnabled(grid.isEnabled()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_grid.setEnabled(false);
    }
    ~BusyState() {
        m_progress->hide();
        m_grid.setEnabled(m_wasEnabled);
        QApplication::restoreOverrideCursor();
    }

private:
    DataGrid &m_grid;
    QProgressBar *m_progress;
    bool m_wasEnabled;
};

double pointsFromPixels(int px) { return px * 0.75; }
double charsFromPixels(int px) { return px < 12 ? px / 12.0 : (px - 5) / 7.0; }

lxw_color_t rgb(const QColor &c) {
    const lxw_color_t v = lxw_color_t(c.rgb() & 0xFFFFFF);
    return v == 0 ? lxw_color_t(LXW_COLOR_BLACK) : v; // 0 would mean "no colour"
}

enum class Kind { General, Date, DateTime };

struct ColumnPlan {
    int modelColumn;
    int field; // dataset column, -1 when missing
    FieldType type;
    int align; // LXW_ALIGN_*
    int width; // pixels on screen
};

class FormatSet {
public:
    FormatSet(lxw_workbook *wb, const GridLook &look, const QFont &contentFont, QString dateFormat, QString dateTimeFormat)
        : m_wb(wb), m_look(look), m_font(contentFont), m_date(std::move(dateFormat).toUtf8()),
          m_dateTime(std::move(dateTimeFormat).toUtf8()), m_fontName(contentFont.family().toUtf8()) {}

    lxw_format *cell(bool even, Kind kind, int align) {
        const int key = (even ? 100 : 0) + int(kind) * 10 + align;
        auto it = m_formats.find(key);
        if (it != m_formats.end())
            return it->second;
        if (m_sealed)
            throw db::AppError(QStringLiteral("Internal error: a cell format was not prepared"));
        lxw_format *f = base(even ? m_look.evenBackground : m_look.oddBackground, even ? m_look.evenText : m_look.oddText);
        format_set_font_name(f, m_fontName.constData());
        format_set_font_size(f, fontSize(m_font));
        format_set_align(f, uint8_t(align));
        if (kind == Kind::Date)
            format_set_num_format(f, m_date.constData());
        else if (kind == Kind::DateTime)
            format_set_num_format(f, m_dateTime.constData());
        m_formats.emplace(key, f);
        return f;
    }
    // Maps every format made so far to its style index (given on first use, by the dry run when
    // the rows are streamed); the package is written before the rows then, and no format may
    // be added after that.
    void seal() {
        for (const auto &[key, f] : m_formats)
            m_xf.emplace(f, lxw_format_get_xf_index(f));
        for (lxw_format *f : {m_header, m_group})
            if (f)
                m_xf.emplace(f, lxw_format_get_xf_index(f));
        m_sealed = true;
    }
    // The style index of a format seal() saw; the format itself is gone with its workbook.
    int xf(lxw_format *f) const {
        const auto it = m_xf.find(f);
        return it == m_xf.end() ? 0 : int(it->second);
    }

    lxw_format *header() {
        if (!m_header) {
            m_header = base(m_look.headerBackground, m_look.headerText);
            m_headerFontName = fontFamily(m_look.headerFont).toUtf8();
            format_set_font_name(m_header, m_headerFontName.constData());
            format_set_font_size(m_header, fontSize(m_look.headerFont));
            if (m_look.headerFont.bold())
                format_set_bold(m_header);
            format_set_align(m_header, LXW_ALIGN_LEFT);
        }
        return m_header;
    }
    lxw_format *group() {
        if (!m_group) {
            if (m_sealed)
                throw db::AppError(QStringLiteral("Internal error: a cell format was not prepared"));
            m_group = base(m_look.groupBackground, m_look.groupText);
            format_set_font_name(m_group, m_fontName.constData());
            format_set_font_size(m_group, fontSize(m_font));
            format_set_bold(m_group);
            format_set_align(m_group, LXW_ALIGN_LEFT);
        }
        return m_group;
    }

    // A total's cell: the footer drawn as the header, a group row's as the group row, a date
    // total in the cells' date form.
    lxw_format *total(bool groupRow, Kind kind, int align) {
        const int key = (groupRow ? 100 : 0) + int(kind) * 10 + align;
        auto it = m_totals.find(key);
        if (it != m_totals.end())
            return it->second;
        lxw_format *f = groupRow ? base(m_look.groupBackground, m_look.groupText) : base(m_look.headerBackground, m_look.headerText);
        if (groupRow) {
            format_set_font_name(f, m_fontName.constData());
            format_set_font_size(f, fontSize(m_font));
            format_set_bold(f);
        } else {
            m_headerFontName = fontFamily(m_look.headerFont).toUtf8();
            format_set_font_name(f, m_headerFontName.constData());
            format_set_font_size(f, fontSize(m_look.headerFont));
            if (m_look.headerFont.bold())
                format_set_bold(f);
        }
        format_set_align(f, uint8_t(align));
        if (kind == Kind::Date)
            format_set_num_format(f, m_date.constData());
        else if (kind == Kind::DateTime)
            format_set_num_format(f, m_dateTime.constData());
        m_totals.emplace(key, f);
        return f;
    }

private:
    static double fontSize(const QFont &f) { return f.pointSizeF() > 0 ? f.pointSizeF() : 9; }
    static QString fontFamily(const QFont &f) { return f.families().isEmpty() ? f.family() : f.families().first(); }
    lxw_format *base(const QColor &bg, const QColor &fg) {
        lxw_format *f = workbook_add_format(m_wb);
        if (!f)
            throw db::AppError(QStringLiteral("Out of memory"));
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_bg_color(f, rgb(bg));
        format_set_font_color(f, rgb(fg));
        format_set_border(f, LXW_BORDER_THIN);
        format_set_border_color(f, rgb(m_look.gridLine));
        format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
        return f;
    }

    lxw_workbook *m_wb;
    const GridLook &m_look;
    QFont m_font;
    QByteArray m_date, m_dateTime, m_fontName, m_headerFontName;
    std::map<int, lxw_format *> m_formats, m_totals;
    std::map<lxw_format *, int32_t> m_xf;
    lxw_format *m_header = nullptr;
    lxw_format *m_group = nullptr;
    bool m_sealed = false;
};

// Closes a workbook that an error left open, so its temporary files go.
struct WorkbookHandle {
    lxw_workbook *wb = nullptr;
    ~WorkbookHandle() {
        if (wb)
            workbook_close(wb);
    }
};

// The shown columns in on-screen order, with how each is written.
std::vector<ColumnPlan> planColumns(const DataGrid &grid, const ShownRowsView &model) {
    const QList<int> indexes = grid.shownColumnIndexes();
    const QList<GridColumn> shown = grid.shownColumns();
    std::vector<ColumnPlan> cols;
    for (qsizetype i = 0; i < indexes.size(); ++i) {
        const int logical = indexes[i];
        if (logical >= model.columnCount())
            continue;
        const FieldType t = model.columnType(logical);
        const int align = db::isNumericType(t) ? LXW_ALIGN_RIGHT : t == FieldType::Boolean ? LXW_ALIGN_CENTER : LXW_ALIGN_LEFT;
        cols.push_back(ColumnPlan{logical, model.fieldColumn(logical), t, align, shown[i].width});
    }
    return cols;
}

// Writes the sheet's cells: through libxlsxwriter, or, once streamTo() was called, as XML text
// into the sheet's stream (SheetXml) with the style indices libxlsxwriter gave the formats.
// Either way the same cells with the same formats. Every libxlsxwriter result is checked, and so
// is the temporary file the rows go to: libxlsxwriter does not look at its write errors itself.
class SheetWriter {
public:
    SheetWriter(lxw_worksheet *ws, FormatSet &formats, const ShownRowsView &model, const db::RowSet &rows,
                const std::vector<ColumnPlan> &cols, const QString &target, double rowPoints)
        : m_ws(ws), m_formats(formats), m_model(model), m_fmt(model.format()), m_rows(rows), m_cols(cols), m_target(target),
          m_rowPoints(rowPoints) {}

    void check(lxw_error rc) const {
        if (rc != LXW_NO_ERROR)
            cannotWrite(m_target, QString::fromUtf8(lxw_strerror(rc)));
    }

    // From now on the rows go to `xml`, whose failures `package` explains; libxlsxwriter's
    // worksheet is closed by then.
    void streamTo(SheetXml *xml, const ZipPackage *package) {
        m_xml = xml;
        m_package = package;
        m_ws = nullptr;
    }

    // Bytes of rows written so far (the sheet's XML is at least this long); fails on a write
    // error of the temporary file.
    qint64 checkedSheetData() const {
        if (m_xml) {
            if (m_xml->failed())
                cannotWrite(m_target, m_package->errorString());
            return qint64(m_xml->bytes());
        }
        if (!m_ws->optimize_tmpfile)
            return 0;
        int error = 0;
        const qint64 size = flushedStreamSize(m_ws->optimize_tmpfile, &error);
        if (size < 0)
            cannotWrite(m_target, systemReason(error));
        return size;
    }
    bool sheetDataFailed() const {
        if (m_xml)
            return m_xml->failed();
        return m_ws->optimize_tmpfile && std::ferror(m_ws->optimize_tmpfile);
    }

    void writeLayout(const QList<int> &widths, double headerPoints, int levels) {
        worksheet_gridlines(m_ws, LXW_SHOW_ALL_GRIDLINES);
        for (size_t i = 0; i < m_cols.size(); ++i)
            check(worksheet_set_column(m_ws, lxw_col_t(i), lxw_col_t(i), charsFromPixels(widths[qsizetype(i)]), nullptr));
        worksheet_set_default_row(m_ws, m_rowPoints, LXW_FALSE);
        if (levels > 0)
            worksheet_outline_settings(m_ws, LXW_TRUE, LXW_FALSE, LXW_TRUE, LXW_FALSE); // summary rows above
        check(worksheet_set_row(m_ws, 0, headerPoints, nullptr));
        writePrintSettings();
    }

    // Ready to print and to read: the header row stays in view when scrolled and heads every
    // printed page; landscape pages one page wide, numbered in the footer in the windows' own
    // language. None of it touches the cells.
    void writePrintSettings() {
        worksheet_freeze_panes(m_ws, 1, 0);
        check(worksheet_repeat_rows(m_ws, 0, 0));
        worksheet_set_landscape(m_ws);
        worksheet_fit_to_pages(m_ws, 1, 0);
        check(worksheet_set_footer(m_ws, pageFooter));
    }

    void writeHeader() {
        for (size_t i = 0; i < m_cols.size(); ++i)
            writeText(0, lxw_col_t(i), m_model.columnCaption(m_cols[i].modelColumn), m_formats.header());
    }

    // The rows' formats get their style indices in the order they are first used, as
    // libxlsxwriter gives them while it writes the rows: a dry run of the rows (nothing written)
    // uses each format in turn, and ends early once all it could use were seen.
    void startDryRun(int levels) {
        m_dry = true;
        std::set<int> kinds; // (kind, alignment) as FormatSet keys them; each comes even and odd
        for (const ColumnPlan &c : m_cols) {
            kinds.insert(int(Kind::General) * 10 + c.align);
            if (c.type == FieldType::Date || c.type == FieldType::DateTime)
                kinds.insert(int(Kind::Date) * 10 + c.align);
            if (c.type == FieldType::DateTime)
                kinds.insert(int(Kind::DateTime) * 10 + c.align);
        }
        m_dryPossible = kinds.size() * 2 + (levels > 0 ? 1 : 0);
        lxw_format_get_xf_index(m_formats.header()); // the header row comes first
    }
    bool dryRunSawAll() const { return m_drySeen.size() >= m_dryPossible; }
    void endDryRun() {
        m_dry = false;
        m_formats.seal();
    }

    // The caption in the first column, or the first without a total when totals fill the rest.
    // Totals are written only by libxlsxwriter's own sheet (a streamed sheet is never chosen for
    // a grid that shows totals).
    void writeGroupRow(lxw_row_t r, int node, TotalsRows &totals) {
        const int level = std::min(m_model.groupLevel(node), 7);
        lxw_format *g = m_formats.group();
        if (m_dry) {
            touch(g);
            return;
        }
        if (m_xml) {
            m_xml->beginRow(r, m_rowPoints, level);
        } else {
            lxw_row_col_options o{0, uint8_t(level), 0};
            check(worksheet_set_row_opt(m_ws, r, m_rowPoints, nullptr, &o));
        }
        const size_t caption = totals.captionColumn();
        writeText(r, lxw_col_t(caption), m_model.groupText(node), g);
        for (size_t i = 0; i < m_cols.size(); ++i)
            if (i != caption && !totals.hasTotal(i))
                blank(r, lxw_col_t(i), g);
        if (m_xml)
            m_xml->endRow();
        else
            totals.writeGroupCells(m_ws, r, node);
    }

    // A record's row; `level` is the records' outline level, 0 when the grid is not grouped.
    void writeRecord(lxw_row_t r, qsizetype row, bool even, int level) {
        if (m_dry) {
        } else if (m_xml) {
            m_xml->beginRow(r, level > 0 ? m_rowPoints : lxwDefaultRowHeight, level);
        } else if (level > 0) {
            lxw_row_col_options o{0, uint8_t(level), 0};
            check(worksheet_set_row_opt(m_ws, r, m_rowPoints, nullptr, &o));
        }
        for (size_t i = 0; i < m_cols.size(); ++i) {
            const ColumnPlan &c = m_cols[i];
            const lxw_col_t col = lxw_col_t(i);
            lxw_format *general = m_formats.cell(even, Kind::General, c.align);
            if (c.field < 0 || m_rows.isNull(row, c.field)) {
                blank(r, col, general);
                continue;
            }
            switch (c.type) {
            case FieldType::WideString:
            case FieldType::WideMemo:
            case FieldType::Unknown: writeText(r, col, m_rows.text(row, c.field), general); break;
            case FieldType::Integer:
            case FieldType::LargeInt:
            case FieldType::Float: {
                const double v = m_rows.real(row, c.field);
                if (std::isfinite(v))
                    number(r, col, v, general);
                else // a workbook cannot hold NaN or infinities as numbers
                    writeText(r, col, m_fmt.number(v), general);
                break;
            }
            case FieldType::Boolean:
                latin1(r, col, m_rows.boolean(row, c.field) ? std::string_view("True") : std::string_view("False"), general);
                break;
            case FieldType::Date:
            case FieldType::DateTime: writeDate(r, col, row, c, even, general); break;
            }
        }
        if (m_xml)
            m_xml->endRow();
    }

private:
    // libxlsxwriter's own default row height: a row of that height carries none.
    static constexpr double lxwDefaultRowHeight = LXW_DEF_ROW_HEIGHT;

    void touch(lxw_format *f) {
        if (std::find(m_drySeen.begin(), m_drySeen.end(), f) != m_drySeen.end())
            return;
        m_drySeen.push_back(f);
        lxw_format_get_xf_index(f);
    }

    void blank(lxw_row_t r, lxw_col_t c, lxw_format *f) {
        if (m_dry)
            touch(f);
        else if (m_xml)
            m_xml->blank(uint16_t(c), m_formats.xf(f));
        else
            check(worksheet_write_blank(m_ws, r, c, f));
    }
    void number(lxw_row_t r, lxw_col_t c, double v, lxw_format *f) {
        if (m_dry)
            touch(f);
        else if (m_xml)
            m_xml->number(uint16_t(c), v, m_formats.xf(f));
        else
            check(worksheet_write_number(m_ws, r, c, v, f));
    }
    void latin1(lxw_row_t r, lxw_col_t c, std::string_view text, lxw_format *f) {
        if (m_dry)
            touch(f);
        else if (m_xml)
            m_xml->text(uint16_t(c), text, m_formats.xf(f));
        else
            check(worksheet_write_string(m_ws, r, c, text.data(), f));
    }

    void writeDate(lxw_row_t r, lxw_col_t col, qsizetype row, const ColumnPlan &c, bool even, lxw_format *general) {
        qint64 jd, ms = 0;
        if (c.type == FieldType::Date) {
            jd = m_rows.julianDay(row, c.field);
        } else {
            const qint64 key = m_rows.dateTimeKey(row, c.field);
            jd = db::DateTimeKey::julianDay(key);
            ms = db::DateTimeKey::msOfDay(key);
        }
        const qint64 serial = SpreadsheetValues::serialOfDay(jd);
        // Excel's dates start in 1900 and end in 9999; others stay readable as text.
        if (!SpreadsheetValues::holdsSerial(serial)) {
            writeText(r, col, m_fmt.text(m_rows, row, c.field), general);
            return;
        }
        const Kind kind = ms != 0 ? Kind::DateTime : Kind::Date;
        number(r, col, SpreadsheetValues::serialOfDateTime(jd, ms), m_formats.cell(even, kind, c.align));
    }

    void writeText(lxw_row_t r, lxw_col_t c, QStringView text, lxw_format *f) {
        if (m_dry) {
            touch(f);
            return;
        }
        if (text.size() > maxCellChars) { // Excel's limit per cell
            text = text.left(maxCellChars);
            if (text.back().isHighSurrogate())
                text.chop(1);
        }
        m_utf8 = text.toUtf8();
        if (m_xml) {
            // libxlsxwriter takes C strings: the text ends at a NUL
            const qsizetype nul = m_utf8.indexOf('\0');
            m_xml->text(uint16_t(c), std::string_view(m_utf8.constData(), size_t(nul < 0 ? m_utf8.size() : nul)),
                        m_formats.xf(f));
            return;
        }
        check(worksheet_write_string(m_ws, r, c, m_utf8.constData(), f));
    }

    lxw_worksheet *m_ws;
    FormatSet &m_formats;
    const ShownRowsView &m_model;
    const CellFormat &m_fmt;
    const db::RowSet &m_rows;
    const std::vector<ColumnPlan> &m_cols;
    const QString &m_target;
    const double m_rowPoints;
    QByteArray m_utf8;
    SheetXml *m_xml = nullptr;
    const ZipPackage *m_package = nullptr;
    bool m_dry = false;
    size_t m_dryPossible = 0;
    std::vector<lxw_format *> m_drySeen;
};

// Closing zips the sheet into the file: seconds for big grids. It runs beside the event loop
// so the window keeps painting; input is refused meanwhile (the export is an operation of its
// own, see db::Activity), and a stop asked for now takes effect once the file is closed.
// Returns the failure's text, "" on success.
QString closeInBackground(WorkbookHandle &wb) {
    lxw_error rc = LXW_NO_ERROR;
    int osError = 0;
    lxw_workbook *book = wb.wb;
    wb.wb = nullptr;
    db::Activity::waitFor([&] {
        errno = 0; // the worker's own
        rc = workbook_close(book);
        osError = errno;
    });
    if (rc == LXW_NO_ERROR)
        return {};
    // libxlsxwriter's own texts ("Error creating output xlsx file") do not say why; the system's
    // reason does when there is one.
    return osError != 0 ? systemReason(osError) : QString::fromUtf8(lxw_strerror(rc));
}

// Where the workbook is written before it takes the target's place: beside the real file, so
// that one rename puts it there. When that folder refuses a new file but the target exists (a
// writable file in a folder the user may not write, common on shares), it is written in the
// user's temporary folder and from there into the held file. Left-overs of earlier exports that
// were killed go first; the new temporary is marked in use so that another export's clean-up
// leaves it alone.
struct WorkbookPlace {
    std::unique_ptr<QTemporaryFile> temp;
    bool beside = true;
};

WorkbookPlace placeFor(const ExclusiveFile &held, const QString &target) {
    const QFileInfo real(held.realPath());
    // The program's mark ends the name: the clean-up of other exports' left-overs removes
    // nothing without it (a user's ".Raport.xlsx.backup", another program's temporaries).
    const QString name = QStringLiteral("/.") + real.fileName() + QStringLiteral(".XXXXXX") + temporaryMark() +
                         QStringLiteral("new");
    removeStaleTemporaries(held.realPath());
    WorkbookPlace place;
    place.temp = std::make_unique<QTemporaryFile>(real.absolutePath() + name);
    if (!place.temp->open()) {
        const QString reason = place.temp->errorString();
        if (!held.existed())
            cannotCreate(target, reason);
        removeStaleTemporaries(QDir(QDir::tempPath()).filePath(real.fileName()));
        place.temp = std::make_unique<QTemporaryFile>(QDir::tempPath() + name);
        if (!place.temp->open())
            cannotCreate(target, reason);
        place.beside = false;
    }
    markInUse(place.temp->handle());
    return place;
}

// The finished workbook goes to the disk, is read back, and only then takes the target's place:
// by a rename that keeps the previous file's owner, group, permissions and attributes, or, where
// that cannot be, by writing it into the held file.
void putInPlace(ExclusiveFile &held, WorkbookPlace &place, const QString &target, qint64 sheetDataBytes) {
    QTemporaryFile &temp = *place.temp;
    const QString written = temp.fileName();
    QString reason;
    if (!syncFile(written, &reason))
        cannotWrite(target, reason);
    reason = workbookProblem(written, sheetDataBytes);
    if (!reason.isEmpty())
        cannotWrite(target, reason);
    // The workbook is whole: its in-use mark ends. A QTemporaryFile keeps its handle until it is
    // destroyed (closing only rewinds it), and Windows renames no file that is open, so it goes
    // here; from now on the file is removed by hand unless it took the target's place or is the
    // only copy of the new workbook left.
    temp.setAutoRemove(false);
    place.temp.reset();
    auto leftover = qScopeGuard([&written] { QFile::remove(written); });
    bool inPlace = !place.beside;
    if (!inPlace && held.replaceWith(written, &inPlace)) {
        leftover.dismiss();
        return;
    }
    if (!held.keptFiles().isEmpty()) { // the only copy of the new workbook stays where it is
        leftover.dismiss();
        cannotWrite(target, held.reason() + QStringLiteral(". ") + held.keptFiles());
    }
    if (!inPlace)
        cannotWrite(target, held.reason());
    if (held.overwriteWith(written))
        return;
    // The finished workbook is kept, under a name the clean-up of left-overs does not take, and
    // the message says where it and the previous one are.
    leftover.dismiss();
    QString kept = written;
    const QString keptName = written.left(written.lastIndexOf(temporaryMark())) + temporaryMark() + QStringLiteral("kept.xlsx");
    if (QFile::rename(written, keptName))
        kept = keptName;
    const QString newOne = QStringLiteral("the new one is \"%1\"").arg(QDir::toNativeSeparators(kept));
    const QString previous = held.keptFiles().isEmpty()
                                 ? QStringLiteral("The previous workbook is \"%1\" as before").arg(target)
                                 : held.keptFiles();
    cannotWrite(target, held.reason() + QStringLiteral(". ") + previous + QStringLiteral("; ") + newOne);
}

// A second temporary beside the workbook's (same folder, same mark, in use): the package
// libxlsxwriter writes around a streamed sheet.
std::unique_ptr<QTemporaryFile> packageTemporary(const WorkbookPlace &place, const QString &target) {
    const QFileInfo workbook(place.temp->fileName());
    const QString name = workbook.fileName();
    const qsizetype mark = name.lastIndexOf(temporaryMark());
    // ".Raport.xlsx.AbC123<mark>new" -> ".Raport.xlsx.XXXXXX<mark>new"
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'), mark);
    const QString pattern = name.left(dot + 1) + QStringLiteral("XXXXXX") + name.mid(mark);
    auto temp = std::make_unique<QTemporaryFile>(workbook.absolutePath() + QLatin1Char('/') + pattern);
    if (!temp->open())
        cannotWrite(target, temp->errorString());
    markInUse(temp->handle());
    return temp;
}

// The sheet's XML from the package: small, it holds the header row only.
QByteArray inflatedPart(const ZipPackage::Part &part) {
    QByteArray packed = part.packedData;
    if (part.method == 0)
        return packed;
    QByteArray out(qsizetype(part.plain), Qt::Uninitialized);
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return {};
    z.next_in = reinterpret_cast<Bytef *>(packed.data());
    z.avail_in = uInt(packed.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return rc == Z_STREAM_END && z.avail_out == 0 ? out : QByteArray();
}

} // namespace

void setSaveDialogHook(SaveDialogHook hook) { hookSlot() = std::move(hook); }

void setStreamedSheet(bool on) { streamedSheetSlot() = on; }
bool streamedSheet() { return streamedSheetSlot(); }

QStringList openExportJournal(const QString &folder) {
    setInPlaceJournalFolder(folder);
    return recoverInterruptedExports();
}

QString proposedExportPath(const QString &suggestedName) {
    const QString folder = allUsersDataFolder();
    if (folder.isEmpty()) {
#ifdef _WIN32
        return QStringLiteral("\\") + suggestedName;
#else
        return suggestedName;
#endif
    }
    return QDir::toNativeSeparators(folder) + QDir::separator() + suggestedName;
}

QString forcedXlsxName(const QString &chosenName) {
    QString name = QDir::fromNativeSeparators(chosenName);
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > slash && dot >= 0) {
        if (name.mid(dot).compare(QLatin1String(".xlsx"), Qt::CaseInsensitive) != 0)
            name = name.left(dot) + QStringLiteral(".xlsx");
    } else {
        name += QStringLiteral(".xlsx");
    }
    return name;
}

QString sheetNameFor(const QString &path) {
    QString name = QDir::fromNativeSeparators(path);
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    for (QChar &c : name) {
        const char16_t u = c.unicode();
        if (u == 0 || u == 3 || u == u'*' || u == u'/' || u == u':' || u == u'?' || u == u'[' || u == u'\\' || u == u']')
            c = QLatin1Char(' ');
    }
    if (name.size() > 31) {
        name.truncate(31);
        if (name.back().isHighSurrogate())
            name.chop(1);
    }
    while (name.startsWith(QLatin1Char('\'')))
        name.remove(0, 1);
    while (name.endsWith(QLatin1Char('\'')))
        name.chop(1);
    return name;
}

void exportGrid(DataGrid &grid, QLabel &lastFileLabel, const QString &suggestedName) {
    const QString filter = QStringLiteral("*.xlsx");
    const QString proposal = proposedExportPath(suggestedName);
    QString chosen;
    if (hookSlot())
        chosen = hookSlot()(filter, proposal);
    else
        chosen = QFileDialog::getSaveFileName(grid.window(), QString(), proposal, filter, nullptr,
                                              QFileDialog::DontConfirmOverwrite);
    if (chosen.isEmpty())
        return;
    writeWorkbook(grid, forcedXlsxName(chosen));
    lastFileLabel.setText(QDir::toNativeSeparators(chosen));
}

void openLastFile(const QLabel &lastFileLabel) {
    const QString path = lastFileLabel.text();
    if (path.isEmpty())
        return;
    // The label keeps the name as chosen; the file written carries the forced extension.
    QDesktopServices::openUrl(QUrl::fromLocalFile(forcedXlsxName(path)));
}

// The workbook is written by libxlsxwriter (in constant-memory mode: rows go to disk as they are
// written) to a temporary file beside the target (see placeFor), with libxlsxwriter's own
// temporary files in the same folder, so a small system temporary folder never limits the size
// of a sheet. The target is held from the start without being changed, so a file another
// program has open is refused before anything is gathered, and it is replaced only by a
// finished, synced and re-read workbook: whatever fails on the way, the previous workbook stays
// as it was.
void writeWorkbook(DataGrid &grid, const QString &path) {
    // Qt's form for the work, the system's form for what the messages name.
    const QString file = QDir::fromNativeSeparators(path);
    const QString target = QDir::toNativeSeparators(file);
    ExclusiveFile held;
    if (!held.hold(file))
        cannotCreate(target, held.reason());
    // An earlier export killed while it wrote into this file left a copy of the previous
    // workbook: it goes back first, or the export stops and says where it is.
    if (!held.recoverInterruptedOverwrite())
        cannotWrite(target, held.reason() + QStringLiteral(". ") + held.keptFiles());
    WorkbookPlace place = placeFor(held, target);

    QProgressBar *progress = grid.progressBar();
    BusyState busy(grid, progress);
    // Input is refused and Esc or a stop control ends the export, as for a database operation.
    // A stop leaves no temporary file behind and the previous workbook as it was.
    const db::Activity::Scope activity;
    auto stopWhenAsked = [] {
        if (db::Activity::instance().cancelRequested())
            throw db::AppError::silentAbort();
    };
    grid.expandAllGroups();

    const ShownRowsView model = grid.shownRowsView();
    const db::Dataset *dataset = grid.dataset();
    const db::RowSet emptyRows;
    const db::RowSet &rows = dataset ? dataset->rows() : emptyRows;
    const int levels = model.groupLevels();
    const std::vector<ColumnPlan> cols = planColumns(grid, model);
    const qsizetype shownRows = model.rowCount();
    // The totals go where the grid shows them; values still being computed are waited for here
    // (beside the window over a large result) and never written stale or missing.
    const grid::TotalsView totalsView = grid.totalsView();
    if (!totalsView.bringIn())
        throw db::AppError(QStringLiteral("The grid's totals are not ready yet; export again once they are shown"));
    std::vector<TotalsRows::Column> totalColumns;
    for (const ColumnPlan &c : cols)
        totalColumns.push_back(TotalsRows::Column{c.modelColumn, c.type, c.align});
    const int footerRows = (!totalsView.isEmpty() && std::any_of(cols.begin(), cols.end(), [&](const ColumnPlan &c) {
                               return totalsView.kind(c.modelColumn) != grid::TotalsView::Kind::None;
                           })) ? 1 : 0;
    if (shownRows + 1 + footerRows > maxSheetRows)
        throw db::AppError(QStringLiteral("The grid shows %1 rows; a worksheet holds at most %2 below its header")
                               .arg(shownRows)
                               .arg(maxSheetRows - 1 - footerRows));

    // Zip64 only when the sheet's XML could pass 4 GB: older readers stumble on it otherwise.
    const bool zip64 = double(shownRows) * double(std::max<size_t>(cols.size(), 1)) * 120.0 > 3.5e9;
    // Streamed, the rows become XML here and are compressed on the other cores as they come,
    // straight into the workbook's zip; libxlsxwriter writes the rest of the package (styles,
    // the workbook, the sheet's settings and its header row) into a temporary of its own first.
    // A sheet with totals (formulas) is written by libxlsxwriter whole, as before.
    const bool streamed = streamedSheet() && !cols.empty() && footerRows == 0;
    std::unique_ptr<QTemporaryFile> packageFile = streamed ? packageTemporary(place, target) : nullptr;
    const QByteArray tempName = QFile::encodeName((streamed ? packageFile : place.temp)->fileName());
    QByteArray tmpDir = QFile::encodeName(QFileInfo(place.temp->fileName()).absolutePath());
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmpDir.data();
    options.use_zip64 = zip64 && !streamed ? LXW_TRUE : LXW_FALSE;
    WorkbookHandle wb;
    wb.wb = workbook_new_opt(tempName.constData(), &options);
    if (!wb.wb)
        cannotWrite(target, QStringLiteral("Cannot start the workbook"));

    QString sheet = sheetNameFor(target);
    QByteArray sheetUtf8 = sheet.toUtf8();
    if (sheet.isEmpty() || workbook_validate_sheet_name(wb.wb, sheetUtf8.constData()) != LXW_NO_ERROR)
        sheetUtf8 = "Sheet1";
    lxw_worksheet *ws = workbook_add_worksheet(wb.wb, sheetUtf8.constData());
    if (!ws)
        cannotWrite(target, QStringLiteral("Cannot add the worksheet"));

    const CellFormat &fmt = model.format();
    const QString datePattern = SpreadsheetValues::excelNumberFormat(fmt.shortDatePattern());
    const QString dateTimePattern = datePattern + QLatin1Char(' ') + SpreadsheetValues::excelNumberFormat(fmt.shortTimePattern());
    FormatSet formats(wb.wb, grid.look(), grid.font(), datePattern, dateTimePattern);
    const double rowPoints = pointsFromPixels(grid.rowHeight());
    SheetWriter writer(ws, formats, model, rows, cols, target, rowPoints);
    QList<int> widths;
    for (const ColumnPlan &c : cols)
        widths.push_back(c.width);
    writer.writeLayout(widths, pointsFromPixels(grid.headerHeight()), levels);
    writer.writeHeader();
    TotalsRows totals(
        totalsView, model, std::move(totalColumns),
        [&formats](bool groupRow, int date, int align) {
            return formats.total(groupRow, date == 1 ? Kind::Date : date == 2 ? Kind::DateTime : Kind::General, align);
        },
        [&writer](lxw_error rc) { writer.check(rc); });
    totals.planGroups(1);
    const int recordLevel = std::min(levels, 7);

    // The streamed sheet: the package is closed before the rows, with the sheet's extent and
    // outline depth as the rows will give them, and its sheet's XML is cut where the rows go.
    std::unique_ptr<ZipPackage> package;
    std::unique_ptr<ChunkedDeflate> deflate;
    std::unique_ptr<SheetXml> xml;
    std::vector<ZipPackage::Part> parts;
    size_t sheetPart = 0;
    QByteArray sheetTail;
    const std::vector<qsizetype> &ordered = model.orderedRows();
    // Every shown row in turn, group rows above their records; `each` is called every 1024
    // records and stops the pass by returning false.
    auto writeRows = [&](const std::function<bool(qsizetype shown)> &each) {
        qsizetype shown = 0;
        for (qsizetype s = 0, runs = model.runCount(); s < runs; ++s) {
            const ShownRowsView::Run seg = model.run(s);
            if (seg.group >= 0) {
                writer.writeGroupRow(lxw_row_t(1 + shown), seg.group, totals);
                ++shown;
                continue;
            }
            for (qsizetype k = seg.begin; k < seg.end; ++k, ++shown) {
                writer.writeRecord(lxw_row_t(1 + shown), ordered[size_t(k)], shown % 2 == 0, recordLevel);
                if ((shown & 1023) == 0 && !each(shown))
                    return shown;
            }
        }
        return shown;
    };
    if (streamed) {
        writer.startDryRun(levels);
        writeRows([&](qsizetype) { return !writer.dryRunSawAll(); });
        writer.endDryRun();
        int deepest = 0;
        for (qsizetype s = 0, runs = model.runCount(); s < runs; ++s) {
            const ShownRowsView::Run seg = model.run(s);
            deepest = std::max(deepest, seg.group >= 0 ? std::min(model.groupLevel(seg.group), 7)
                                                        : seg.end > seg.begin ? recordLevel : 0);
        }
        if (shownRows > 0)
            ws->dim_rowmax = lxw_row_t(shownRows);
        ws->outline_row_level = uint8_t(deepest);
        const QString closed = closeInBackground(wb);
        if (!closed.isEmpty())
            cannotWrite(target, closed);
        QString reason;
        parts = ZipPackage::partsOf(*packageFile, &reason);
        const QByteArray sheetName = "xl/worksheets/sheet1.xml";
        while (sheetPart < parts.size() && parts[sheetPart].name != sheetName)
            ++sheetPart;
        if (parts.empty() || sheetPart == parts.size())
            cannotWrite(target, reason.isEmpty() ? QStringLiteral("The package around the sheet is damaged") : reason);
        const QByteArray sheetXml = inflatedPart(parts[sheetPart]);
        const qsizetype cut = sheetXml.lastIndexOf("</sheetData>");
        if (cut < 0)
            cannotWrite(target, QStringLiteral("The package around the sheet is damaged"));
        sheetTail = sheetXml.mid(cut);
        packageFile.reset(); // its parts are in memory: one temporary while the rows are written

        package = std::make_unique<ZipPackage>(*place.temp, zip64);
        for (size_t i = 0; i < sheetPart; ++i)
            package->copyPart(parts[i]);
        package->beginStreamedPart(sheetName);
        if (!package->errorString().isEmpty())
            cannotWrite(target, package->errorString());
        ZipPackage *out = package.get();
        deflate = std::make_unique<ChunkedDeflate>(sheetDeflateLevel, std::max(QThread::idealThreadCount(), 1),
                                                   [out](const char *p, size_t n) { return out->writeStreamed(p, qint64(n)); });
        xml = std::make_unique<SheetXml>(*deflate);
        xml->raw(std::string_view(sheetXml.constData(), size_t(cut)));
        writer.streamTo(xml.get(), package.get());
    }

    progress->setRange(0, int(std::min<qsizetype>(shownRows, INT_MAX)));
    progress->setValue(0);
    progress->setFormat(QStringLiteral("Exporting %p%"));
    QElapsedTimer clock;
    clock.start();
    qint64 lastPaint = 0;
    auto keepPainting = [&](qsizetype done, bool force) {
        if (!force && clock.elapsed() - lastPaint < 100)
            return;
        lastPaint = clock.elapsed();
        if (!progress->isVisible() && (force || clock.elapsed() > 300))
            progress->show();
        progress->setValue(int(done));
        {
            const db::Activity::Wait waiting;
            QCoreApplication::processEvents();
        }
        stopWhenAsked();
    };

    const qsizetype shown = writeRows([&](qsizetype done) {
        if (writer.sheetDataFailed()) // a full disk stops the export at once
            writer.checkedSheetData();
        keepPainting(done, false);
        return true;
    });
    if (!totals.isEmpty()) {
        writer.check(worksheet_set_row(ws, lxw_row_t(1 + shown), pointsFromPixels(grid.headerHeight()), nullptr));
        totals.writeFooter(ws, lxw_row_t(1 + shown), 1, lxw_row_t(shown));
    }
    const qint64 sheetDataBytes = writer.checkedSheetData();

    progress->setRange(0, 0);
    progress->setFormat(QStringLiteral("Writing the file"));
    keepPainting(shown, true);
    if (streamed) {
        xml->raw(std::string_view(sheetTail.constData(), size_t(sheetTail.size())));
        if (!xml->flush() || !deflate->finish()
            || !package->endStreamedPart(deflate->crc(), deflate->plainBytes(), deflate->packedBytes()))
            cannotWrite(target, package->errorString().isEmpty() ? QStringLiteral("The sheet could not be compressed")
                                                                 : package->errorString());
        for (size_t i = sheetPart + 1; i < parts.size(); ++i)
            package->copyPart(parts[i]);
        if (!package->finish())
            cannotWrite(target, package->errorString());
    } else {
        const QString closeFailure = closeInBackground(wb);
        if (!closeFailure.isEmpty())
            cannotWrite(target, closeFailure);
    }
    stopWhenAsked(); // the last moment: after this the previous workbook is replaced
    putInPlace(held, place, target, sheetDataBytes);
}

} // namespace workbook
