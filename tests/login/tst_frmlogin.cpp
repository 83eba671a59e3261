// The login dialog: its layout and keys, the binding of the two boxes to the remembered-login
// table, the file it writes (compared byte for byte with the golden files), and what a Login
// does on failure and on success.
#include "TestDb.h"
#include "TestLoginFolder.h"

#include "db/Query.h"
#include "login/AuthSequence.h"
#include "login/u_frmLogin.h"
#include "ui/AppTitle.h"
#include "ui/ErrorDisplay.h"
#include "ui/u_dmCon.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// The file is read from the login folder under QEL_FIXTURES_DIR; a missing file stops the whole
// test program through qFatal, so no test ever compares against an empty byte array.
QByteArray golden(const QString &name) {
    QFile f(QStringLiteral(QEL_FIXTURES_DIR "/login/") + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing golden file %s", qPrintable(name));
    return f.readAll();
}

// A directory server that hangs up on every connection: a Login fails at once, after the file
// was written. (Not a closed port: Wine leaves a connect to one to run into the 15-second
// connect time-out instead of refusing it, which made every Login here a 15-second wait.)
class HangUpServer : public QTcpServer {
public:
    // Port 0 lets the system choose a free local port, which nowhere() reads back with
    // serverPort(); abort() drops each connection at once, so a client sees the peer close the
    // connection instead of waiting for a time-out.
    HangUpServer() {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several queued connections, so the loop
            // drains them all; deleteLater frees each socket after the current event is handled.
            while (QTcpSocket *c = nextPendingConnection()) {
                c->abort();
                c->deleteLater();
            }
        });
    }
};

// Settings that lead every Login in these tests to the hang-up server; the test slots pass the
// same value as both arguments of TdmCon, and only the port differs from any fixed address.
db::ConnectionSettings nowhere() {
    // Made on the first call only, so every test and both TdmCon arguments share one listening
    // port for the whole run.
    static HangUpServer *server = new HangUpServer; // lives as long as the test program
    db::ConnectionSettings s;
    s.server = QStringLiteral("127.0.0.1");
    s.port = server->serverPort();
    s.database = QStringLiteral("qel_mob");
    s.user = QStringLiteral("qel");
    return s;
}
} // namespace

// Qt Test fixture: init builds a fresh login folder, data module and dialog before each test slot,
// and cleanup destroys them, so no state carries from one test to the next except the process
// environment.
class TestFrmLogin : public QObject {
    Q_OBJECT

    std::unique_ptr<TestLoginFolder> m_config;
    // Each error text the hook receives is appended here; the tests count the entries to tell
    // whether a Login failed, and cleared in init.
    QStringList m_errors;
    // The data module handed to the dialog; the tests read its glNumeFirma, glUserPass and
    // glDataBase after a Login to see how far the login sequence got.
    std::unique_ptr<TdmCon> m_dm;
    std::unique_ptr<TfrmLogin> m_dlg;

