/*
 * Checks LoginTable, which keeps the remembered company and user name in a JSON dataset file,
 * against golden fixture files byte for byte, and against damaged, lenient, oversized and
 * pathological inputs. Data-driven slots fill rows in their `_data` twin, and QTest replays the
 * matching slot once per row. The helpers read fixtures from the fixtures folder. They derive
 * damaged variants of the one-row golden file by text replacement and compute the exact byte
 * offset each syntax error should report. Other slots drive open, edit, set, post and cancel and
 * check the row count and save point. The rest write real files to check replacement, permissions,
 * disk faults and the default path on each platform.
 */
#include "MessageOf.h"

#include "db/AppError.h"
#include "login/LoginTable.h"

#include "../support/DiskFaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using login::LoginTable;

namespace QTest {
// QCOMPARE needs a printable form of std::optional<QString> for its failure report: a present
// value is shown quoted, an absent one as <no value>. Both branches return a heap string, which
// QTest releases after printing.
template <>
inline char *toString(const std::optional<QString> &value) {
    return value ? QTest::toString(QStringLiteral("\"%1\"").arg(*value)) : qstrdup("<no value>");
}
} // namespace QTest

namespace {

// QEL_FIXTURES_DIR must expand to a string literal, because it is joined to "/login/" at compile
// time; the name is appended with no check that the file exists.
QString fixturePath(const QString &name) { return QStringLiteral(QEL_FIXTURES_DIR "/login/") + name; }

// A missing fixture aborts the whole run through qFatal, so an absent golden file cannot pass as
// an ordinary byte mismatch in one row.
QByteArray fixture(const QString &name) {
    QFile file(fixturePath(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// Expected text of a syntax error. The position is a byte offset into the raw input and counts a
// leading byte-order mark, so a file holding only the mark fails at 3.
QString invalidAt(qsizetype position) {
    return QStringLiteral("[LoginStore]-719. Invalid JSON storage format. Position [%1]").arg(position);
}

// Expected text when a required member of the layout is absent or of the wrong kind; the object
// name is the member name as the code spells it.
QString cannotRead(const char *object) {
    return QStringLiteral("[LoginStore]-712. Cannot read [%1] object").arg(QLatin1String(object));
}

// The golden one-row file with one piece of text replaced, to build damaged and variant files
// that differ from a valid one in exactly the way the row name says.
QByteArray oneRowWith(const QByteArray &from, const QByteArray &to) {
    // The fixture is read anew on each call, so every variant starts from the unmodified golden
    // bytes.
    QByteArray bytes = fixture(QStringLiteral("one-row.json"));
    // If the golden file no longer contains `from`, the replace would be a no-op and a "damaged"
    // row would silently test the valid file; aborting makes that visible.
    if (!bytes.contains(from))
        qFatal("fixture lacks %s", from.constData());
    // QByteArray::replace changes every occurrence, so `from` must be unique in the fixture for
    // the variant to differ in one place only.
    return bytes.replace(from, to);
}

// Where `marker` starts in the golden file once `from` is replaced by `to`.
qsizetype positionIn(const QByteArray &from, const QByteArray &to, const QByteArray &marker) {
    // indexOf gives the first occurrence of the marker. Each marker is therefore chosen to appear
    // first at the damaged spot, for example "7,\"SourceName\"" instead of a bare "7". A marker
    // that is absent yields -1 and a message that cannot match.
    return oneRowWith(from, to).indexOf(marker);
}

// One value exercising every escape path of the writer: quote, backslash, slash, the short control
// escapes, other C0 controls and DEL, non-ASCII text, a valid surrogate pair and a final unpaired
// high surrogate. It must also read back unchanged.
const QString Escaped = QStringLiteral("q\"b\\s/\b\t\n\f\r") + QChar(0x01) + QChar(0x1F) + QChar(0x7F) +
                        QStringLiteral("é") + QChar(0x0218) + QChar(0x20AC) + QChar(0xD83D) + QChar(0xDE00) +
                        QChar(0xD800);

} // namespace

// Each private slot is one test; a slot ending in `_data` supplies the rows for the slot of the
// same name without it. Q_OBJECT in a .cpp file is why the moc output is included at the end.
class TestLoginTable : public QObject {
    Q_OBJECT

private slots:
    void writesGoldenFileByteForByte_data();
    void writesGoldenFileByteForByte();
    void readsGoldenFileAndWritesItBackUnchanged_data();
    void readsGoldenFileAndWritesItBackUnchanged();
    void acceptsLenientLayouts_data();
    void acceptsLenientLayouts();
    void rejectsDamagedFile_data();
    void rejectsDamagedFile();
    void survivesPathologicalInput_data();
    void survivesPathologicalInput();

    void storesOnlyRowsThatHoldAValue();
    void marksOnlyLoadedRowsEditedBeforeStoring();
    void cancelRestoresTheStoredValues();
    void settingTheShownValueDoesNotStartEditing();
    void cutsValuesToTwoHundredUnits();
    void failedLoadLeavesAClosedEmptyTableThatWritesAValidFile();

    void replacesTheFileWholeAndLeavesNoTemporaryFile();
    void writesTheFileForItsOwnerOnly_data();
    void writesTheFileForItsOwnerOnly();
    void keepsThePreviousFileWhenTheWriteFails_data();
    void keepsThePreviousFileWhenTheWriteFails();
    void reportsAFolderThatCannotHoldTheFile_data();
    void reportsAFolderThatCannotHoldTheFile();
    void reportsAFileThatCannotBeOpened();
    void refusesAnOversizedFileWithoutReadingItAll();
    void defaultFileFollowsTheConfigurationFolder_data();
    void defaultFileFollowsTheConfigurationFolder();
    void defaultFileIsInTheRoamingApplicationData();
};

// ---------------------------------------------------------------------------------------------
// The file layout

void TestLoginTable::writesGoldenFileByteForByte_data() {
    QTest::addColumn<QString>("golden");
    // Each row carries a recipe that is run on a fresh table, so a row describes how the file came
    // to be rather than its contents.
    QTest::addColumn<std::function<void(LoginTable &)>>("build");

    // Opening and posting with nothing typed must still produce a complete, valid empty dataset.
    QTest::newRow("first run, nothing typed") << "empty.json" << std::function<void(LoginTable &)>([](LoginTable &t) {
        t.open();
        t.post();
    });
    QTest::newRow("first run, both boxes typed") << "one-row.json" << std::function<void(LoginTable &)>([](LoginTable &t) {
        t.open();
        t.edit();
        t.setCompany(QStringLiteral("Firma Demo SRL"));
        t.setUsername(QStringLiteral("ion.popescu"));
        t.post();
    });
    // Starting from the loaded one-row file, one explicit edit and post yields the file whose row
    // records its prior state and whose save point is 2.
    QTest::newRow("remembered company edited") << "edited-row.json" << std::function<void(LoginTable &)>([](LoginTable &t) {
        t.loadFromBytes(fixture(QStringLiteral("one-row.json")));
        t.edit();
        t.setCompany(QStringLiteral("Alt SRL"));
        t.post();
    });
    // No edit() call here: setting a value that differs from the shown one starts editing on its
    // own. The company, never set, stays without a value.
    QTest::newRow("company never given") << "username-only.json" << std::function<void(LoginTable &)>([](LoginTable &t) {
        t.open();
        t.setUsername(QStringLiteral("maria"));
        t.post();
    });
    // The NUL inside the user name ends that value when written, so only "ab" is stored, as the
    // read-back row for escapes.json expects.
    QTest::newRow("texts needing escapes, NUL ends a value") << "escapes.json" << std::function<void(LoginTable &)>([](LoginTable &t) {
        t.open();
        t.setCompany(Escaped);
        t.setUsername(QStringLiteral("ab") + QChar(0) + QStringLiteral("cd"));
        t.post();
    });
}

void TestLoginTable::writesGoldenFileByteForByte() {
    QFETCH(QString, golden);
    QFETCH(std::function<void(LoginTable &)>, build);
    LoginTable table;
    build(table);
    // The whole output is compared, so any change to member order, spacing or the byte-order mark
    // fails here.
    QCOMPARE(table.saveToBytes(), fixture(golden));
}

void TestLoginTable::readsGoldenFileAndWritesItBackUnchanged_data() {
    QTest::addColumn<QString>("golden");
    QTest::addColumn<int>("rows");
    QTest::addColumn<std::optional<QString>>("company");
    QTest::addColumn<std::optional<QString>>("username");
    // Save point 1 for one-row.json, and 2 for edited-row.json because one more edit was posted
    // after the first.
    QTest::addColumn<int>("savePoint");

    const std::optional<QString> none;
    QTest::newRow("empty") << "empty.json" << 0 << none << none << 0;
    QTest::newRow("one row") << "one-row.json" << 1 << std::optional(QStringLiteral("Firma Demo SRL"))
                             << std::optional(QStringLiteral("ion.popescu")) << 1;
    QTest::newRow("edited row keeps its prior state") << "edited-row.json" << 1 << std::optional(QStringLiteral("Alt SRL"))
                                                      << std::optional(QStringLiteral("ion.popescu")) << 2;
    QTest::newRow("company without a value") << "username-only.json" << 1 << none
                                             << std::optional(QStringLiteral("maria")) << 1;
    // The user name reads back as "ab" because the NUL written in the recipe cut the value there.
    QTest::newRow("escapes and surrogate halves") << "escapes.json" << 1 << std::optional(Escaped)
                                                  << std::optional(QStringLiteral("ab")) << 1;
}

void TestLoginTable::readsGoldenFileAndWritesItBackUnchanged() {
    QFETCH(QString, golden);
    QFETCH(int, rows);
    QFETCH(std::optional<QString>, company);
    QFETCH(std::optional<QString>, username);
    QFETCH(int, savePoint);

    LoginTable table;
    // Loading opens the table and leaves it out of edit mode, as the two checks after the load
    // confirm.
    table.loadFromFile(fixturePath(golden));
    QVERIFY(table.isOpen());
    QVERIFY(!table.isEditing());
    QCOMPARE(table.rowCount(), rows);
    QCOMPARE(table.company(), company);
    QCOMPARE(table.username(), username);
    QCOMPARE(table.savePoint(), savePoint);
    // Writing back the file just read must reproduce it exactly, including the prior state of an
    // edited row.
    QCOMPARE(table.saveToBytes(), fixture(golden));
}

void TestLoginTable::acceptsLenientLayouts_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<std::optional<QString>>("company");
    QTest::addColumn<std::optional<QString>>("username");
    QTest::addColumn<int>("savePoint");

    // Wraps a text in an optional so rows with and without a value can share one column type.
    const auto text = [](const QString &s) { return std::optional<QString>(s); };
    const QByteArray golden = fixture(QStringLiteral("one-row.json"));
    const std::optional<QString> firma = text(QStringLiteral("Firma Demo SRL"));
    const std::optional<QString> ion = text(QStringLiteral("ion.popescu"));

    // The golden file begins with a three-byte UTF-8 byte-order mark; mid(3) drops it, and the
    // reader must accept the file without one.
    QTest::newRow("no byte-order mark") << golden.mid(3) << firma << ion << 1;
    {
        QByteArray spaced = golden;
        // Every comma, colon and brace in the file gets surrounding whitespace. This only works
        // because neither checked value contains these characters.
        spaced.replace(",", " ,\r\n\t").replace(":", " :  ").replace("{", "{\n  ").replace("}", "\n}");
        QTest::newRow("whitespace between tokens") << spaced + "\n" << firma << ion << 1;
    }
    // Member names are matched regardless of letter case, and so is the column name given as the
    // value of "Name" ("company" against "Company").
    QTest::newRow("member names in other letter case")
        << QByteArray(golden).replace("\"FDBS\"", "\"fdbs\"").replace("\"TableList\"", "\"TABLELIST\"")
               .replace("\"RowList\"", "\"rowlist\"").replace("\"Name\":\"company\"", "\"NAME\":\"Company\"")
               .replace("\"company\":\"Firma", "\"COMPANY\":\"Firma").replace("\"SavePoint\"", "\"savepoint\"")
        << firma << ion << 1;
    // A minimal document: only the required lists and no RowID or journal. One row gives a company
    // but no user name, and the save point is 0 without a journal.
    QTest::newRow("simple members missing")
        << QByteArray("{\"FDBS\":{\"Manager\":{\"TableList\":[{\"ColumnList\":[{\"Name\":\"company\",\"DataType\":"
                      "\"WideString\"},{\"Name\":\"username\",\"DataType\":\"WideString\"}],\"ConstraintList\":[],"
                      "\"ViewList\":[],\"RowList\":[{\"Original\":{\"company\":\"A\"}}]}],\"RelationList\":[]}}}")
        << text(QStringLiteral("A")) << std::optional<QString>() << 0;
    // Without the updates journal the save point falls back to 0 while the values still load.
    QTest::newRow("updates journal missing") << oneRowWith(",\"UpdatesJournal\":{\"SavePoint\":1,\"Changes\":[]}", "")
                                             << firma << ion << 0;
    // An unknown member holding nested arrays, null, true, a string and an exponent number must be
    // skipped as a whole.
    QTest::newRow("unknown members skipped, nested deep")
        << oneRowWith("\"Version\":16,", "\"Version\":16,\"Extra\":[{\"a\":[[[[{\"b\":null}]]]],\"c\":-1.5e+3},true,\"x\"],")
        << firma << ion << 1;
    // An extra Integer column placed first shows that columns are found by name, not by position.
    QTest::newRow("columns in other order, an extra column")
        << QByteArray(golden).replace("\"ColumnList\":[", "\"ColumnList\":[{\"Name\":\"note\",\"DataType\":\"Integer\"},")
        << firma << ion << 1;
    QTest::newRow("four-byte UTF-8 and escaped pair")
        << oneRowWith("Firma Demo SRL", "\xF0\x9F\x98\x80\\ud83d\\uDE00") << text(QStringLiteral("😀😀")) << ion << 1;
    QTest::newRow("null value is no value") << oneRowWith("\"Firma Demo SRL\"", "null") << std::optional<QString>()
                                           << ion << 1;
    // Decoding stops keeping text at the escaped NUL, yet the rest of the string is still parsed,
    // so a bad escape after it would still fail.
    QTest::newRow("escaped NUL ends the value, the rest is checked")
        << oneRowWith("Firma Demo SRL", "Firma\\u0000 \\u00e9") << text(QStringLiteral("Firma")) << ion << 1;
    // 250 characters are cut to the first 200 on load.
    QTest::newRow("over-long value cut") << oneRowWith("Firma Demo SRL", QByteArray(250, 'x'))
                                         << text(QString(200, QLatin1Char('x'))) << ion << 1;
    // With no table named dsLogin, the first table in the list is used.
    QTest::newRow("first table when none is dsLogin")
        << QByteArray(golden).replace("\"Name\":\"dsLogin\"", "\"Name\":\"other\"") << firma << ion << 1;
    {
        // A table named dsLogin later in the list wins over the first one.
        QByteArray bytes = golden;
        // The single table object spans from its "class":"Table" member up to the "]" that closes
        // TableList. Below, a renamed copy holding "Wrong" is put in front of it, so picking the
        // first table would give the wrong company.
        const qsizetype start = bytes.indexOf("{\"class\":\"Table\"");
        const qsizetype end = bytes.indexOf("],\"RelationList\"");
        const QByteArray dsLogin = bytes.mid(start, end - start);
        QByteArray other = dsLogin;
        other.replace("\"Name\":\"dsLogin\"", "\"Name\":\"older\"").replace("Firma Demo SRL", "Wrong");
        bytes.replace(start, end - start, other + "," + dsLogin);
        QTest::newRow("dsLogin chosen among tables") << bytes << firma << ion << 1;
    }
    // The column type is compared without regard to letter case.
    QTest::newRow("type name in other case") << QByteArray(golden).replace("\"WideString\"", "\"widestring\"")
                                             << firma << ion << 1;
}

void TestLoginTable::acceptsLenientLayouts() {
    QFETCH(QByteArray, input);
    QFETCH(std::optional<QString>, company);
    QFETCH(std::optional<QString>, username);
    QFETCH(int, savePoint);

    LoginTable table;
    try {
        // A load that throws fails the row with the error's own text, so the report shows which
        // part of the input was refused.
        table.loadFromBytes(input);
    } catch (const db::AppError &e) {
        QFAIL(qPrintable(e.message()));
    }
    QCOMPARE(table.company(), company);
    QCOMPARE(table.username(), username);
    QCOMPARE(table.savePoint(), savePoint);
}

void TestLoginTable::rejectsDamagedFile_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("message");

    const QByteArray golden = fixture(QStringLiteral("one-row.json"));
    // The UTF-8 byte-order mark, three bytes long.
    const QByteArray bom("\xEF\xBB\xBF");
    // Replaces `from` by `to` in the golden file; the error is expected where `marker` lands.
    const auto damaged = [&](const char *row, const QByteArray &from, const QByteArray &to, const QByteArray &marker) {
        QTest::newRow(row) << oneRowWith(from, to) << invalidAt(positionIn(from, to, marker));
    };

    // An empty file fails at offset 0, the end of input.
    QTest::newRow("empty file") << QByteArray() << invalidAt(0);
    QTest::newRow("only the byte-order mark") << bom << invalidAt(3);
    // Three whitespace bytes and nothing else: the error is at offset 3, where a value was
    // expected.
    QTest::newRow("whitespace only") << QByteArray(" \r\n") << invalidAt(3);
    QTest::newRow("plain text") << QByteArray("company=Firma") << invalidAt(0);
    // The top level must be an object; an array is refused at its first byte.
    QTest::newRow("array at the top") << QByteArray("[]") << invalidAt(0);
    // Truncated input reports the end of input as the position, here 200.
    QTest::newRow("truncated in a name") << golden.left(200) << invalidAt(200);
    QTest::newRow("truncated in a value") << golden.left(golden.indexOf("Demo")) << invalidAt(golden.indexOf("Demo"));
    QTest::newRow("truncated before the last brace") << golden.chopped(1) << invalidAt(golden.size() - 1);
    // Anything after the closing brace is refused at the first extra byte, offset golden.size().
    QTest::newRow("text after the document") << golden + "x" << invalidAt(golden.size());
    QTest::newRow("two documents") << golden + golden << invalidAt(golden.size());
    // The trailing comma is only detected at the closing brace that follows it, which is where
    // "}}}}" first occurs.
    damaged("trailing comma", "\"Changes\":[]", "\"Changes\":[],", "}}}}");
    damaged("missing comma", ",\"TabID\"", "\"TabID\"", "\"TabID\"");
    damaged("unquoted name", "\"TabID\"", "TabID", "TabID");
    damaged("single quotes", "\"Firma Demo SRL\"", "'Firma Demo SRL'", "'Firma");
    damaged("value of another kind", "\"Firma Demo SRL\"", "42", "42");
    // A wrong kind of value is reported where that value starts. The marker includes the following
    // member because a bare "7" occurs earlier in the file.
    damaged("number as a text member", "\"Name\":\"dsLogin\"", "\"Name\":7", "7,\"SourceName\":\"dsLogin\"");
    damaged("text as a number member", "\"Version\":16", "\"Version\":\"16\"", "\"16\"");
    damaged("fraction as an integer", "\"RowID\":0", "\"RowID\":0.5", "0.5");
    damaged("integer out of range", "\"SavePoint\":1", "\"SavePoint\":99999999999", "99999999999");
    damaged("negative save point", "\"SavePoint\":1", "\"SavePoint\":-1", "-1");
    // With a leading zero, the number ends after "0", so the error falls on the next digit, where
    // "16," starts.
    damaged("leading zero", "\"Version\":16", "\"Version\":016", "16,");
    damaged("misspelt literal", "\"UpdatesRegistry\":true", "\"UpdatesRegistry\":True", "True");
    damaged("unknown escape", "Demo", "D\\xemo", "xemo");
    damaged("bad hex digit", "Demo", "D\\u00G9mo", "G9mo");
    damaged("short unicode escape at the end", "Demo SRL\"", "\\u12\"", "\",\"username");
    damaged("byte that is never UTF-8", "Demo", "D\xFFmo", "\xFF");
    damaged("stray continuation byte", "Demo", "D\x80mo", "\x80");
    // A lead byte that can only start an overlong form is refused at the lead byte itself.
    damaged("overlong encoding", "Demo", "D\xC0\xAFmo", "\xC0");
    // Here the lead byte is valid, so the error falls on the following byte, which is outside the
    // range allowed after it.
    damaged("overlong three-byte encoding", "Demo", "D\xE0\x80\xAFmo", "\x80\xAF");
    // A two-byte lead followed by ASCII is reported at the first byte that fails to continue the
    // sequence.
    damaged("sequence cut short", "Demo", "D\xC3mo", "mo SRL");
    damaged("beyond U+10FFFF", "Demo", "D\xF4\x90\x80\x80mo", "\x90");
    // Explicit lengths keep the embedded NUL, which a plain C string would end at: 9 bytes for the
    // replacement and 7 for the marker.
    damaged("NUL byte between tokens", ",\"TabID\"", QByteArray(",\0\"TabID\"", 9), QByteArray("\0\"TabID", 7));

    // The following rows are well-formed JSON with a missing or mistyped member, and each names
    // the member that could not be read.
    QTest::newRow("no FDBS") << QByteArray("{\"Other\":{}}") << cannotRead("FDBS");
    QTest::newRow("FDBS not an object") << QByteArray("{\"FDBS\":[]}") << cannotRead("FDBS");
    QTest::newRow("no Manager") << QByteArray("{\"FDBS\":{\"Version\":16}}") << cannotRead("Manager");
    QTest::newRow("Manager not an object") << oneRowWith("\"Manager\":{", "\"Manager\":[{") << cannotRead("Manager");
    QTest::newRow("no TableList") << QByteArray("{\"FDBS\":{\"Manager\":{\"RelationList\":[]}}}") << cannotRead("TableList");
    QTest::newRow("TableList not an array") << QByteArray("{\"FDBS\":{\"Manager\":{\"TableList\":{}}}}") << cannotRead("TableList");
    QTest::newRow("no RelationList") << oneRowWith("\"RelationList\":[],", "") << cannotRead("RelationList");
    QTest::newRow("no ColumnList") << oneRowWith("\"ColumnList\":", "\"Columns\":") << cannotRead("ColumnList");
    QTest::newRow("no ConstraintList") << oneRowWith("\"ConstraintList\":[],", "") << cannotRead("ConstraintList");
    QTest::newRow("no ViewList") << oneRowWith("\"ViewList\":[],", "") << cannotRead("ViewList");
    QTest::newRow("no RowList") << oneRowWith(",\"RowList\":[{\"RowID\":0,\"Original\":{\"company\":\"Firma Demo SRL\",\"username\":\"ion.popescu\"}}]", "")
                                << cannotRead("RowList");
    // The lists must come in order: with ViewList first, ConstraintList is reported as missing.
    QTest::newRow("ViewList before ConstraintList")
        << oneRowWith("\"ConstraintList\":[],\"ViewList\":[]", "\"ViewList\":[],\"ConstraintList\":[]") << cannotRead("ConstraintList");
    QTest::newRow("UpdatesJournal not an object") << oneRowWith("\"UpdatesJournal\":{\"SavePoint\":1,\"Changes\":[]}", "\"UpdatesJournal\":7")
                                                  << cannotRead("UpdatesJournal");

    // Removes the whole table object and leaves an empty TableList; the error then comes from the
    // dsLogin field lookup, not from the structure.
    QTest::newRow("no table") << oneRowWith("\"TableList\":[" + golden.mid(golden.indexOf("{\"class\":\"Table\"")).left(
                                                                    golden.indexOf("],\"RelationList\"") - golden.indexOf("{\"class\":\"Table\"")),
                                            "\"TableList\":[")
                              << QStringLiteral("dsLogin: Field 'company' not found");
    QTest::newRow("no username column") << oneRowWith("\"Name\":\"username\"", "\"Name\":\"user\"")
                                        << QStringLiteral("dsLogin: Field 'username' not found");
    QTest::newRow("company of another type") << oneRowWith("\"DataType\":\"WideString\"", "\"DataType\":\"Integer\"")
                                             << QStringLiteral("dsLogin: Type mismatch for field 'company', expecting: WideString actual: Integer");
    // Dropping DataType together with the other column attributes leaves a type reported as
    // Unknown.
    QTest::newRow("column without a type") << oneRowWith(",\"DataType\":\"WideString\",\"Size\":200,\"Searchable\":true,\"AllowNull\":true,\"Base\":true,\"OAllowNull\":true,\"OInUpdate\":true,\"OInWhere\":true,\"OriginColName\":\"company\"", "")
                                           << QStringLiteral("dsLogin: Type mismatch for field 'company', expecting: WideString actual: Unknown");
}

void TestLoginTable::rejectsDamagedFile() {
    QFETCH(QByteArray, input);
    QFETCH(QString, message);

    LoginTable table;
    // The golden file is loaded first, so the checks after the failed load show that it discards
    // what was there.
    table.loadFromFile(fixturePath(QStringLiteral("one-row.json")));
    QCOMPARE(messageOf([&] { table.loadFromBytes(input); }), message);
    // Nothing of the previous contents survives a failed load.
    QVERIFY(!table.isOpen());
    QCOMPARE(table.rowCount(), 0);
    QCOMPARE(table.savePoint(), 0);
}

void TestLoginTable::survivesPathologicalInput_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("message");

