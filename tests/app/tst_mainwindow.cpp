// The start-up sequence and the main window, with the login dialog driven as a user would and
// the authentication running against the test servers.
#include "TestDb.h"
#include "TestLoginFolder.h"

#include "articles/u_fArticoleDiscountabile.h"
#include "login/u_frmLogin.h"
#include "reports/u_fPretMediu.h"
#include "reports/u_fRepartizareDiscount.h"
#include "app/QelTarnoObjects.h"
#include "app/u_fMenuQelTarno.h"
#include "ui/AppTitle.h"
#include "ui/ErrorDisplay.h"
#include "ui/u_dmCon.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using Server = TestDb::Server;

// Each test gets a fresh login folder and fresh company and directory databases from init(),
// builds its own window set through makeObjects(), and checks what the user sees after driving the
// dialog.
class TestMainWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<TestLoginFolder> m_config;
    // Texts of every error box shown since init(), collected by the hook that initTestCase()
    // installs, so tests compare messages instead of seeing boxes.
    QStringList m_errors;
    // Name of this test's company database; init() writes it into the directory's m_firma rows,
    // and the menu shows it after login.
    QString m_companyDb;
    QString m_dirDb;

    // The window set is only as usable as the server settings its factory supplies: the directory
    // over TLS plus a second connection named "qel1". A window that is never exposed only warns,
    // leaving the failure to the test's own checks.
    std::unique_ptr<QelTarnoObjects> makeObjects() {
        // A copy is captured so the factory holds its own directory name instead of a pointer to
        // this test object.
        const QString dirDb = m_dirDb;
        auto objects = std::make_unique<QelTarnoObjects>([dirDb] {
            return new TdmCon(TestDb::settingsFor(dirDb, Server::Tls), TestDb::settingsFor(QStringLiteral("qel1")));
        });
        objects->fMenuQelTarno->show();
        if (!QTest::qWaitForWindowExposed(objects->fMenuQelTarno))
            qWarning("main window not exposed");
        return objects;
    }

    // Runs `whileOpen` once the login dialog is up (it is modal: exec() returns only when it closes).
    // The timer is this function's: should the dialog never open, it dies here instead of
    // firing into a later test with references to this frame.
    void login(QelTarnoObjects &o, const std::function<void(TfrmLogin &)> &whileOpen) {
        // Set only after whileOpen has returned, so a dialog that never became visible leaves it
        // false.
        bool ran = false;
        QTimer whenOpen;
        whenOpen.setSingleShot(true);
        // Capturing by reference is sound because the timer, and so the lambda's only chance to
        // run, ends with this frame.
        QObject::connect(&whenOpen, &QTimer::timeout, [&] {
            // If the dialog never appears, this check fails and returns from the lambda, so
            // whileOpen is skipped and the QVERIFY on ran reports it.
            QTRY_VERIFY(o.frmLogin->isVisible());
            whileOpen(*o.frmLogin);
            ran = true;
            // The dialog is closed if whileOpen left it open, so exec() returns and the click
            // below does not block forever.
            if (o.frmLogin->isVisible())
                o.frmLogin->close();
        });
        // A zero interval fires at the first pass of an event loop, which is the modal loop the
        // click below starts.
        whenOpen.start(0);
        // Blocks inside the dialog's exec() until the dialog closes; the timer fires meanwhile.
        o.fMenuQelTarno->ButtonLogin->click();
        QVERIFY(ran);
    }

    // Each box is cleared first, so text the dialog already holds, such as a remembered company or
    // user, is replaced instead of being added to.
    static void type(TfrmLogin &dlg, const QString &company, const QString &user, const QString &password) {
        dlg.Edit1->clear();
        dlg.Edit2->clear();
        dlg.Edit3->clear();
        QTest::keyClicks(dlg.Edit1, company);
        QTest::keyClicks(dlg.Edit2, user);
        QTest::keyClicks(dlg.Edit3, password);
    }

