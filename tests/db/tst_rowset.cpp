#include "db/RowSet.h"

#include <QRandomGenerator>
#include <QThreadPool>
#include <QtTest>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

using db::FieldDef;
using db::RowSet;

namespace {

using Cell = std::optional<QString>; // nullopt: NULL
using Cells = std::vector<Cell>;

// Fills a one-column text row set the way a fetch does: PostgreSQL text (UTF-8) per value.
RowSet fetched(const Cells &cells, bool squeeze = true) {
    RowSet rs({FieldDef::text(QStringLiteral("t"), 0)});
    for (const Cell &c : cells) {
        if (c) {
            const QByteArray u = c->toUtf8();
            rs.appendPgText(0, u.constData(), u.size());
        } else {
            rs.appendNull(0);
        }
        rs.finishRow();
    }
    if (squeeze)
        rs.squeeze();
    return rs;
}

// Every row reads back as written; the first mismatch is named.
void compareCells(const RowSet &rs, int col, const Cells &cells) {
    QCOMPARE(rs.rowCount(), qsizetype(cells.size()));
    for (size_t r = 0; r < cells.size(); ++r) {
        const Cell &c = cells[r];
        if (rs.isNull(qsizetype(r), col) != !c.has_value() || rs.text(qsizetype(r), col) != (c ? *c : QString()))
            QFAIL(qPrintable(QStringLiteral("row %1: expected %2, read %3%4")
                                 .arg(r)
                                 .arg(c ? *c : QStringLiteral("NULL"))
                                 .arg(rs.isNull(qsizetype(r), col) ? QStringLiteral("NULL ") : QString())
                                 .arg(rs.text(qsizetype(r), col).left(40))));
    }
}

Cells repeated(int rows, int distinct) {
    Cells out;
    for (int r = 0; r < rows; ++r)
        out.push_back(QStringLiteral("Articol %1").arg((r * 7919) % distinct));
    return out;
}

// Values drawn at random from `distinct` ones.
Cells drawn(int rows, int distinct) {
    QRandomGenerator rng(7);
    Cells out;
    for (int r = 0; r < rows; ++r)
        out.push_back(QStringLiteral("Partener %1").arg(rng.bounded(distinct)));
    return out;
}

// Each value on `run` rows in a row, as a sorted report has them.
Cells runs(int rows, int run) {
    Cells out;
    for (int r = 0; r < rows; ++r)
        out.push_back(QStringLiteral("Cod %1").arg(r / run));
    return out;
}

Cells unique(int rows, int from = 0) {
    Cells out;
    for (int r = 0; r < rows; ++r)
        out.push_back(QStringLiteral("FF-%1").arg(from + r));
    return out;
}

} // namespace

class TestRowSet : public QObject {
    Q_OBJECT
private slots:
    void storesTextColumns_data();
    void storesTextColumns();
    void editsKeepOtherRows_data();
    void editsKeepOtherRows();
    void nullBitsFollowRemovedRows();
    void typedColumnsUnchanged();
    void largeColumnsKeepValuesAsTheyGrowAndShrink();
    void numbersComeBackExactly_data();
    void numbersComeBackExactly();
    void everyTwoDecimalNumberComesBackExactly();
    void columnVectorEdits();
};

void TestRowSet::storesTextColumns_data() {
    QTest::addColumn<Cells>("cells");
    QTest::addColumn<bool>("encoded"); // after the fetch

    QTest::newRow("few distinct values") << repeated(20000, 7) << true;
    QTest::newRow("ids wider than a byte") << repeated(20000, 3000) << true;
    QTest::newRow("ids wider than two bytes") << runs(300000, 4) << true;
    QTest::newRow("all distinct") << unique(70000) << false;
    QTest::newRow("drawn at random from many values") << drawn(300000, 50000) << true;
    QTest::newRow("few rows, all distinct") << unique(100) << true;
    Cells empties(5000, QString(""));
    empties[17] = std::nullopt;
    QTest::newRow("empty values and a NULL") << empties << true;
    Cells nulls(5000, std::nullopt);
    nulls[4999] = QStringLiteral("last");
    QTest::newRow("NULL apart from the last row") << nulls << true;
    Cells mixed = repeated(9000, 12);
    for (size_t r = 0; r < mixed.size(); r += 3)
        mixed[r] = r % 2 ? Cell(QString()) : std::nullopt; // "" and NULL side by side
    QTest::newRow("NULL and empty told apart") << mixed << true;
    Cells longs = repeated(6000, 5);
    longs[10] = QString(200000, QLatin1Char('x'));
    longs[5999] = QString(150000, QChar(0x0219));
    QTest::newRow("very long values") << longs << true;
    Cells astral;
    for (int r = 0; r < 8000; ++r)
        astral.push_back(QString::fromUtf8(r % 2 ? "\xF0\x9F\x98\x80 zâmbet" : "\xF0\x90\x8D\x88\xC8\x99") + QString::number(r % 9));
    QTest::newRow("values outside the BMP") << astral << true;
    Cells turning = repeated(30000, 40);
    const Cells tail = unique(70000);
    turning.insert(turning.end(), tail.begin(), tail.end());
    QTest::newRow("repetitive, then unique half-way") << turning << false;
    Cells turningLate = unique(20000);
    const Cells rep = repeated(97000, 30);
    turningLate.insert(turningLate.end(), rep.begin(), rep.end());
    QTest::newRow("unique at first, then repetitive") << turningLate << true;
}