    // One million levels, deep enough that a reader recursing per level would be likely to exhaust
    // the stack.
    const qsizetype depth = 1'000'000;
    const QByteArray open = QByteArray(depth, '[');
    // "{\"x\":" is 5 bytes, so the end of input where the error is reported lies at offset 5 +
    // 1,000,000.
    QTest::newRow("a million open brackets in an unknown member")
        << QByteArray("{\"x\":") + open << invalidAt(5 + depth);
    QTest::newRow("a million balanced brackets in an unknown member")
        << QByteArray("{\"x\":") + open + QByteArray(depth, ']') + "}" << cannotRead("FDBS");
    // Nesting in place of a table object is refused as an unreadable Table.
    QTest::newRow("a million brackets where the table list is")
        << QByteArray("{\"FDBS\":{\"Manager\":{\"TableList\":[") + open << cannotRead("Table");
    // The prefix is 19 bytes long, so the error lands on the first digit of the million-digit
    // number.
    QTest::newRow("a long run of digits") << QByteArray("{\"FDBS\":{\"Version\":") + QByteArray(depth, '9') + "}}"
                                          << invalidAt(19);
    {
        // Many tables, none usable: read in time linear in their number.
        QByteArray many("{\"FDBS\":{\"Manager\":{\"TableList\":[");
        // 100,000 nameless tables without columns: none is dsLogin, so the first is used and lacks
        // the company field.
        for (int i = 0; i < 100'000; ++i)
            many += "{\"ColumnList\":[],\"ConstraintList\":[],\"ViewList\":[],\"RowList\":[]},";
        // Drops the comma after the last table.
        many.chop(1);
        many += "],\"RelationList\":[]}}}";
        QTest::newRow("a hundred thousand tables") << many << QStringLiteral("dsLogin: Field 'company' not found");
    }
}

void TestLoginTable::survivesPathologicalInput() {
    QFETCH(QByteArray, input);
    QFETCH(QString, message);
    LoginTable table;
    // Only the message is checked; each row must finish and report the expected error.
    QCOMPARE(messageOf([&] { table.loadFromBytes(input); }), message);
}

// ---------------------------------------------------------------------------------------------
// Editing

void TestLoginTable::storesOnlyRowsThatHoldAValue() {
    LoginTable table;
    table.open();
    table.edit();
    // Posting a new row that holds no value stores nothing and leaves the save point at 0.
    table.post();
    QCOMPARE(table.rowCount(), 0);
    QCOMPARE(table.savePoint(), 0);

    // Typed, then emptied again: the new row still holds no value.
    table.setCompany(QStringLiteral("F"));
    // Setting the value back to empty does not end editing, but at post the row still holds
    // nothing and is dropped.
    table.setCompany(QString());
    QVERIFY(table.isEditing());
    table.post();
    QCOMPARE(table.rowCount(), 0);
    QCOMPARE(table.saveToBytes(), fixture(QStringLiteral("empty.json")));

    // Worked count: the first post inserts the row (save point 1); setting the user name then
    // edits that row and posting it gives 2.
    table.setCompany(QStringLiteral("F"));
    table.post();
    table.setUsername(QStringLiteral("u"));
    table.post();
    QCOMPARE(table.rowCount(), 1);
    QCOMPARE(table.company(), std::optional(QStringLiteral("F")));
    QCOMPARE(table.username(), std::optional(QStringLiteral("u")));
    QCOMPARE(table.savePoint(), 2);
    // A row typed in this run was never loaded, so it has no prior state to record.
    QVERIFY(!table.saveToBytes().contains("RowPriorState"));
}

void TestLoginTable::marksOnlyLoadedRowsEditedBeforeStoring() {
    LoginTable table;
    table.loadFromFile(fixturePath(QStringLiteral("one-row.json")));
    // Posting with nothing changed must leave the stored bytes and the save point as loaded.
    table.post(); // Login with the boxes untouched
    QCOMPARE(table.saveToBytes(), fixture(QStringLiteral("one-row.json")));

    table.setCompany(QStringLiteral("Alt SRL"));
    table.post();
    // The same text as stored does not start an edit, so this post changes nothing and the result
    // matches edited-row.json at save point 2.
    table.setUsername(QStringLiteral("ion.popescu")); // unchanged text: no edit
    table.post();
    QCOMPARE(table.saveToBytes(), fixture(QStringLiteral("edited-row.json")));

    // Edited again after a failed login: still one row, the counter goes on.
    table.edit();
    // An explicit edit() counts at post even though the value is unchanged, taking the save point
    // to 3. The prior state stays as first recorded.
    table.setCompany(QStringLiteral("Alt SRL"));
    table.post();
    QCOMPARE(table.rowCount(), 1);
    QCOMPARE(table.savePoint(), 3);
    QVERIFY(table.saveToBytes().contains("\"RowPriorState\":\"Unchanged\""));
}

void TestLoginTable::cancelRestoresTheStoredValues() {
    LoginTable table;
    table.loadFromFile(fixturePath(QStringLiteral("one-row.json")));
    table.setCompany(QStringLiteral("Other"));
    QCOMPARE(table.company(), std::optional(QStringLiteral("Other")));
    // Cancel discards the pending change and restores the stored value, so the bytes equal the
    // loaded file.
    table.cancel();
    QVERIFY(!table.isEditing());
    QCOMPARE(table.company(), std::optional(QStringLiteral("Firma Demo SRL")));
    QCOMPARE(table.saveToBytes(), fixture(QStringLiteral("one-row.json")));

    LoginTable fresh;
    fresh.open();
    fresh.setUsername(QStringLiteral("x"));
    // On a table with no row, cancelling the typed value drops the new row, so the later post
    // stores nothing.
    fresh.cancel();
    fresh.post();
    QCOMPARE(fresh.rowCount(), 0);
    QCOMPARE(fresh.username(), std::optional<QString>());
}

void TestLoginTable::settingTheShownValueDoesNotStartEditing() {
    LoginTable table;
    table.open();
    // An empty string equals no value, so it does not start editing.
    table.setCompany(QString()); // an empty box on an empty table
    QVERIFY(!table.isEditing());
    table.loadFromFile(fixturePath(QStringLiteral("username-only.json")));
    // In username-only.json the company has no value, so "" matches it and, with the unchanged
    // user name, no edit begins.
    table.setCompany(QStringLiteral(""));
    table.setUsername(QStringLiteral("maria"));
    QVERIFY(!table.isEditing());
    table.setUsername(QStringLiteral("maria2"));
    QVERIFY(table.isEditing());
}

void TestLoginTable::cutsValuesToTwoHundredUnits() {
    LoginTable table;
    // Lengths count UTF-16 units: 199 'a' plus the two halves of the emoji make 201, so the cut at
    // 200 keeps a lone high surrogate.
    table.open();
    // 199 units and a surrogate pair: the cut falls between its halves.
    const QString typed = QString(199, QLatin1Char('a')) + QStringLiteral("😀tail");
    table.setCompany(typed);
    // 300 copies of one BMP letter are cut to 200, one unit each.
    table.setUsername(QString(300, QChar(0x0103)));
    table.post();
    QCOMPARE(table.company()->size(), 200);
    QCOMPARE(*table.company(), typed.left(200));
    QCOMPARE(*table.username(), QString(200, QChar(0x0103)));

    LoginTable reread;
    // Reading the written bytes back yields the same values, unpaired surrogate included.
    reread.loadFromBytes(table.saveToBytes());
    QCOMPARE(reread.company(), table.company());
    QCOMPARE(reread.username(), table.username());
}

void TestLoginTable::failedLoadLeavesAClosedEmptyTableThatWritesAValidFile() {
    LoginTable table;
    table.loadFromFile(fixturePath(QStringLiteral("edited-row.json")));
    table.setCompany(QStringLiteral("pending"));
    // The load fails on an unclosed "{"; the pending edit and the loaded row are dropped, leaving
    // the table closed and empty.
    QVERIFY(!messageOf([&] { table.loadFromBytes("{"); }).isEmpty());
    QVERIFY(!table.isOpen());
    QVERIFY(!table.isEditing());
    QCOMPARE(table.company(), std::optional<QString>());

    // Written even while closed, the file loads again at the next start.
    QCOMPARE(table.saveToBytes(), fixture(QStringLiteral("empty.json")));
    // After the failed load the table can be opened again. Typing both values then gives exactly
    // the first-run file.
    table.open();
    QCOMPARE(table.rowCount(), 0);
    table.setCompany(QStringLiteral("Firma Demo SRL"));
    table.setUsername(QStringLiteral("ion.popescu"));
    table.post();
    QCOMPARE(table.saveToBytes(), fixture(QStringLiteral("one-row.json")));
}

// ---------------------------------------------------------------------------------------------
// Files

void TestLoginTable::replacesTheFileWholeAndLeavesNoTemporaryFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("profile/QelTarno.json")); // folder made on demand
    {
        // A longer file already in place: if the new contents were written over it without
        // truncation, its tail would remain and the comparison would fail.
        QDir().mkpath(dir.filePath(QStringLiteral("profile")));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(5000, 'z')); // longer than what replaces it
    }
    LoginTable table;
    table.loadFromFile(fixturePath(QStringLiteral("username-only.json")));
    table.saveToFile(path);
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), fixture(QStringLiteral("username-only.json")));
    // Listing hidden files as well shows that no temporary file, dot-named or not, is left beside
    // the result.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("profile"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("QelTarno.json")});

    const QString fresh = dir.filePath(QStringLiteral("new/deeper/QelTarno.json"));
    // Neither "new" nor "deeper" exists yet, so saving must create the missing folders.
    table.saveToFile(fresh);
    QVERIFY(QFileInfo(fresh).isFile());
}