private slots:
    void initTestCase() {
        QEL_REQUIRE_TEST_SERVERS();
        ui::installErrorDisplay();
        // Only the text is kept; the title argument is ignored.
        ui::setErrorBoxHook([this](const QString &, const QString &text) { m_errors << text; });
    }

    void init() {
        m_config.reset(); // the previous test's files go before this one's folder is made
        // A new, empty folder for the saved login file, so no test sees what a previous login
        // wrote.
        m_config = std::make_unique<TestLoginFolder>();
        m_errors.clear();
        m_companyDb = TestDb::createDatabase(QStringLiteral("menu_co"), {QStringLiteral("company_login.sql")});
        m_dirDb = TestDb::createDatabase(QStringLiteral("menu_dir"), {QStringLiteral("directory.sql")}, Server::Tls);
        // Every directory row is pointed at the company database on this host and the test port,
        // so the company typed in the dialog resolves to it.
        TestDb::exec(m_dirDb, QStringLiteral("UPDATE m_firma SET ip = '127.0.0.1', port = %1, db_name = '%2';")
                                  .arg(TestDb::port())
                                  .arg(m_companyDb), {}, Server::Tls);
        // The running program's title is the application name the login checks.
        TestDb::exec(m_companyDb, QStringLiteral("INSERT INTO aplicatie_mob VALUES ($1, true, NULL);"), {ui::applicationTitle()});
        // User ion is registered for the running application as an operator.
        TestDb::exec(m_companyDb, QStringLiteral("INSERT INTO aplicatie_mob_emitent VALUES ($1, 'ion', 'operator');"),
                     {ui::applicationTitle()});
    }

    void createsTheSixObjectsInOrder() {
        QStringList created;
        // The second argument runs once per created object; recording class and object name gives
        // the creation order.
        QelTarnoObjects o([] { return new TdmCon(); }, [&](QObject *obj) {
            created << QString::fromLatin1(obj->metaObject()->className()) + u' ' + obj->objectName();
        });
        QCOMPARE(created, (QStringList{"TfMenuQelTarno fMenuQelTarno", "TfrmLogin frmLogin", "TdmCon dmCon",
                                       "TfRepartizareDiscount fRepartizareDiscount", "TfPretMediu fPretMediu",
                                       "TfArticoleDiscountabile fArticoleDiscountabile"}));
        // The creation handler ran during creation; only the main window is shown by start-up.
        QVERIFY(o.fMenuQelTarno->PanelMenu->isHidden());
        for (QWidget *w : std::initializer_list<QWidget *>{o.frmLogin, o.fRepartizareDiscount, o.fPretMediu,
                                                           o.fArticoleDiscountabile})
            QVERIFY(w->isHidden());
    }

    void mainWindowLayout_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        // Label1 and Label2 share one geometry and text; both are checked against it by their
        // right edge, top and text.
        QTest::newRow("PanelLogin") << "PanelLogin" << QRect(0, 0, 403, 46) << "";
        QTest::newRow("Label2") << "Label2" << QRect(239, 2, 146, 15) << "wQelTarno  v. 2025-04-17";
        QTest::newRow("ButtonLogin") << "ButtonLogin" << QRect(6, 8, 75, 30) << "Login";
        QTest::newRow("Label1") << "Label1" << QRect(239, 2, 146, 15) << "wQelTarno  v. 2025-04-17";
        QTest::newRow("ButtonRepartizareDiscount") << "ButtonRepartizareDiscount" << QRect(14, 48, 155, 25) << "Repartizare discount";
        QTest::newRow("ButtonPretMediu") << "ButtonPretMediu" << QRect(14, 79, 155, 25) << "Pret mediu";
        QTest::newRow("ButtonArticoleDiscountabile") << "ButtonArticoleDiscountabile" << QRect(14, 110, 155, 25)
                                                     << "Articole discountabile";
    }
    void mainWindowLayout() {
        QFETCH(QString, control);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        auto o = makeObjects();
        TfMenuQelTarno *w = o->fMenuQelTarno;
        QCOMPARE(w->size(), QSize(403, 323));
        QCOMPARE(w->windowTitle(), QStringLiteral("fMenuQelTarno"));
        QCOMPARE(w->font().family(), QStringLiteral("Segoe UI"));
        auto *c = w->findChild<QWidget *>(control);
        QVERIFY(c);
        // Buttons are also checked for their caption; other controls only for geometry.
        if (auto *b = qobject_cast<QAbstractButton *>(c))
            QCOMPARE(b->text(), text);
        if (auto *l = qobject_cast<QLabel *>(c)) {
            // Anchored right: a wider stand-in font makes it grow to the left, never cut its text.
            QCOMPARE(c->y(), geometry.y());
            // The right edge is x plus width, which is geometry.right() plus one; for the labels
            // 239 + 146 = 385.
            QCOMPARE(c->x() + c->width(), geometry.right() + 1);
            QVERIFY(c->width() >= std::max(geometry.width(), l->sizeHint().width()));
            QCOMPARE(l->text(), text);
            QVERIFY(l->font().bold());
            // Navy: red 0, green 0, blue 0x80.
            QCOMPARE(l->palette().color(QPalette::WindowText), QColor(0, 0, 0x80));
        } else {
            QCOMPARE(c->geometry(), geometry);
        }
        // The version text keeps its distance to the right edge.
        const int x0 = w->Label2->x();
        // One hundred pixels wider; a label anchored right must move by the same hundred.
        w->resize(503, 323);
        // Polled, because the new position may only be applied once the resize has been processed.
        QTRY_COMPARE(w->Label2->x(), x0 + 100);
        QCOMPARE(w->PanelLogin->width(), 503);
    }

    void loggedOutOnlyLoginReachable() {
        auto o = makeObjects();
        TfMenuQelTarno *w = o->fMenuQelTarno;
        // The window must be active for focusWidget() to report its focus.
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QVERIFY(w->PanelLogin->isVisible());
        QVERIFY(!w->PanelMenu->isVisible());
        QCOMPARE(QApplication::focusWidget(), w->ButtonLogin);
        // Five Tab presses all land back on ButtonLogin, which is therefore the only control that
        // takes focus while logged out.
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), w->ButtonLogin);
        }
    }

    void successfulLoginSwitchesToTheMenu() {
        auto o = makeObjects();
        TfMenuQelTarno *w = o->fMenuQelTarno;
        login(*o, [&](TfrmLogin &dlg) {
            type(dlg, QStringLiteral("Firma Plain SRL"), QStringLiteral("ion"), QStringLiteral("ion123"));
            dlg.Button1->click();
        });
        // No error box, so the login went through without a message.
        QCOMPARE(m_errors, QStringList());
        QVERIFY(w->PanelLogin->isHidden());
        QVERIFY(w->PanelMenu->isVisible());
        // The menu panel fills the whole 403 by 323 window.
        QCOMPARE(w->PanelMenu->geometry(), QRect(0, 0, 403, 323));
        // The database name comes from the db_name that init() wrote into the directory.
        QCOMPARE(w->LabelDataBase->text(), m_companyDb);
        QCOMPARE(w->LabelUser->text(), QStringLiteral("User ion"));
        QCOMPARE(o->dmCon->glUser, QStringLiteral("ion"));
        // The password box is emptied after a successful login.
        QCOMPARE(o->frmLogin->Edit3->text(), QString());
        // Label1 keeps its right edge at 239 + 146 = 385 in the logged-in state.
        QCOMPARE(w->Label1->x() + w->Label1->width(), 385);
    }

    void cancelledDialogChangesNothing() {
        auto o = makeObjects();
        TfMenuQelTarno *w = o->fMenuQelTarno;
        login(*o, [&](TfrmLogin &dlg) {
            type(dlg, QStringLiteral("Firma Plain SRL"), QStringLiteral("ion"), QStringLiteral("ion123"));
            // Closing without Button1 is the cancel path.
            dlg.close();
        });
        QVERIFY(w->PanelLogin->isVisible());
        QVERIFY(w->PanelMenu->isHidden());
        QVERIFY(w->ButtonLogin->isEnabled());
        QCOMPARE(o->dmCon->glNumeFirma, QString());
        // No login file is written, whereas a failed attempt writes one.
        QVERIFY(!QFile::exists(m_config->filePath(QStringLiteral("QelTarno.json"))));
    }

    // A failed attempt keeps the dialog open with the three boxes, still remembers company and
    // user, and a second attempt in the same dialog can succeed.
    void failedLoginKeepsTheBoxesThenSucceeds() {
        auto o = makeObjects();
        TfMenuQelTarno *w = o->fMenuQelTarno;
        login(*o, [&](TfrmLogin &dlg) {
            type(dlg, QStringLiteral("Firma Plain SRL"), QStringLiteral("ion"), QStringLiteral("gresit"));
            dlg.Button1->click();
            // Exactly one message, from the one failed attempt.
            QCOMPARE(m_errors, QStringList{QStringLiteral("User, Password eronate.")});
            QVERIFY(dlg.isVisible());
            QCOMPARE(dlg.Edit1->text(), QStringLiteral("Firma Plain SRL"));
            QCOMPARE(dlg.Edit2->text(), QStringLiteral("ion"));
            QCOMPARE(dlg.Edit3->text(), QStringLiteral("gresit"));
            {
                // Closed before the next login: Windows replaces no file that is open.
                QFile file(m_config->filePath(QStringLiteral("QelTarno.json")));
                QVERIFY(file.open(QIODevice::ReadOnly));
                // Company and user are saved even though the attempt failed.
                QVERIFY(file.readAll().contains("\"company\":\"Firma Plain SRL\",\"username\":\"ion\""));
            }
            QVERIFY(w->PanelLogin->isVisible());

            dlg.Edit3->clear();
            QTest::keyClicks(dlg.Edit3, QStringLiteral("ion123"));
            // Return in the password box submits the dialog just as Button1 does.
            QTest::keyClick(dlg.Edit3, Qt::Key_Return);
        });
        // The second login went through.
        QVERIFY2(m_errors == QStringList{QStringLiteral("User, Password eronate.")}, qPrintable(m_errors.join(u'|')));
        QVERIFY(w->PanelMenu->isVisible());
        QCOMPARE(w->LabelUser->text(), QStringLiteral("User ion"));
    }

    // The menu's windows are modeless, several at once; closing one hides it and keeps it.
    void menuOpensModelessWindows() {
        auto o = makeObjects();
        TfMenuQelTarno *w = o->fMenuQelTarno;
        login(*o, [&](TfrmLogin &dlg) {
            type(dlg, QStringLiteral("Firma Plain SRL"), QStringLiteral("ion"), QStringLiteral("ion123"));
            dlg.Button1->click();
        });
        QVERIFY(w->PanelMenu->isVisible());
        const QList<QPair<QPushButton *, QWidget *>> pairs{{w->ButtonRepartizareDiscount, o->fRepartizareDiscount},
                                                          {w->ButtonPretMediu, o->fPretMediu},
                                                          {w->ButtonArticoleDiscountabile, o->fArticoleDiscountabile}};
        // Each button shows its own window as a separate top-level window that is not modal.
        for (const auto &[button, window] : pairs) {
            button->click();
            QVERIFY(window->isVisible());
            QVERIFY(!window->isModal());
            QVERIFY(window->isWindow());
        }
        // After all three clicks, all three windows are still shown together.
        for (const auto &pair : pairs)
            QVERIFY(pair.second->isVisible());
        // QPointer goes null if the window is deleted, so it shows whether close() destroyed it.
        QPointer<QWidget> report = o->fPretMediu;
        report->close();
        QVERIFY(report);
        QVERIFY(report->isHidden());
        // The same window object is shown again, not a new one.
        w->ButtonPretMediu->click();
        QVERIFY(report->isVisible());
        QVERIFY(w->isVisible());
    }
};

// QTEST_MAIN supplies main(); the moc include is needed because the Q_OBJECT class is declared in
// this .cpp.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