void TestRowSet::storesTextColumns() {
    QFETCH(Cells, cells);
    QFETCH(bool, encoded);
    const RowSet rs = fetched(cells);
    compareCells(rs, 0, cells);
    QCOMPARE(rs.isEncoded(0), encoded);
    if (encoded) {
        // the dictionary holds each value once, and the ids lead to the rows' values
        QSet<QString> seen;
        for (qsizetype id = 0; id < rs.distinctCount(0); ++id) {
            const QString v = rs.distinctText(0, id).toString();
            QVERIFY2(!seen.contains(v), qPrintable(v));
            seen.insert(v);
        }
        for (qsizetype r = 0; r < rs.rowCount(); r += 97)
            QCOMPARE(rs.distinctText(0, rs.textId(r, 0)), rs.text(r, 0));
    }
    // A copy made in the middle of the fetch goes on correctly too (the lookup table is rebuilt).
    RowSet half = fetched(Cells(cells.begin(), cells.begin() + qsizetype(cells.size() / 2)));
    for (size_t r = cells.size() / 2; r < cells.size(); ++r) {
        if (cells[r])
            half.appendValue(0, *cells[r]);
        else
            half.appendNull(0);
        half.finishRow();
    }
    compareCells(half, 0, cells);
}

// Inserting, changing and removing single rows (pending inserts and deletes) on an encoded
// column and on a plain one.
void TestRowSet::editsKeepOtherRows_data() {
    QTest::addColumn<Cells>("cells");
    QTest::newRow("encoded") << repeated(10000, 50);
    QTest::newRow("plain") << unique(70000);
}

void TestRowSet::editsKeepOtherRows() {
    QFETCH(Cells, cells);
    RowSet rs = fetched(cells);
    const bool wasEncoded = rs.isEncoded(0);

    const qsizetype added = rs.appendNullRow();
    cells.push_back(std::nullopt);
    QCOMPARE(added, qsizetype(cells.size() - 1));
    rs.setValue(added, 0, QStringLiteral("new value ș"));
    cells.back() = QStringLiteral("new value ș");
    rs.setValue(3, 0, QVariant());
    cells[3] = std::nullopt;
    rs.setValue(4, 0, QStringLiteral("Articol 1"));
    cells[4] = QStringLiteral("Articol 1");
    rs.setValue(3, 0, QStringLiteral(""));
    cells[3] = QString();
    for (qsizetype r : {qsizetype(cells.size() - 1), qsizetype(5000), qsizetype(0), qsizetype(63), qsizetype(64)}) {
        rs.removeRow(r);
        cells.erase(cells.begin() + r);
    }
    compareCells(rs, 0, cells);
    QCOMPARE(rs.isEncoded(0), wasEncoded);
}