// Another local account may not read the remembered names: a new file and one an earlier
// version left readable by all both end up owner-only, whatever the umask says.
void TestLoginTable::writesTheFileForItsOwnerOnly_data() {
    QTest::addColumn<int>("previousMode"); // -1: no file yet
    QTest::addColumn<int>("umask");
    QTest::newRow("a new file, usual umask") << -1 << 022;
    QTest::newRow("a new file, permissive umask") << -1 << 0;
    QTest::newRow("a file readable by all") << 0644 << 022;
    QTest::newRow("a file writable by all") << 0666 << 0;
}
// Each row optionally plants a file with the given mode, saves under the given umask, and expects
// mode 0600.
void TestLoginTable::writesTheFileForItsOwnerOnly() {
#ifndef Q_OS_UNIX
    QSKIP("permission bits are a POSIX matter; the roaming profile is private on Windows");
#else
    QFETCH(int, previousMode);
    QFETCH(int, umask);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("QelTarno.json"));
    if (previousMode >= 0) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("{}");
        old.close();
        // chmod sets the exact mode, which creating the file could not guarantee under the current
        // umask.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(previousMode)) == 0);
    }
    // The umask is restored before any assertion: a failing QCOMPARE returns from the slot, and
    // the changed umask would leak into later tests.
    const mode_t before = ::umask(mode_t(umask));
    LoginTable table;
    table.open();
    table.setCompany(QStringLiteral("Firma"));
    table.post();
    const QString message = messageOf([&] { table.saveToFile(path); });
    ::umask(before);
    // messageOf yields "<no error>" when the save did not throw.
    QCOMPARE(message, QStringLiteral("<no error>"));
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
    // Masking with 0777 drops the file-type bits so only the permission bits are compared.
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
#endif
}