    // The remembered-login file inside the temporary login folder; usesTheRoamingConfigFolder
    // checks it is the same file the dialog itself uses.
    QString filePath() const { return m_config->filePath(QStringLiteral("QelTarno.json")); }
    // Returns an empty array when the file does not exist, so a comparison with a golden file
    // fails as a test failure rather than an error.
    QByteArray fileBytes() const {
        QFile f(filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Truncate makes shorter content replace longer content completely; the tests call this before
    // showDialog, because the dialog reads the file when it is shown.
    void putFile(const QByteArray &bytes) {
        QFile f(filePath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // Key and focus tests need the dialog to be the active window; if activation times out, only a
    // warning is printed, so tests that do not rely on focus still run.
    TfrmLogin &showDialog() {
        m_dlg->show();
        m_dlg->activateWindow();
        if (!QTest::qWaitForWindowActive(m_dlg.get()))
            qWarning("dialog not active");
        return *m_dlg;
    }

private slots:
    // The hook collects each error text into m_errors and checks that every caption is the
    // application title, so the tests can count and compare the messages.
    void initTestCase() {
        ui::installErrorDisplay();
        ui::setErrorBoxHook([this](const QString &caption, const QString &text) {
            QCOMPARE(caption, ui::applicationTitle());
            m_errors << text;
        });
    }

    void init() {
        m_config.reset(); // the previous test's files go before this one's folder is made
        m_config = std::make_unique<TestLoginFolder>();
        m_errors.clear();
        // With both settings pointing at the hang-up server, any Login that reaches the directory
        // fails quickly with a hang-up message.
        m_dm = std::make_unique<TdmCon>(nowhere(), nowhere());
        m_dlg = std::make_unique<TfrmLogin>();
        m_dlg->setDataModule(m_dm.get());
    }

    // The dialog is destroyed first because it holds a plain pointer to the data module given in
    // setDataModule.
    void cleanup() {
        m_dlg.reset();
        m_dm.reset();
    }

    void usesTheRoamingConfigFolder() {
        // loginFilePath returns native separators, backslashes on Windows, so the test path is
        // converted the same way before comparing.
        QCOMPARE(TfrmLogin::loginFilePath(), QDir::toNativeSeparators(filePath()));
    }

    // Each row gives a child's object name, its designed geometry in pixels and its text; the edit
    // boxes have no text to check.
    void layoutAsDesigned_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::newRow("Label1") << "Label1" << QRect(16, 24, 50, 14) << "Company";
        QTest::newRow("Label2") << "Label2" << QRect(16, 56, 55, 14) << "UserName";
        QTest::newRow("Label3") << "Label3" << QRect(16, 88, 51, 14) << "Password";
        QTest::newRow("Edit1") << "Edit1" << QRect(77, 22, 268, 21) << "";
        QTest::newRow("Edit2") << "Edit2" << QRect(77, 54, 268, 21) << "";
        QTest::newRow("Edit3") << "Edit3" << QRect(77, 86, 268, 21) << "";
        QTest::newRow("Button1") << "Button1" << QRect(77, 120, 75, 30) << "Login";
    }
    void layoutAsDesigned() {
        QFETCH(QString, control);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        // Size and title are checked in every row, so a change to either fails all seven rows.
        QCOMPARE(m_dlg->size(), QSize(362, 158));
        QCOMPARE(m_dlg->windowTitle(), QStringLiteral("frmLogin"));
        auto *w = m_dlg->findChild<QWidget *>(control);
        QVERIFY(w);
        // Labels may be wider or taller than designed but must keep their position and still fit
        // their whole text inside the contents rectangle.
        if (auto *label = qobject_cast<QLabel *>(w)) {
            // A label grows only when its text would not fit (a wider font standing in).
            QCOMPARE(w->pos(), geometry.topLeft());
            QVERIFY(w->width() >= geometry.width() && w->height() >= geometry.height());
            QVERIFY(QFontMetricsF(label->font()).horizontalAdvance(text) <= label->contentsRect().width());
            QCOMPARE(label->text(), text);
            // Labels use 9-point Tahoma while the three edit boxes in the last branch use 8-point
            // Tahoma.
            QCOMPARE(label->font().family(), QStringLiteral("Tahoma"));
            QCOMPARE(label->font().pointSize(), 9);
        } else if (auto *button = qobject_cast<QPushButton *>(w)) {
            // Both the button and the edit boxes must match their geometry exactly.
            QCOMPARE(w->geometry(), geometry);
            QCOMPARE(button->text(), text);
        } else {
            QCOMPARE(w->geometry(), geometry);
            QCOMPARE(w->font().family(), QStringLiteral("Tahoma"));
            QCOMPARE(w->font().pointSize(), 8);
        }
    }

    void passwordBoxFirstThenTabOrder() {
        TfrmLogin &dlg = showDialog();
        // Focus starts in the password box; four Tab presses then go Button1, Edit1, Edit2 and
        // come back to Edit3.
        QCOMPARE(QApplication::focusWidget(), dlg.Edit3);
        const QList<QWidget *> order{dlg.Button1, dlg.Edit1, dlg.Edit2, dlg.Edit3};
        for (QWidget *next : order) {
            // Each key goes to whichever widget has focus now, so each press continues from where
            // the previous one ended.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    void passwordShownAsStars() {
        // Six characters, two of them ă, so the masked text is exactly six stars while text()
        // keeps the real value.
        m_dlg->Edit3->setText(QStringLiteral("p\u0103r0l\u0103"));
        QCOMPARE(m_dlg->Edit3->displayText(), QStringLiteral("******"));
        QCOMPARE(m_dlg->Edit3->text(), QStringLiteral("p\u0103r0l\u0103"));
    }

    // Enter presses Login from any box; Esc never closes the dialog.
    void enterPressesLoginEscDoesNotClose() {
        TfrmLogin &dlg = showDialog();
        // As the default button, Button1 is pressed by Return from a line edit; Return is sent
        // from Edit2, not the password box, to cover another box.
        QVERIFY(dlg.Button1->isDefault());
        QTest::keyClick(dlg.Edit3, Qt::Key_Escape);
        QVERIFY(dlg.isVisible());
        QTest::keyClick(dlg.Edit2, Qt::Key_Return);
        QCOMPARE(m_errors.size(), 1); // the Login ran: the directory server hung up
        QCOMPARE(m_errors.first(), QStringLiteral("The server forcibly closed the connection."));
        // The file exists although the Login failed, so it was written before the directory server
        // was contacted.
        QVERIFY(QFile::exists(filePath()));
        QVERIFY(dlg.isVisible());
    }

    void firstRunUntouchedBoxesWriteAnEmptyTable() {
        TfrmLogin &dlg = showDialog();
        // With no file in the new folder, both boxes start empty, and a Login with them untouched
        // writes the empty-table golden file.
        QCOMPARE(dlg.Edit1->text(), QString());
        QCOMPARE(dlg.Edit2->text(), QString());
        dlg.Button1->click();
        QCOMPARE(fileBytes(), golden(QStringLiteral("empty.json")));
    }

    // What a first-run user types, and how, decides the row written.
    void typedValuesAreStoredOnLogin_data() {
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("goldenFile");
        QTest::newRow("both boxes") << "Firma Demo SRL" << "ion.popescu" << "one-row.json";
        // The company box stays empty here, so the written row has only a user name.
        QTest::newRow("user name only") << "" << "maria" << "username-only.json";
    }
    void typedValuesAreStoredOnLogin() {
        QFETCH(QString, company);
        QFETCH(QString, username);
        QFETCH(QString, goldenFile);
        TfrmLogin &dlg = showDialog();
        QTest::keyClicks(dlg.Edit1, company);
        QTest::keyClicks(dlg.Edit2, username);
        QTest::keyClicks(dlg.Edit3, QStringLiteral("secret-password"));
        dlg.Button1->click();
        QCOMPARE(fileBytes(), golden(goldenFile));
        // The typed password must never reach the file, whatever the boxes held.
        QVERIFY(!fileBytes().contains("secret-password"));
    }

    void editingARememberedValueMarksTheRow() {
        // The remembered row fills both boxes; selectAll then typing replaces the whole company
        // text, and the written file must show the row with the new value.
        putFile(golden(QStringLiteral("one-row.json")));
        TfrmLogin &dlg = showDialog();
        QCOMPARE(dlg.Edit1->text(), QStringLiteral("Firma Demo SRL"));
        QCOMPARE(dlg.Edit2->text(), QStringLiteral("ion.popescu"));
        dlg.Edit1->selectAll();
        QTest::keyClicks(dlg.Edit1, QStringLiteral("Alt SRL"));
        dlg.Button1->click();
        QCOMPARE(fileBytes(), golden(QStringLiteral("edited-row.json")));
    }

    // Typing changes only the box; Enter or leaving the box writes the column.
    void valueWrittenOnEnterAndFocusOut() {
        TfrmLogin &dlg = showDialog();
        dlg.Edit1->setFocus();
        QTest::keyClicks(dlg.Edit1, QStringLiteral("Firma"));
        // Typing puts the table into editing, but the company column stays without a value until
        // Return commits it.
        QVERIFY(dlg.dsLogin.isEditing());
        QCOMPARE(dlg.dsLogin.company(), std::nullopt);
        QTest::keyClick(dlg.Edit1, Qt::Key_Return);
        QCOMPARE(dlg.dsLogin.company(), std::optional<QString>(QStringLiteral("Firma")));

        dlg.Edit2->setFocus();
        QTest::keyClicks(dlg.Edit2, QStringLiteral("ana"));
        // Edit2 likewise holds "ana" only in the box until focus moves away.
        QCOMPARE(dlg.dsLogin.username(), std::nullopt);
        dlg.Edit1->setFocus(); // focus leaves Edit2
        QCOMPARE(dlg.dsLogin.username(), std::optional<QString>(QStringLiteral("ana")));
    }

    void escapeRestoresFromTheColumnAndSelects() {
        putFile(golden(QStringLiteral("one-row.json")));
        TfrmLogin &dlg = showDialog();
        dlg.Edit1->setFocus();
        QTest::keyClicks(dlg.Edit1, QStringLiteral(" extra"));
        QCOMPARE(dlg.Edit1->text(), QStringLiteral("Firma Demo SRL extra"));
        // Escape takes the value back from the column, which still holds the file's value because
        // nothing was committed, and selects all of it.
        QTest::keyClick(dlg.Edit1, Qt::Key_Escape);
        QCOMPARE(dlg.Edit1->text(), QStringLiteral("Firma Demo SRL"));
        QCOMPARE(dlg.Edit1->selectedText(), QStringLiteral("Firma Demo SRL"));
        QVERIFY(dlg.isVisible());
        // Login stores the value as restored, not the abandoned typing.
        dlg.Button1->click();
        // The stored JSON has no space after the colon, so the exact key and value pair is
        // searched for.
        QVERIFY(fileBytes().contains("\"company\":\"Firma Demo SRL\""));
        QVERIFY(!fileBytes().contains("extra"));
    }

    // Each way of changing the text puts the table into editing, so that it is stored.
    void editStateOnKeysPasteAndCut_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("expected"); // company written after Enter; "-" = no value
        // Worked cases from "Firma Demo SRL" with the cursor at its end: a key adds "x"; Backspace
        // removes the final "L"; paste appends "lipit"; cutting everything leaves an empty box,
        // which is stored as no value.
        QTest::newRow("printable key") << "key" << "Firma Demo SRLx";
        QTest::newRow("backspace") << "backspace" << "Firma Demo SR";
        QTest::newRow("paste") << "paste" << "Firma Demo SRLlipit";
        QTest::newRow("cut everything") << "cut" << "-";
    }
    void editStateOnKeysPasteAndCut() {
        QFETCH(QString, how);
        QFETCH(QString, expected);
        putFile(golden(QStringLiteral("one-row.json")));
        TfrmLogin &dlg = showDialog();
        dlg.Edit1->setFocus();
        // end(false) moves the cursor after the last character without selecting, so the edits act
        // at the end of the text.
        dlg.Edit1->end(false);
        // Loading the row and moving the cursor alone must not enter editing.
        QVERIFY(!dlg.dsLogin.isEditing());
        if (how == QLatin1String("key")) {
            QTest::keyClicks(dlg.Edit1, QStringLiteral("x"));
        } else if (how == QLatin1String("backspace")) {
            QTest::keyClick(dlg.Edit1, Qt::Key_Backspace);
        } else if (how == QLatin1String("paste")) {
            QGuiApplication::clipboard()->setText(QStringLiteral("lipit"));
            QTest::keySequence(dlg.Edit1, QKeySequence::Paste);
        } else {
            dlg.Edit1->selectAll();
            QTest::keySequence(dlg.Edit1, QKeySequence::Cut);
        }
        QVERIFY(dlg.dsLogin.isEditing());
        QTest::keyClick(dlg.Edit1, Qt::Key_Return);
        // "-" marks the case where the committed empty text leaves the company column without a
        // value.
        if (expected == QLatin1String("-"))
            QCOMPARE(dlg.dsLogin.company(), std::nullopt);
        else
            QCOMPARE(dlg.dsLogin.company(), std::optional<QString>(expected));
    }

    void longValuesCutAt200Units() {
        TfrmLogin &dlg = showDialog();
        // 250 characters are typed but the company keeps only the first 200; the pasted 300
        // characters leave the user name as 150 "b" and 50 "c".
        QTest::keyClicks(dlg.Edit1, QString(250, u'a'));
        QGuiApplication::clipboard()->setText(QString(150, u'b') + QString(150, u'c'));
        QTest::keySequence(dlg.Edit2, QKeySequence::Paste);
        dlg.Button1->click();
        QCOMPARE(dlg.dsLogin.company(), std::optional<QString>(QString(200, u'a')));
        QCOMPARE(dlg.dsLogin.username(), std::optional<QString>(QString(150, u'b') + QString(50, u'c')));
        // The closing quote right after 200 "a" shows the file holds exactly 200, not more.
        QVERIFY(fileBytes().contains(QString(200, u'a').toUtf8() + '"'));
    }

    void failedLoginKeepsBoxesAndStillWritesTheFile() {
        TfrmLogin &dlg = showDialog();
        QTest::keyClicks(dlg.Edit1, QStringLiteral("Firma Demo SRL"));
        QTest::keyClicks(dlg.Edit2, QStringLiteral("ion.popescu"));
        QTest::keyClicks(dlg.Edit3, QStringLiteral("parola"));
        dlg.Button1->click();
        // The single error is the hang-up from the directory server.
        QCOMPARE(m_errors.size(), 1);
        QCOMPARE(dlg.Edit1->text(), QStringLiteral("Firma Demo SRL"));
        QCOMPARE(dlg.Edit2->text(), QStringLiteral("ion.popescu"));
        QCOMPARE(dlg.Edit3->text(), QStringLiteral("parola"));
        QVERIFY(dlg.isVisible());
        // A failed Login leaves the dialog open and its result Rejected, with all three boxes, the
        // password included, as typed.
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        // The file matches the one-row golden file although the Login failed.
        QCOMPARE(fileBytes(), golden(QStringLiteral("one-row.json")));
        QCOMPARE(m_dm->glNumeFirma, QStringLiteral("Firma Demo SRL")); // the sequence did start
    }

    // A damaged file is reported, then the dialog works from an empty table and the next
    // Login replaces the file with one that loads again.
    void damagedFileIsReportedThenReplaced_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error"); // the start of the message shown
        // Only the start of the message is compared because its position part varies; the check at
        // the use also demands a final period.
        QTest::newRow("empty file") << QByteArray() << "[LoginStore]-719. Invalid JSON storage format. Position [";
        QTest::newRow("not JSON") << QByteArray("hello") << "[LoginStore]-719. Invalid JSON storage format. Position [";
        QTest::newRow("no Manager object") << QByteArray("{\"FDBS\":{\"Version\":16}}")
                                           << "[LoginStore]-712. Cannot read [Manager] object.";
    }
    void damagedFileIsReportedThenReplaced() {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        putFile(content);
        TfrmLogin &dlg = showDialog();
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.first().startsWith(error) && m_errors.first().endsWith(u'.'), qPrintable(m_errors.first()));
        // The table is open even though the file could not be read, so the boxes still work.
        QVERIFY(dlg.dsLogin.isOpen());
        QCOMPARE(dlg.Edit1->text(), QString());
        QTest::keyClicks(dlg.Edit1, QStringLiteral("Firma Demo SRL"));
        QTest::keyClicks(dlg.Edit2, QStringLiteral("ion.popescu"));
        dlg.Button1->click();
        QCOMPARE(fileBytes(), golden(QStringLiteral("one-row.json")));
        // Shown again: the file loads, and the boxes show what was stored.
        dlg.hide();
        m_errors.clear();
        showDialog();
        // The replaced file now loads without any error and fills the company box.
        QCOMPARE(m_errors.size(), 0);
        QCOMPARE(dlg.Edit1->text(), QStringLiteral("Firma Demo SRL"));
    }

    // The file only remembers two names: a folder that cannot take it is reported, and the
    // login still runs (here it then fails on the directory server nobody listens on).
    void unwritableFolderDoesNotStopTheLogin() {
#ifdef Q_OS_WIN
        QSKIP("the roaming folder is the system's: no variable points it below a file");
#endif
        // A folder below a regular file can never be created, whoever runs the test.
        QFile blocker(m_config->scratchPath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // On these platforms XDG_CONFIG_HOME decides the configuration folder, and a folder below
        // a regular file can never be created, so writing the file fails.
        qputenv("XDG_CONFIG_HOME", blocker.fileName().toLocal8Bit() + "/sub");
        TfrmLogin &dlg = showDialog();
        QTest::keyClicks(dlg.Edit1, QStringLiteral("Firma Demo SRL"));
        QTest::keyClicks(dlg.Edit3, QStringLiteral("parola"));
        dlg.Button1->click();
        // Two messages: first the failure to create the file, then the failure of the Login that
        // still ran.
        QCOMPARE(m_errors.size(), 2);
        QVERIFY2(m_errors.first().startsWith(QStringLiteral("Cannot create file \"%1")
                                                 .arg(QDir::toNativeSeparators(blocker.fileName()))),
                 qPrintable(m_errors.first()));
        QVERIFY(m_errors.first().endsWith(u'.'));
        QVERIFY2(!m_errors.last().startsWith(QStringLiteral("Cannot create file")), qPrintable(m_errors.last()));
        QCOMPARE(m_dm->glNumeFirma, QStringLiteral("Firma Demo SRL")); // the sequence ran
        QCOMPARE(dlg.Edit3->text(), QStringLiteral("parola"));
        QVERIFY(dlg.isVisible());
    }

    // Closing the dialog writes nothing, and the next showing reads the file again.
    void closingWritesNothingAndReshowReloads() {
        putFile(golden(QStringLiteral("one-row.json")));
        TfrmLogin &dlg = showDialog();
        dlg.Edit1->setFocus();
        // " nou" is appended in Edit1 and committed to the column when focus moves to Edit2.
        QTest::keyClicks(dlg.Edit1, QStringLiteral(" nou"));
        dlg.Edit2->setFocus(); // the column now holds the new text, in memory only
        QTest::keyClicks(dlg.Edit2, QStringLiteral("x"));
        // Closing gives Rejected and must leave the file byte for byte as it was.
        dlg.close();
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QCOMPARE(fileBytes(), golden(QStringLiteral("one-row.json")));
        // The reshow discards the in-memory changes, reloads the file and leaves the table out of
        // editing.
        showDialog();
        QCOMPARE(dlg.Edit1->text(), QStringLiteral("Firma Demo SRL"));
        QCOMPARE(dlg.Edit2->text(), QStringLiteral("ion.popescu"));
        QVERIFY(!dlg.dsLogin.isEditing());
        QCOMPARE(m_errors, QStringList());
    }

    // A directory server that accepts and never answers: the dialog says it is connecting,
    // and Esc stops the Login at once, without a message, leaving the dialog as it was.
    void slowConnectShowsItselfAndStopsAtEsc() {
        // This server accepts connections but never reads or answers, so the Login waits.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        db::ConnectionSettings s = nowhere();
        s.port = silent.serverPort();
        // The old dialog is destroyed before the data module it points to is replaced.
        m_dlg.reset();
        m_dm = std::make_unique<TdmCon>(s, s);
        m_dlg = std::make_unique<TfrmLogin>();
        m_dlg->setDataModule(m_dm.get());
        TfrmLogin &dlg = showDialog();
        QTest::keyClicks(dlg.Edit1, QStringLiteral("Firma Demo SRL"));

        bool connecting = false;
        QElapsedTimer stoppedAt;
        // The timer fires 800 ms later, while click() is still running the Login; it records
        // whether the connecting label and the override cursor are shown, then presses Escape.
        QTimer::singleShot(800, &dlg, [&] {
            connecting = dlg.LabelConectare->isVisible() && QApplication::overrideCursor();
            stoppedAt.start();
            QTest::keyClick(dlg.Edit3, Qt::Key_Escape);
        });
        dlg.Button1->click();
        QVERIFY(stoppedAt.isValid());
        // The Login must end less than 1000 ms after Escape.
        QVERIFY2(stoppedAt.elapsed() < 1000, qPrintable(QString::number(stoppedAt.elapsed())));
        QVERIFY(connecting);
        // After the stop the connecting label is hidden again and no message was recorded.
        QVERIFY(!dlg.LabelConectare->isVisible());
        QCOMPARE(m_errors, QStringList());
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.Edit1->text(), QStringLiteral("Firma Demo SRL"));
    }

    void successEmptiesPasswordAndAccepts() {
        QEL_REQUIRE_TEST_SERVERS();
        // The company database is made on the plain server and the directory database on the TLS
        // server; the directory's m_firma rows are then pointed at the company database.
        const QString companyDb = TestDb::createDatabase(QStringLiteral("dlg_co"), {QStringLiteral("company_login.sql")});
        const QString dirDb = TestDb::createDatabase(QStringLiteral("dlg_dir"), {QStringLiteral("directory.sql")}, TestDb::Server::Tls);
        TestDb::exec(dirDb, QStringLiteral("UPDATE m_firma SET ip = '127.0.0.1', port = %1, db_name = '%2';")
                                .arg(TestDb::port())
                                .arg(companyDb), {}, TestDb::Server::Tls);
        // This program's title is the application name the login checks.
        TestDb::exec(companyDb, QStringLiteral("INSERT INTO aplicatie_mob VALUES ($1, true, NULL);"
                                               ), {ui::applicationTitle()});
        TestDb::exec(companyDb, QStringLiteral("INSERT INTO aplicatie_mob_emitent VALUES ($1, 'ion', 'operator');"),
                     {ui::applicationTitle()});
        // The dialog goes first, then both objects are rebuilt around a data module that uses the
        // real directory.
        m_dlg.reset();
        m_dm = std::make_unique<TdmCon>(TestDb::settingsFor(dirDb, TestDb::Server::Tls), TestDb::settingsFor(QStringLiteral("qel1")));
        m_dlg = std::make_unique<TfrmLogin>();
        m_dlg->setDataModule(m_dm.get());

        TfrmLogin &dlg = showDialog();
        QTest::keyClicks(dlg.Edit1, QStringLiteral("Firma Plain SRL"));
        QTest::keyClicks(dlg.Edit2, QStringLiteral("ion"));
        QTest::keyClicks(dlg.Edit3, QStringLiteral("ion123"));
        dlg.Button1->click();
        QCOMPARE(m_errors, QStringList());
        // Success accepts and hides the dialog.
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(!dlg.isVisible());
        // The password box is emptied, the company box keeps its text, and the data module holds
        // the password and the company database name found through the directory.
        QCOMPARE(dlg.Edit3->text(), QString());
        QCOMPARE(dlg.Edit1->text(), QStringLiteral("Firma Plain SRL"));
        QCOMPARE(m_dm->glUserPass, QStringLiteral("ion123"));
        QCOMPARE(m_dm->glDataBase, companyDb);
        // The password is not written to the file on success either.
        QVERIFY(!fileBytes().contains("ion123"));
    }
};

// QTEST_MAIN creates the application and runs each private slot in declaration order, with init
// before and cleanup after each one.
QTEST_MAIN(TestFrmLogin)
#include "tst_frmlogin.moc"
