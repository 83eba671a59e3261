// The pieces the sheet's stream is made of: the number texts of its cells and the deflate that
// runs on worker threads (chunks compressed apart, joined into one zip member's stream).
#include "workbook/ChunkedDeflate.h"
#include "workbook/SheetXml.h"
#include "workbook/XmlNumber.h"
#include "workbook/ZipPackage.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include <xlsxwriter.h>
#include <zlib.h>

#include <cfloat>
#include <clocale>
#include <cstring>
#include <random>

using workbook::ChunkedDeflate;

namespace {

QByteArray numberText(double v) {
    char out[workbook::xmlNumberMaxChars];
    return QByteArray(out, qsizetype(workbook::writeXmlNumber(out, v)));
}

// A report's sheet in miniature: rows that repeat most of their text, so that matches reach
// back across chunk boundaries, with a counter that keeps each row distinct.
QByteArray sheetLikeText(int rows) {
    QByteArray text;
    for (int i = 0; i < rows; ++i)
        text += "<row r=\"" + QByteArray::number(i + 2) + "\"><c r=\"A" + QByteArray::number(i + 2)
                + "\" s=\"3\" t=\"inlineStr\"><is><t>Articolul numarul " + QByteArray::number(i % 997)
                + " din lista</t></is></c><c r=\"B" + QByteArray::number(i + 2) + "\" s=\"4\"><v>"
                + QByteArray::number(i * 1.25) + "</v></c></row>";
    return text;
}

QByteArray randomBytes(int size) {
    std::mt19937 gen(7);
    QByteArray out(size, Qt::Uninitialized);
    for (char &c : out)
        c = char(gen());
    return out;
}

// Inflates a raw deflate stream; `ended` says whether it ends exactly where the data ends.
QByteArray inflated(const QByteArray &packed, bool &ended) {
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    QByteArray out, buf(1 << 16, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData()));
    z.avail_in = uInt(packed.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(buf.data());
        z.avail_out = uInt(buf.size());
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf.constData(), buf.size() - qsizetype(z.avail_out));
        if (rc == Z_BUF_ERROR && z.avail_in == 0)
            break;
    }
    ended = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return out;
}

qsizetype oneStreamSize(const QByteArray &text, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&z, uLong(text.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.constData()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    const qsizetype size = out.size() - qsizetype(z.avail_out);
    deflateEnd(&z);
    return size;
}

// Numbers' exponents without leading zeros: libxlsxwriter prints numbers with the C library's
// printf, whose exponents have two digits at least on Linux ("1.5E-07") and as few as they need
// under Windows' C runtime ("1.5E-7"); the same number either way.
QByteArray exponentsTrimmed(const QByteArray &xml) {
    return QString::fromUtf8(xml)
        .replace(QRegularExpression(QStringLiteral("E([+-])0+(\\d)")), QStringLiteral("E\\1\\2"))
        .toUtf8();
}

// The rows of a sheet libxlsxwriter wrote, between <sheetData> and </sheetData>.
QByteArray libxlsxwriterRows(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString error;
    for (const workbook::ZipPackage::Part &p : workbook::ZipPackage::partsOf(f, &error)) {
        if (p.name != "xl/worksheets/sheet1.xml")
            continue;
        bool ended = false;
        const QByteArray xml = inflated(p.packedData, ended);
        const qsizetype from = xml.indexOf("<sheetData>"), to = xml.lastIndexOf("</sheetData>");
        if (from < 0 || to < 0)
            return {};
        return xml.mid(from + 11, to - from - 11);
    }
    return {};
}

} // namespace