// A write cut short by a full disk or a size limit is an error, and the file that was there
// keeps every byte.
void TestLoginTable::keepsThePreviousFileWhenTheWriteFails_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("full folder") << "disk" << "No space left on device";
    QTest::newRow("file size limit") << "limit" << "File too large";
}

void TestLoginTable::keepsThePreviousFileWhenTheWriteFails() {
#ifndef Q_OS_LINUX
    QSKIP("full disks and size limits are made with Linux file systems");
#else
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("profile"));
    const QByteArray previous = fixture(QStringLiteral("one-row.json"));
    LoginTable table;
    table.loadFromFile(fixturePath(QStringLiteral("username-only.json")));
    table.edit(); // control characters are written escaped: a file longer than the limit
    table.setCompany(QString(LoginTable::ValueSize, QChar(0x01)));
    table.setUsername(QString(LoginTable::ValueSize, QChar(0x02)));
    table.post();
    // The written file must exceed both limits used below, so each fault is sure to hit during the
    // write.
    QVERIFY(table.saveToBytes().size() > 2048);

    std::unique_ptr<SmallDisk> disk;
    if (fault == QLatin1String("disk")) {
        // A 4096-byte file system mounted on the folder holds the previous file but not the new
        // one. SmallDisk reports through `mounted` whether the mount worked.
        disk = std::make_unique<SmallDisk>(folder, 4096); // room for the previous file only
        if (!disk->mounted)
            QSKIP("mounting a small tmpfs needs root (CAP_SYS_ADMIN); the full-folder case is skipped");
    }
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/QelTarno.json");
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The size check makes sure the previous file was written completely before the failing
        // save.
        QCOMPARE(old.write(previous), qint64(previous.size()));
    }
    QString message;
    {
        // The size limit lives only for the save call, so reading the kept file afterwards is not
        // affected.
        std::unique_ptr<FileSizeLimit> limit;
        if (fault == QLatin1String("limit"))
            limit = std::make_unique<FileSizeLimit>(1024);
        message = messageOf([&] { table.saveToFile(path); });
    }
    // The error names the target path with native separators, followed by the system's reason for
    // the failed write.
    QCOMPARE(message, QStringLiteral("Cannot create file \"%1\". %2").arg(QDir::toNativeSeparators(path), reason));
    QFile kept(path);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), previous);
    // After the failure only the original file remains, so any temporary file was removed.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("QelTarno.json")});