// The null bits of several columns across word boundaries while rows come and go.
void TestRowSet::nullBitsFollowRemovedRows() {
    RowSet rs({FieldDef::integer(QStringLiteral("i")), FieldDef::text(QStringLiteral("t"), 0)});
    std::vector<bool> nullI, nullT;
    for (int r = 0; r < 300; ++r) {
        const bool ni = r % 3 == 0, nt = r % 5 == 1;
        if (ni) rs.appendNull(0); else rs.appendValue(0, r);
        if (nt) rs.appendNull(1); else rs.appendValue(1, QString::number(r % 4));
        rs.finishRow();
        nullI.push_back(ni);
        nullT.push_back(nt);
    }
    for (qsizetype r : {qsizetype(299), qsizetype(0), qsizetype(63), qsizetype(64), qsizetype(127), qsizetype(200), qsizetype(191)}) {
        rs.removeRow(r);
        nullI.erase(nullI.begin() + r);
        nullT.erase(nullT.begin() + r);
    }
    rs.appendNullRow();
    nullI.push_back(true);
    nullT.push_back(true);
    QCOMPARE(rs.rowCount(), qsizetype(nullI.size()));
    for (qsizetype r = 0; r < rs.rowCount(); ++r) {
        QVERIFY2(rs.isNull(r, 0) == nullI[size_t(r)], qPrintable(QString::number(r)));
        QVERIFY2(rs.isNull(r, 1) == nullT[size_t(r)], qPrintable(QString::number(r)));
    }
}

// Numbers, dates and Booleans next to the encoded text keep their values and NULLs.
void TestRowSet::typedColumnsUnchanged() {
    RowSet rs({FieldDef::date(QStringLiteral("d")), FieldDef::real(QStringLiteral("f")), FieldDef::boolean(QStringLiteral("b")),
               FieldDef::text(QStringLiteral("t"), 0)});
    const char *const rows[][4] = {{"2025-03-01", "12.5", "t", "FF"}, {nullptr, "-0", "f", nullptr}, {"2025-03-31", nullptr, nullptr, "FF"}};
    for (const auto &row : rows) {
        for (int c = 0; c < 4; ++c) {
            if (row[c])
                rs.appendPgText(c, row[c], qsizetype(qstrlen(row[c])));
            else
                rs.appendNull(c);
        }
        rs.finishRow();
    }
    rs.squeeze();
    QCOMPARE(rs.date(0, 0), QDate(2025, 3, 1));
    QVERIFY(rs.isNull(1, 0));
    QCOMPARE(rs.real(0, 1), 12.5);
    QVERIFY(rs.isNull(2, 1) && !rs.isNull(1, 1));
    QCOMPARE(rs.boolean(0, 2), true);
    QVERIFY(rs.isNull(2, 2) && !rs.boolean(1, 2));
    QCOMPARE(rs.value(2, 3), QVariant(QStringLiteral("FF")));
    QCOMPARE(rs.value(1, 3), QVariant());
    QCOMPARE(rs.textId(0, 3), rs.textId(2, 3));
}

// Columns past the size where their buffers are whole pages, which grow and shrink by moving
// pages rather than copying: every value stays, through growth, the trim at the end, a copy
// that grows on its own, rows removed from the middle, and the old rows freed by a worker.
void TestRowSet::largeColumnsKeepValuesAsTheyGrowAndShrink() {
    RowSet rs({FieldDef{QStringLiteral("n"), db::FieldType::LargeInt, 0, false}, FieldDef::real(QStringLiteral("f")), FieldDef::text(QStringLiteral("t"), 0)});
    auto text = [](qsizetype r) { return QStringLiteral("valoare %1").arg(r * 7919); };
    auto append = [&](RowSet &into, qsizetype r) {
        const QByteArray n = QByteArray::number(r * 7919), f = QByteArray::number(double(r) / 8, 'g', 17), t = text(r).toUtf8();
        into.appendPgText(0, n.constData(), n.size());
        if (r % 97 == 0)
            into.appendNull(1);
        else
            into.appendPgText(1, f.constData(), f.size());
        into.appendPgText(2, t.constData(), t.size());
        into.finishRow();
    };
    // The row's values at position `at`, the row having been `r` when written.
    auto check = [&](const RowSet &s, qsizetype at, qsizetype r) {
        if (s.int64(at, 0) != r * 7919 || s.isNull(at, 1) != (r % 97 == 0) || (r % 97 != 0 && s.real(at, 1) != double(r) / 8)
            || s.text(at, 2) != text(r))
            return false;
        return true;
    };
    auto checkAll = [&](const RowSet &s, qsizetype rows, const char *when) {
        QCOMPARE(s.rowCount(), rows);
        for (qsizetype r = 0; r < rows; ++r)
            QVERIFY2(check(s, r, r), qPrintable(QStringLiteral("%1: row %2").arg(QLatin1String(when)).arg(r)));
    };

    const qsizetype rows = 700000; // 5.6 MB of integers, some 20 MB of text
    for (qsizetype r = 0; r < rows / 2; ++r)
        append(rs, r);
    checkAll(rs, rows / 2, "half-way");
    for (qsizetype r = rows / 2; r < rows; ++r)
        append(rs, r);
    QVERIFY(!rs.isEncoded(2));
    const qsizetype grown = rs.memoryBytes();
    rs.squeeze();
    QVERIFY2(rs.memoryBytes() < grown, "the trim gave nothing back");
    checkAll(rs, rows, "trimmed");

    RowSet copy = rs;
    for (qsizetype r = rows; r < rows + 1000; ++r)
        append(copy, r);
    checkAll(copy, rows + 1000, "the copy grown");
    checkAll(rs, rows, "the original after its copy grew");

    for (qsizetype at : {qsizetype(rows - 1), qsizetype(400000), qsizetype(0)})
        copy.removeRow(at);
    QVERIFY(check(copy, 0, 1) && check(copy, 399998, 399999) && check(copy, 399999, 400001)
            && check(copy, rows - 3, rows) && check(copy, rows + 996, rows + 999));

    RowSet::releaseInBackground(std::move(copy));
    QThreadPool::globalInstance()->waitForDone();
    checkAll(rs, rows, "after the copy was freed");
}