class TestSheetStream : public QObject {
    Q_OBJECT
private slots:
    void numberTexts_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("integer") << 120.0 << QByteArray("120");
        QTest::newRow("negative fraction") << -69.5 << QByteArray("-69.5");
        QTest::newRow("zero") << 0.0 << QByteArray("0");
        QTest::newRow("negative zero as %G") << -0.0 << QByteArray("-0");
        QTest::newRow("money %.16G writes with noise") << 8328.78 << QByteArray("8328.78");
        QTest::newRow("17 digits kept") << 0.1 + 0.2 << QByteArray("0.30000000000000004");
        QTest::newRow("date-time serial") << 45764.573263888889 << QByteArray("45764.57326388889");
        QTest::newRow("smallest plain") << 0.0001 << QByteArray("0.0001");
        QTest::newRow("small with exponent") << 1.5e-7 << QByteArray("1.5E-07");
        QTest::newRow("just below plain") << 1e-5 << QByteArray("1E-05");
        QTest::newRow("largest plain") << 9876543210000000.0 << QByteArray("9876543210000000");
        QTest::newRow("large with exponent") << 1e16 << QByteArray("1E+16");
        QTest::newRow("three exponent digits") << -2.5e-120 << QByteArray("-2.5E-120");
        QTest::newRow("largest double stays finite") << DBL_MAX << QByteArray("1.7976931348623157E+308");
        QTest::newRow("smallest subnormal") << 5e-324 << QByteArray("5E-324");
    }
    void numberTexts() {
        QFETCH(double, value);
        QFETCH(QByteArray, text);
        QCOMPARE(numberText(value), text);
    }

    // Every finite double reads back as itself, in the C locale's form whatever the C library's
    // numeric locale says (this suite runs under a Romanian locale too).
    void numberTextsReadBackExactly() {
        const bool romanian = std::setlocale(LC_NUMERIC, "ro_RO.UTF-8") != nullptr;
        auto restore = qScopeGuard([] { std::setlocale(LC_NUMERIC, "C"); });
        std::mt19937_64 gen(11);
        int checked = 0;
        for (int i = 0; i < 200000; ++i) {
            double v;
            if (i % 2 == 0) {
                const quint64 bits = gen();
                std::memcpy(&v, &bits, sizeof v);
                if (!std::isfinite(v))
                    continue;
            } else {
                v = double(qint64(gen() % 2000000000) - 1000000000) / 100.0; // money
            }
            const QByteArray text = numberText(v);
            bool ok = false;
            const double back = QLocale::c().toDouble(QString::fromLatin1(text), &ok);
            if (!ok || back != v || text.contains(','))
                QFAIL(qPrintable(QStringLiteral("%1 for %2 (numeric locale %3)")
                                     .arg(QString::fromLatin1(text), QString::number(v, 'g', 17), romanian ? "ro_RO" : "C")));
            ++checked;
        }
        QVERIFY(checked > 150000);
    }

    void deflatesToTheSameText_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("chunk");
        const QByteArray sheet = sheetLikeText(20000);
        QTest::newRow("empty") << QByteArray() << 2 << 4096;
        QTest::newRow("less than a chunk") << QByteArray("<sheetData/>") << 2 << 4096;
        QTest::newRow("exactly one chunk") << sheet.left(4096) << 2 << 4096;
        QTest::newRow("many chunks, one thread") << sheet << 1 << (64 << 10);
        QTest::newRow("many chunks, three threads") << sheet << 3 << (64 << 10);
        QTest::newRow("chunks smaller than the window") << sheet.left(300000) << 2 << 1000;
        QTest::newRow("incompressible") << randomBytes(700000) << 2 << (64 << 10);
    }
    void deflatesToTheSameText() {
        QFETCH(QByteArray, text);
        QFETCH(int, threads);
        QFETCH(int, chunk);
        QByteArray packed;
        ChunkedDeflate deflate(
            6, threads, [&packed](const char *p, size_t n) { packed.append(p, qsizetype(n)); return true; }, size_t(chunk));
        // in uneven pieces, as rows come
        for (qsizetype at = 0; at < text.size();) {
            const qsizetype n = std::min<qsizetype>(text.size() - at, 1 + (at * 7919) % 5000);
            QVERIFY(deflate.write(text.constData() + at, size_t(n)));
            at += n;
        }
        QVERIFY(deflate.finish());
        bool ended = false;
        QCOMPARE(inflated(packed, ended), text);
        QVERIFY(ended);
        QCOMPARE(deflate.crc(), quint32(crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef *>(text.constData()),
                                              uInt(text.size()))));
        QCOMPARE(deflate.plainBytes(), quint64(text.size()));
        QCOMPARE(deflate.packedBytes(), quint64(packed.size()));
    }

    // Each chunk sees the text before it: cut into chunks, a repetitive sheet compresses nearly as
    // well as in one stream (without the dictionary every chunk starts cold and grows).
    void chunksUseThePreviousTextAsDictionary() {
        const QByteArray text = sheetLikeText(40000);
        QByteArray packed;
        ChunkedDeflate deflate(6, 2, [&packed](const char *p, size_t n) { packed.append(p, qsizetype(n)); return true; },
                               16 << 10);
        QVERIFY(deflate.write(text.constData(), size_t(text.size())));
        QVERIFY(deflate.finish());
        const qsizetype single = oneStreamSize(text, 6);
        QVERIFY2(packed.size() < single * 1.05, qPrintable(QStringLiteral("%1 vs %2").arg(packed.size()).arg(single)));
    }

    // The compressed chunks leave while the text is still coming (a bounded number in flight),
    // and a failing sink stops everything: later writes fail and the sink is not called again.
    void boundsTheChunksInFlightAndStopsOnAFailedSink() {
        const QByteArray text = randomBytes(100 * 4096);
        int calls = 0;
        {
            ChunkedDeflate deflate(1, 2, [&calls](const char *, size_t) { ++calls; return true; }, 4096);
            QVERIFY(deflate.write(text.constData(), size_t(text.size())));
            QVERIFY2(calls >= 100 - 8, qPrintable(QString::number(calls))); // at most 2 * threads + 2 held back
            QVERIFY(deflate.finish());
            QCOMPARE(calls, 101); // 100 full chunks and the finishing one
        }
        calls = 0;
        ChunkedDeflate failing(1, 2, [&calls](const char *, size_t) { return ++calls < 3; }, 4096);
        QVERIFY(!failing.write(text.constData(), size_t(text.size())));
        QVERIFY(!failing.finish());
        QCOMPARE(calls, 3);
    }

    // Row by row the text libxlsxwriter writes for the same calls: row heights and outline
    // levels, blanks, numbers, texts that need escaping or keep their white space, an empty
    // text, and formulas with their values as last calculated (the totals rows write those).
    void writesRowsAsLibxlsxwriterDoes() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("rows.xlsx"));
        const QByteArray name = QFile::encodeName(path);
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        lxw_workbook *wb = workbook_new_opt(name.constData(), &options);
        QVERIFY(wb);
        lxw_worksheet *ws = workbook_add_worksheet(wb, "S");
        lxw_format *a = workbook_add_format(wb);
        format_set_bold(a);
        lxw_format *b = workbook_add_format(wb);
        format_set_italic(b);

        QByteArray packed;
        ChunkedDeflate deflate(1, 1, [&packed](const char *p, size_t n) { packed.append(p, qsizetype(n)); return true; });
        workbook::SheetXml xml(deflate);
        struct Cell {
            char kind; // b blank, n number, t text, f formula
            double number;
            const char *text;
            lxw_format *format;
        };
        struct Row {
            double height;
            int level;
            std::vector<Cell> cells;
        };
        const std::vector<Row> rows = {
            {15, 0, {{'t', 0, "Articol & <pret>", a}, {'t', 0, " spatiu", a}, {'t', 0, "tab\t", a}}},
            {12.75, 1, {{'n', 12.5, nullptr, b}, {'n', -0.001, nullptr, b}, {'b', 0, nullptr, b}, {'t', 0, "", b}}},
            {12.75, 2, {{'n', 1e20, nullptr, b}, {'n', 1.5e-7, nullptr, a}, {'t', 0, "ctl\x01\x1F\rend\n", b}}},
            {15, 0, {{'t', 0, "\xC4\x83\xC3\xAE\xC8\x99\xC8\x9B \xE2\x82\xAC", a}, {'f', 123.45, "SUBTOTAL(109,B2:B3)", a},
                     {'f', 2, "IF(A1<>\"\",1,2)", nullptr}, {'n', 7, nullptr, nullptr}}},
            {20.25, 3, {{'b', 0, nullptr, a}, {'t', 0, "ultim", b}}},
        };
        for (size_t r = 0; r < rows.size(); ++r) {
            const Row &row = rows[r];
            const lxw_row_t n = lxw_row_t(r);
            if (row.height != 15 || row.level != 0) {
                lxw_row_col_options o{0, uint8_t(row.level), 0};
                QCOMPARE(worksheet_set_row_opt(ws, n, row.height, nullptr, &o), LXW_NO_ERROR);
            }
            xml.beginRow(n, row.height, row.level);
            for (size_t c = 0; c < row.cells.size(); ++c) {
                const Cell &cell = row.cells[c];
                const lxw_col_t col = lxw_col_t(c);
                const int xf = cell.format ? lxw_format_get_xf_index(cell.format) : 0;
                switch (cell.kind) {
                case 'b':
                    worksheet_write_blank(ws, n, col, cell.format);
                    xml.blank(uint16_t(c), xf);
                    break;
                case 'n':
                    worksheet_write_number(ws, n, col, cell.number, cell.format);
                    xml.number(uint16_t(c), cell.number, xf);
                    break;
                case 't':
                    worksheet_write_string(ws, n, col, cell.text, cell.format);
                    xml.text(uint16_t(c), std::string_view(cell.text), xf);
                    break;
                case 'f':
                    worksheet_write_formula_num(ws, n, col, cell.text, cell.format, cell.number);
                    xml.formula(uint16_t(c), std::string_view(cell.text), cell.number, xf);
                    break;
                }
            }
            xml.endRow();
        }
        QCOMPARE(workbook_close(wb), LXW_NO_ERROR);
        QVERIFY(xml.flush());
        QVERIFY(deflate.finish());
        bool ended = false;
        QCOMPARE(exponentsTrimmed(inflated(packed, ended)), exponentsTrimmed(libxlsxwriterRows(path)));
        QVERIFY(ended);
    }

    // Dropped before it finished (a cancelled export): it returns at once, whatever was queued.
    void dropsQueuedWorkWhenDestroyed() {
        const QByteArray text = sheetLikeText(100000);
        QElapsedTimer clock;
        {
            ChunkedDeflate deflate(9, 1, [](const char *, size_t) { return true; }, 1 << 20);
            QVERIFY(deflate.write(text.constData(), size_t(text.size())));
            clock.start();
        }
        QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestSheetStream)
#include "tst_sheetstream.moc"