#endif
}

void TestLoginTable::reportsAFolderThatCannotHoldTheFile_data() {
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::newRow("a file where the folder should be") << false;
    QTest::newRow("a folder without write permission") << true;
}

void TestLoginTable::reportsAFolderThatCannotHoldTheFile() {
    QFETCH(bool, readOnlyFolder);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString folder = dir.filePath(QStringLiteral("profile"));
    if (readOnlyFolder) {
#ifdef Q_OS_UNIX
        if (geteuid() == 0)
            QSKIP("permissions do not bind the superuser");
#else
        QSKIP("a folder's permissions are its access list on Windows, which Qt's permission bits do not set");
#endif
        QVERIFY(QDir().mkpath(folder));
        QFile previous(folder + QStringLiteral("/QelTarno.json"));
        QVERIFY(previous.open(QIODevice::WriteOnly));
        previous.write(fixture(QStringLiteral("one-row.json")));
        previous.close();
        // Read and search rights without write: the folder can be listed, but no file can be
        // created in it.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    } else {
        // A plain file where the folder should be makes both creating the folder and creating the
        // file fail.
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    const QString path = folder + QStringLiteral("/QelTarno.json");
    LoginTable table;
    table.open();
    const QString message = messageOf([&] { table.saveToFile(path); });
    const QString prefix = QStringLiteral("Cannot create file \"%1\". ").arg(QDir::toNativeSeparators(path));
    QVERIFY2(message.startsWith(prefix), qPrintable(message));
    // The system's reason must follow the prefix, without a final period.
    QVERIFY2(message.size() > prefix.size() && !message.endsWith(QLatin1Char('.')), qPrintable(message));
    if (readOnlyFolder) {
        // The file that was there is left whole.
        QFile previous(path);
        QVERIFY(previous.open(QIODevice::ReadOnly));
        QCOMPARE(previous.readAll(), fixture(QStringLiteral("one-row.json")));
        // Write permission is given back so the temporary folder can be removed when `dir` is
        // destroyed.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

void TestLoginTable::reportsAFileThatCannotBeOpened() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LoginTable table;
    const QString missing = dir.filePath(QStringLiteral("QelTarno.json"));
    // The system's own text for a missing file.
    QFile absent(missing);
    QVERIFY(!absent.open(QIODevice::ReadOnly));
    // The expected reason is the text Qt gives for this file, with a final period removed to match
    // the message format.
    QString reason = absent.errorString();
    if (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    QCOMPARE(messageOf([&] { table.loadFromFile(missing); }),
             QStringLiteral("Cannot open file \"%1\". %2").arg(QDir::toNativeSeparators(missing), reason));

    const QString folder = dir.path();
    // A folder cannot be loaded either; only the prefix is checked because the reason varies by
    // system.
    QVERIFY(messageOf([&] { table.loadFromFile(folder); })
                .startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(QDir::toNativeSeparators(folder))));
#ifdef Q_OS_UNIX
    // A pipe would block the dialog until something writes to it.
    const QString fifo = dir.filePath(QStringLiteral("pipe.json"));
    // Opening a FIFO for reading would wait for a writer, so the path has to be refused as not a
    // regular file.
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QCOMPARE(messageOf([&] { table.loadFromFile(fifo); }),
             QStringLiteral("Cannot open file \"%1\". Not a regular file").arg(fifo));
#endif
    // Every failed load above leaves the table closed.
    QVERIFY(!table.isOpen());
}

void TestLoginTable::refusesAnOversizedFileWithoutReadingItAll() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("QelTarno.json"));
    QFile big(path);
    QVERIFY(big.open(QIODevice::WriteOnly));
    // Four times the allowed size, as a file with no written data, so the test costs no disk
    // space.
    QVERIFY(big.resize(LoginTable::MaxFileSize * 4)); // sparse: costs no disk
    big.close();
    LoginTable table;
    // The file is refused as invalid at offset MaxFileSize, where the limit is reached, instead of
    // being read whole.
    QCOMPARE(messageOf([&] { table.loadFromFile(path); }), invalidAt(LoginTable::MaxFileSize));
}