// A number column read back gives the very double the server's text parses to, bit for bit,
// whether the column stays in its narrow form or has to turn wide part-way; NULLs stay NULL.
void TestRowSet::numbersComeBackExactly_data() {
    QTest::addColumn<QStringList>("texts"); // "" is NULL
    QTest::addColumn<bool>("narrow");       // the column should stay in 4 bytes a row
    QTest::newRow("prices") << QStringList{"12.50", "0.99", "", "150", "-3.07"} << true;
    QTest::newRow("more decimals later: the values held are scaled") << QStringList{"1", "24", "1.5", "2.25", "0.0001", "7"} << true;
    QTest::newRow("the largest scaled values") << QStringList{"214748.3647", "-214748.3647", "2147483647"} << false;
    QTest::newRow("integers at the edge of 32 bits") << QStringList{"2147483647", "-2147483647", "0"} << true;
    QTest::newRow("beyond 32 bits") << QStringList{"1", "2147483648", "3"} << false;
    QTest::newRow("scaling up would overflow") << QStringList{"2000000000", "0.5", "12"} << false;
    QTest::newRow("five decimals") << QStringList{"1.5", "0.00001", "2"} << false;
    QTest::newRow("not a short decimal") << QStringList{"0.30000000000000004", "1"} << false;
    QTest::newRow("negative zero") << QStringList{"0", "-0", "0"} << false;
    QTest::newRow("not a number and infinities") << QStringList{"1.5", "NaN", "Infinity", "-Infinity"} << false;
    QTest::newRow("very large and very small") << QStringList{"1e300", "5e-324", "12.5"} << false;
    // numeric has a wider range than a double: beyond it the value rounds to ±infinity or a
    // signed zero, as the text itself would; never to NULL.
    QTest::newRow("beyond a double's range")
        << QStringList{"1e400", "-1e400", "1e-400", "-1e-400", "0.000001e-320", "123456.7e306", "-1.5e99999999999999999999", "12.5"}
        << false;
    QTest::newRow("only NULLs") << QStringList{"", ""} << true;
}

void TestRowSet::numbersComeBackExactly() {
    QFETCH(QStringList, texts);
    QFETCH(bool, narrow);
    RowSet rs({FieldDef::real(QStringLiteral("f"))});
    for (const QString &t : texts) {
        const QByteArray u = t.toUtf8();
        if (t.isEmpty())
            rs.appendNull(0);
        else
            rs.appendPgText(0, u.constData(), u.size());
        rs.finishRow();
    }
    rs.squeeze();
    for (int r = 0; r < texts.size(); ++r) {
        const QString &t = texts[r];
        QCOMPARE(rs.isNull(r, 0), t.isEmpty());
        double expected = 0;
        if (t == QLatin1String("NaN"))
            expected = std::numeric_limits<double>::quiet_NaN();
        else if (t.endsWith(QLatin1String("Infinity")))
            expected = t.startsWith(u'-') ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        else if (!t.isEmpty())
            expected = std::strtod(t.toLatin1().constData(), nullptr); // the C library rounds beyond the range too
        const double got = rs.real(r, 0);
        QVERIFY2(std::memcmp(&got, &expected, sizeof got) == 0 || (std::isnan(got) && std::isnan(expected)),
                 qPrintable(QStringLiteral("%1 read back as %2").arg(t).arg(got, 0, 'g', 17)));
        QCOMPARE(rs.value(r, 0).isNull(), t.isEmpty());
    }
    QCOMPARE(rs.memoryBytes() - qsizetype(sizeof(quint64)) <= qsizetype(texts.size() * 4), narrow);
}