void TestLoginTable::defaultFileFollowsTheConfigurationFolder_data() {
    QTest::addColumn<QByteArray>("xdgConfigHome");
    QTest::addColumn<QString>("expected");
    const QString home = QDir::homePath() + QStringLiteral("/.config/QelTarno.json");
    // An absolute XDG_CONFIG_HOME is used as the folder, and a final slash is not doubled.
    QTest::newRow("set") << QByteArray("/srv/profiles/ana/config") << QStringLiteral("/srv/profiles/ana/config/QelTarno.json");
    QTest::newRow("set with a final slash") << QByteArray("/srv/cfg/") << QStringLiteral("/srv/cfg/QelTarno.json");
    QTest::newRow("unset") << QByteArray() << home;
    // A relative value is ignored like an unset one, and the file falls back to .config under the
    // home folder.
    QTest::newRow("relative, so ignored") << QByteArray("relative/cfg") << home;
}

void TestLoginTable::defaultFileFollowsTheConfigurationFolder() {
#ifdef Q_OS_WIN
    QSKIP("the roaming application-data folder is a known folder there");
#else
    QFETCH(QByteArray, xdgConfigHome);
    QFETCH(QString, expected);
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // Whether the variable was set is recorded separately, so a variable that was set but empty is
    // restored as set.
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    if (xdgConfigHome.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", xdgConfigHome);
    const QString actual = LoginTable::defaultFilePath();
    // The environment is restored before the comparison, so a failure cannot leak the test value
    // into later tests.
    if (wasSet)
        qputenv("XDG_CONFIG_HOME", saved);
    else
        qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(actual, expected);
#endif
}

void TestLoginTable::defaultFileIsInTheRoamingApplicationData() {
#ifndef Q_OS_WIN
    QSKIP("the roaming application-data folder is Windows'");
#else
    // The known folder, which follows the user between machines of a domain; not the local one,
    // and written with the system's separators.
    const QString roaming = qEnvironmentVariable("APPDATA");
    QVERIFY2(!roaming.isEmpty(), "APPDATA is not set");
    const QString actual = LoginTable::defaultFilePath();
    // The expected path is under APPDATA and uses backslashes only.
    QCOMPARE(actual, QDir::toNativeSeparators(roaming + QStringLiteral("/QelTarno.json")));
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    // The path must not lie under LOCALAPPDATA; the prefix is compared without regard to case, as
    // Windows paths are.
    QVERIFY(local.isEmpty() || !actual.startsWith(QDir::toNativeSeparators(local), Qt::CaseInsensitive));
    QVERIFY(!actual.contains(QLatin1Char('/')));
#endif
}

// QTEST_GUILESS_MAIN creates a main() with a QCoreApplication and runs every slot of the class.
QTEST_GUILESS_MAIN(TestLoginTable)
#include "tst_logintable.moc"