// Every amount with two decimals from -10,000.00 to 10,000.00 comes back as the double its
// text parses to, kept in 4 bytes a row; an edit and a removal keep every other row.
void TestRowSet::everyTwoDecimalNumberComesBackExactly() {
    RowSet rs({FieldDef::real(QStringLiteral("f"))});
    const qint64 first = -1000000, last = 1000000;
    char buf[32];
    for (qint64 k = first; k <= last; ++k) {
        const int len = std::snprintf(buf, sizeof buf, "%s%lld.%02lld", k < 0 ? "-" : "", std::llabs(k) / 100, std::llabs(k) % 100);
        rs.appendPgText(0, buf, len);
        rs.finishRow();
    }
    rs.squeeze();
    QVERIFY(rs.memoryBytes() < (last - first + 1) * 5);
    auto expected = [&](qint64 k) {
        const int len = std::snprintf(buf, sizeof buf, "%s%lld.%02lld", k < 0 ? "-" : "", std::llabs(k) / 100, std::llabs(k) % 100);
        double v = 0;
        std::from_chars(buf, buf + len, v);
        return v;
    };
    for (qint64 k = first; k <= last; ++k) {
        const double got = rs.real(k - first, 0), want = expected(k);
        if (std::memcmp(&got, &want, sizeof got) != 0)
            QFAIL(qPrintable(QStringLiteral("row for %1 read back as %2").arg(want, 0, 'g', 17).arg(got, 0, 'g', 17)));
    }
    rs.setValue(5, 0, 0.1 + 0.2); // an edit that does not fit: the column turns wide
    rs.removeRow(0);
    QCOMPARE(rs.real(4, 0), 0.1 + 0.2);
    for (qint64 k = first + 1; k <= last; ++k) {
        if (k == first + 5)
            continue;
        const double got = rs.real(k - first - 1, 0), want = expected(k);
        if (std::memcmp(&got, &want, sizeof got) != 0)
            QFAIL(qPrintable(QStringLiteral("after the edit, row for %1 read back as %2").arg(want, 0, 'g', 17).arg(got, 0, 'g', 17)));
    }
}

// The column vector's own edits, below and above the size where it holds whole pages.
void TestRowSet::columnVectorEdits() {
    for (const std::size_t n : {std::size_t(10), std::size_t(3) << 20}) {
        db::ColumnVector<char16_t> v;
        std::vector<char16_t> expected;
        for (std::size_t i = 0; i < n; ++i) {
            v.push_back(char16_t(i % 60000));
            expected.push_back(char16_t(i % 60000));
        }
        const QString s = QStringLiteral("înșirat");
        v.insert(v.begin() + n / 2, s.utf16(), s.utf16() + s.size()); // converted from ushort
        expected.insert(expected.begin() + qsizetype(n / 2), s.utf16(), s.utf16() + s.size());
        v.erase(v.begin() + 1, v.begin() + 4);
        expected.erase(expected.begin() + 1, expected.begin() + 4);
        v.shrink_to_fit();
        QCOMPARE(v.capacity(), v.size());
        v.resize(v.size() + 5000); // grows again: the new values read as zero
        expected.resize(expected.size() + 5000);
        QCOMPARE(v.size(), expected.size());
        QVERIFY2(std::equal(v.begin(), v.end(), expected.begin()), qPrintable(QString::number(n)));
        db::ColumnVector<char16_t> w = v;
        w[0] = u'x';
        QCOMPARE(v[0], expected[0]);
        v.resize(2);
        v.shrink_to_fit();
        v.push_back(u'z');
        QCOMPARE(v.size(), std::size_t(3));
        QCOMPARE(v[2], u'z');
    }
}

QTEST_APPLESS_MAIN(TestRowSet)
#include "tst_rowset.moc"
