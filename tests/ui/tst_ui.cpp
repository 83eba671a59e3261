// The windows' shared pieces without a database: the application title, the error display and its
// final-stop rule, the last net under the event loop, what a wait refuses, anchors, default buttons, the data
// module's creation and its grid style sheet.
#include "MessageBoxAnswer.h"

#include "ui/Anchors.h"
#include "ui/AppTitle.h"
#include "ui/ErrorDisplay.h"
#include "ui/FormSetup.h"
#include "ui/OperationUi.h"
#include "ui/QelApplication.h"
#include "ui/u_dmCon.h"

#include "db/Activity.h"
#include "db/AppError.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <stdexcept>

namespace {
// Throws from inside an event handler, as a careless handler would.
class Thrower : public QObject {
public:
    // Chosen per data row: 0 throws the program's own error, 1 a standard exception, any other
    // value a plain int, so every catch branch of the net under the event loop gets exercised.
    int kind = 0;
    // Only QEvent::User throws; all other events go to QObject::event, so the object's ordinary
    // events keep working and the throw happens only when a test posts one.
    bool event(QEvent *e) override {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        if (kind == 0)
            throw db::AppError(QStringLiteral("Eroare din handler"));
        if (kind == 1)
            throw std::runtime_error("runtime failure");
        // A type that is neither a db::AppError nor a std::exception, so only a catch-all can take
        // it; the expected text for it is "Unexpected exception.".
        throw 42;
    }
};
} // namespace

// Each test function installs the error display with a hook that records, instead of opening
// boxes, unless it clears the hook to see the real box or to let a box open inside a wait.
class TestShell : public QObject {
    Q_OBJECT

    QStringList m_shown;
    // Filled in step with m_shown by the hook: one caption and one text for each error displayed,
    // so the two lists always have the same length.
    QStringList m_captions;

private slots:
    // Runs before every test function; it must reinstall the hook because some tests set an empty
    // hook, and without this reset a later test would open real modal boxes and block.
    void init() {
        m_shown.clear();
        m_captions.clear();
        ui::installErrorDisplay();
        ui::setErrorBoxHook([this](const QString &caption, const QString &text) {
            m_captions << caption;
            m_shown << text;
        });
    }

    // The title is the executable's name up to its first dot, with every letter after the first
    // lowered and the first kept as it is: "/opt/WQELTARNO.EXE" gives "W" + "qeltarno"; a dot in a
    // folder name does not count.
    void applicationTitleFromExecutable_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("Windows executable") << "C:\\Program Files\\Qel\\wQelTarno.exe" << "wqeltarno";
        QTest::newRow("no extension") << "/usr/local/bin/wQelTarno" << "wqeltarno";
        QTest::newRow("cut at the first dot") << "/opt/wQel.Tarno.exe" << "wqel";
        QTest::newRow("first letter kept as it is") << "/opt/WQELTARNO.EXE" << "Wqeltarno";
        QTest::newRow("dot in a folder name only") << "/home/a.b/QelApp" << "Qelapp";
        QTest::newRow("forward slashes on Windows") << "C:/x/Ab.exe" << "Ab";
        QTest::newRow("one letter") << "/x/Q.exe" << "Q";
    }
    void applicationTitleFromExecutable() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(ui::applicationTitleFromPath(path), title);
    }

    // QelApplication takes its title from the running binary, here tst_ui, which also becomes
    // every box caption checked below.
    void runningTitleIsTheTestExecutables() { QCOMPARE(ui::applicationTitle(), QStringLiteral("tst_ui")); }

    // The rows pin the rule by character code: a stop is added only after a last character whose
    // code is above that of "." (46), so ')' (41), '"' (34) and a line break keep the text, '/'
    // (47), digits and any non-ASCII letter get one, and an empty message stays empty.
    void finalStopRule_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ends in a full stop") << "Companie inexistenta." << "Companie inexistenta.";
        QTest::newRow("ends in a quotation mark") << "Field \"x\"" << "Field \"x\"";
        QTest::newRow("ends in a letter") << "Companie inexistenta" << "Companie inexistenta.";
        QTest::newRow("ends in a digit") << "Socket Error Code: 10061" << "Socket Error Code: 10061.";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("ends in a closing parenthesis (code 41)") << "Code: 111($6F)" << "Code: 111($6F)";
        QTest::newRow("ends in a slash (code 47)") << "a/b/" << "a/b/.";
        QTest::newRow("ends in a line break") << "text\n" << "text\n";
        QTest::newRow("ends in a non-ASCII letter") << "Eroare \u0219" << "Eroare \u0219.";
        QTest::newRow("ends in a character outside the BMP") << "Eroare \U0001F600" << "Eroare \U0001F600.";
    }
    // Checks the rule twice: directly through withFinalStop, and on the way through db::guard to
    // the display, which must show the same text once with the application title as caption.
    void finalStopRule() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(ui::withFinalStop(message), shown);
        db::guard([&] { throw db::AppError(message); });
        QCOMPARE(m_shown, QStringList{shown});
        QCOMPARE(m_captions, QStringList{QStringLiteral("tst_ui")});
    }

    // guard returns false after catching; a silent abort counts as caught yet must reach neither
    // the hook nor a box.
    void silentAbortIsNotShown() {
        QVERIFY(!db::guard([] { throw db::AppError::silentAbort(); }));
        QCOMPARE(m_shown, QStringList());
    }

    // The real box: modal, stop icon, one OK, the application title, the text as plain text.
    void messageBoxLooksRight() {
        // An empty hook makes the display open a real QMessageBox; answer.answered() below proves
        // the callback reached it and read its properties before OK closed it.
        ui::setErrorBoxHook({});
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        Qt::TextFormat format = Qt::AutoText;
        bool modal = false;
        MessageBoxAnswer answer(QMessageBox::Ok, [&](QMessageBox &box) {
            title = box.windowTitle();
            text = box.text();
            icon = box.icon();
            buttons = box.standardButtons();
            format = box.textFormat();
            modal = box.isModal();
        });
        db::guard([] { throw db::AppError(QStringLiteral("relation \"<b>x</b>\" does not exist")); });
        QVERIFY(answer.answered());
        QCOMPARE(title, QStringLiteral("tst_ui"));
        // The tags arrive unchanged because the box uses plain text; the stop is added because the
        // last character, "t", is above ".".
        QCOMPARE(text, QStringLiteral("relation \"<b>x</b>\" does not exist.")); // ends in "t" (> ".")
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(format, Qt::PlainText);
        QVERIFY(modal);
    }

    // No exception crosses the event loop, whatever its type; the program goes on.
    void exceptionsFromEventHandlersAreShown_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("shown");
        QTest::newRow("program error") << 0 << "Eroare din handler.";
        QTest::newRow("standard exception") << 1 << "runtime failure.";
        QTest::newRow("anything else") << 2 << "Unexpected exception.";
    }
    // The posted event is delivered inside processEvents, so the throw leaves Thrower::event
    // during dispatch; the test passes only if something under the event loop catches it, shows
    // the row's text and lets processEvents return.
    void exceptionsFromEventHandlersAreShown() {
        QFETCH(int, kind);
        QFETCH(QString, shown);
        Thrower thrower;
        thrower.kind = kind;
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QCoreApplication::processEvents();
        QCOMPARE(m_shown, QStringList{shown});
    }

    // An error reported while an operation waits (by the guard every handler runs in, as from
    // a paint) opens its box inside the wait. The box takes its own input and
    // is dismissed; Esc there closes the box rather than stopping the operation, and the window
    // behind it still refuses input until the operation ends.
    void boxOpenedInsideAWaitCanBeDismissed_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("click on OK") << "click";
        QTest::newRow("Enter") << "enter";
        QTest::newRow("Esc") << "esc";
    }
    // Order matters: the Scope marks an operation as running, the single shot queued for the loop
    // raises the error inside the Wait, and the answerer timer, polling every 20 ms, finds the
    // modal box and answers it as the row says.
    void boxOpenedInsideAWaitCanBeDismissed() {
        QFETCH(QString, answer);
        ui::installOperationUi();
        ui::setErrorBoxHook({});
        QWidget window;
        auto *edit = new QLineEdit(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        edit->setFocus();

        bool boxSeen = false;
        bool forced = false;
        bool cancelAsked = false;
        {
            db::Activity::Scope operation;
            QEventLoop loop;
            QTimer answerer;
            answerer.setInterval(20);
            QObject::connect(&answerer, &QTimer::timeout, [&] {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                if (!box)
                    return;
                answerer.stop();
                boxSeen = true;
                if (answer == QLatin1String("click"))
                    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
                else
                    QTest::keyClick(box, answer == QLatin1String("enter") ? Qt::Key_Return : Qt::Key_Escape);
                // A box still visible after its answer means it refused it; hiding it lets the
                // guard return so the test can fail with a message instead of hanging.
                if (box->isVisible()) { // refused: hide it (closing is refused too) so that the test ends
                    forced = true;
                    box->hide();
                }
            });
            QTimer::singleShot(0, &loop, [&] {
                answerer.start();
                db::guard([] { throw db::AppError(QStringLiteral("Eroare in timpul asteptarii")); });
                // Read after the box closed: Esc given to the box must not have been taken as a
                // request to stop the operation.
                cancelAsked = db::Activity::instance().cancelRequested();
                // Still waiting: the window behind refuses keys.
                QTest::keyClicks(edit, QStringLiteral("x"));
                loop.quit();
            });
            // Made after the single shot is queued and kept alive across loop.exec, so the error
            // and the typed "x" both happen while the operation is waiting.
            const db::Activity::Wait waiting;
            loop.exec();
        }
        QVERIFY(boxSeen);
        QVERIFY2(!forced, "the box refused its answer");
        QVERIFY(!cancelAsked);
        // Empty because the "x" typed during the wait was refused; once the Scope has ended, the
        // same keys reach the edit.
        QCOMPARE(edit->text(), QString());
        QTest::keyClicks(edit, QStringLiteral("x"));
        QCOMPARE(edit->text(), QStringLiteral("x"));
    }

    // The stop button says what it stops: the search by default, the export while one runs
    // long enough to show it; after the export it is the search's button again, hidden.
    void stopButtonSaysWhatItStops() {
        // makeStopButton sets the search's tooltip at creation; ShowWhenSlow swaps in the export's
        // tip and shows the button only while the wait lasts.
        ui::installOperationUi();
        QWidget window;
        auto *search = new QPushButton(QStringLiteral("Cauta"), &window);
        QPushButton *stop = ui::makeStopButton(search, QStringLiteral("btnStop"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(stop->toolTip(), QStringLiteral("Opreste cautarea (Esc)"));

        bool shown = false;
        QString tipWhileShown;
        {
            db::Activity::Scope operation;
            const ui::ShowWhenSlow slow(stop, QStringLiteral("Opreste exportul (Esc)"));
            QEventLoop loop;
            // Sampled after 800 ms, which assumes ShowWhenSlow's delay is shorter; at that moment
            // the button must be visible and carry the export's tip.
            QTimer::singleShot(800, &loop, [&] {
                shown = stop->isVisible();
                tipWhileShown = stop->toolTip();
                loop.quit();
            });
            const db::Activity::Wait waiting;
            loop.exec();
        }
        QVERIFY(shown);
        QCOMPARE(tipWhileShown, QStringLiteral("Opreste exportul (Esc)"));
        // The locals are destroyed in reverse order, ShowWhenSlow before the Scope; afterwards the
        // button must be hidden again with the search's tooltip restored.
        QVERIFY(!stop->isVisible());
        QCOMPARE(stop->toolTip(), QStringLiteral("Opreste cautarea (Esc)"));
    }

    // Composed text (an input method's) is input like keys: refused while an operation runs.
    void composedTextIsRefusedWhileAnOperationRuns() {
        ui::installOperationUi();
        QLineEdit edit;
        edit.show();
        edit.setFocus();
        // Sent straight to the edit with sendEvent, bypassing key events, so the operation UI has
        // to refuse input-method events as well as keys.
        auto compose = [&] {
            QInputMethodEvent e;
            e.setCommitString(QStringLiteral("ă"));
            QApplication::sendEvent(&edit, &e);
        };
        {
            db::Activity::Scope operation;
            // Runs while the Scope lives; the "ă" committed here must be dropped, while the same
            // event after the block is taken.
            compose();
        }
        QCOMPARE(edit.text(), QString());
        compose();
        QCOMPARE(edit.text(), QStringLiteral("ă"));
    }

    // Worked numbers: the parent grows by 100 x 60, so a right anchor moves x from 239 to 339, a
    // bottom anchor moves y from 2 to 62, and all four anchors stretch 146 x 15 to 246 x 75.
    void anchorsFollowTheParent_data() {
        QTest::addColumn<int>("edges");
        QTest::addColumn<QRect>("after"); // parent grown from 400 x 300 to 500 x 360
        QTest::newRow("top left (stays)") << int(Qt::TopEdge | Qt::LeftEdge) << QRect(239, 2, 146, 15);
        QTest::newRow("top right (moves right)") << int(Qt::TopEdge | Qt::RightEdge) << QRect(339, 2, 146, 15);
        QTest::newRow("all four (stretches)") << int(Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge)
                                            << QRect(239, 2, 246, 75);
        QTest::newRow("bottom right (moves both ways)") << int(Qt::BottomEdge | Qt::RightEdge) << QRect(339, 62, 146, 15);
    }
    void anchorsFollowTheParent() {
        QFETCH(int, edges);
        QFETCH(QRect, after);
        QWidget parent;
        parent.resize(400, 300);
        auto *child = new QWidget(&parent);
        child->setGeometry(239, 2, 146, 15);
        ui::setAnchors(child, Qt::Edges(edges));
        parent.show();
        parent.resize(500, 360);
        QCoreApplication::processEvents();
        QCOMPARE(child->geometry(), after);
        // Shrinking back must give the exact starting geometry, which shows the anchors keep the
        // distances to the edges rather than adding up changes.
        parent.resize(400, 300);
        QCoreApplication::processEvents();
        QCOMPARE(child->geometry(), QRect(239, 2, 146, 15));
    }

    // A plain window's default button takes Enter that the focused control does not use.
    void enterPressesTheDefaultButton_data() {
        QTest::addColumn<bool>("fromMultiLine");
        QTest::addColumn<int>("clicks");
        QTest::newRow("from a one-line box") << false << 1;
        QTest::newRow("not from a box that takes Enter itself") << true << 0;
    }
    // A QPlainTextEdit uses Return itself to break a line, so only Enter from the one-line edit
    // reaches the default button.
    void enterPressesTheDefaultButton() {
        QFETCH(bool, fromMultiLine);
        QFETCH(int, clicks);
        QWidget window;
        auto *line = new QLineEdit(&window);
        auto *memo = new QPlainTextEdit(&window);
        auto *button = new QPushButton(QStringLiteral("Cauta"), &window);
        ui::setDefaultButton(&window, button);
        int clicked = 0;
        connect(button, &QPushButton::clicked, [&] { ++clicked; });
        window.show();
        // The cast gives both branches of the conditional one pointer type, which the two widget
        // types do not share otherwise.
        QTest::keyClick(fromMultiLine ? static_cast<QWidget *>(memo) : line, Qt::Key_Return);
        QCOMPARE(clicked, clicks);
    }

    // A clickable label runs its handler for a left click released over it, through the guard.
    void labelClickRunsTheHandler_data() {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<int>("runs");
        QTest::newRow("left click") << "left" << 1;
        QTest::newRow("right click") << "right" << 0;
        QTest::newRow("pressed, then released off the label") << "dragged off" << 0;
    }
    void labelClickRunsTheHandler() {
        QFETCH(QString, gesture);
        QFETCH(int, runs);
        QWidget window;
        window.resize(300, 100);
        auto *label = new QLabel(QStringLiteral("Ultimul fisier"), &window);
        label->setGeometry(10, 10, 100, 20);
        int ran = 0;
        // The handler throws after counting, so a run also proves it is called through the guard:
        // its error must appear, with a stop added, in m_shown.
        ui::onLabelClick(label, [&] {
            ++ran;
            throw db::AppError(QStringLiteral("Fisier inexistent"));
        });
        window.show();
        const QPoint inside = label->rect().center();
        if (gesture == QLatin1String("left")) {
            QTest::mouseClick(label, Qt::LeftButton, {}, inside);
        } else if (gesture == QLatin1String("right")) {
            QTest::mouseClick(label, Qt::RightButton, {}, inside);
        } else {
            QTest::mousePress(label, Qt::LeftButton, {}, inside);
            // The release lands 50 pixels past the label's right edge, so the press and release
            // are not one click on it and the handler must not run.
            QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(label->width() + 50, inside.y()));
        }
        QCOMPARE(ran, runs);
        QCOMPARE(m_shown, runs ? QStringList{QStringLiteral("Fisier inexistent.")} : QStringList());
    }

    // Building the data module must open no connection and no dataset; only the settings it stores
    // are checked, conQel in disconnected mode and conQelMob not, both requiring TLS.
    void dataModuleCreatesNothingOnTheWire() {
        TdmCon dm;
        QCOMPARE(dm.objectName(), QStringLiteral("dmCon"));
        QVERIFY(!dm.conQelMob->isConnected());
        QVERIFY(!dm.conQel->isConnected());
        // Each of the four datasets is bound to conQel, none to conQelMob.
        for (db::Query *q : {dm.dsEmitent, dm.dsAplicatieMob, dm.dsAplicatieMobEmitent, dm.dsEu}) {
            QVERIFY(!q->isOpen());
            QCOMPARE(q->connection(), dm.conQel);
        }
        QCOMPARE(dm.conQelMob->settings().sslMode, db::SslMode::smRequire);
        QCOMPARE(dm.conQel->settings().sslMode, db::SslMode::smRequire);
        QVERIFY(!dm.conQelMob->settings().disconnectedMode);
        QVERIFY(dm.conQel->settings().disconnectedMode);
        QCOMPARE(dm.conQelMob->settings().connectTimeoutSeconds, 15);
        QCOMPARE(dm.conQelMob->settings().database, QStringLiteral(QEL_DIRECTORY_DATABASE));
        QCOMPARE(dm.conQel->settings().database, QStringLiteral(QEL_COMPANY_DATABASE));
        QCOMPARE(dm.emitentFields().size(), 65);
        QCOMPARE(dm.euFields().size(), 117);
        for (const QString &s : {dm.glNumeFirma, dm.glUser, dm.glUserPass, dm.glDataBase, dm.glUserRol, dm.glEuPL,
                                 dm.glJasIP, dm.glJasProtocol})
            QVERIFY(s.isEmpty());
    }

    // The password is kept enciphered in the program and comes back as configured.
    void storedPasswordDeciphers() {
        // Only SHA-256 digests in hex are compared with the value the build supplies, so the test
        // itself never states the password.
        const auto digest = [](const QString &password) {
            return QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256).toHex();
        };
        QCOMPARE(digest(TdmCon::directoryDefaults().password), QByteArray(QEL_CONFIGURED_PASSWORD_SHA256));
        QCOMPARE(digest(TdmCon::companyDefaults().password), QByteArray(QEL_CONFIGURED_PASSWORD_SHA256));
    }

    // The colours as the style sheet stores them: 24-bit values in blue-green-red order.
    void styleSheetColours_data() {
        QTest::addColumn<QString>("area");
        QTest::addColumn<int>("bgrBackground"); // -1: none
        QTest::addColumn<QString>("textColour");
        QTest::newRow("content") << "content" << 16247513 << "#000000";
        QTest::newRow("content even") << "contentEven" << 16247513 << "#000000";
        QTest::newRow("content odd") << "contentOdd" << 16511978 << "#000000";
        QTest::newRow("filter box") << "filterBox" << 14811135 << "#000000";
        QTest::newRow("footer") << "footer" << 14811135 << "#000080";
        QTest::newRow("group") << "group" << 14872561 << "";
        QTest::newRow("group-by box") << "groupByBox" << 4707838 << "#000000";
        QTest::newRow("incremental search") << "incSearch" << 4707838 << "#000000";
        QTest::newRow("header") << "header" << 12937777 << "#ffffff";
        QTest::newRow("selection") << "selection" << 12937777 << "#ffffff";
        QTest::newRow("inactive") << "inactive" << 15451300 << "";
        QTest::newRow("indicator") << "indicator" << 15451300 << "";
        QTest::newRow("preview") << "preview" << 14811135 << "#000080";
    }
    void styleSheetColours() {
        QFETCH(QString, area);
        QFETCH(int, bgrBackground);
        QFETCH(QString, textColour);
        // The style sheet is copied out of a temporary TdmCon; the pointers in the map below point
        // into this copy, which outlives them.
        const grid::GridStyleSheet s = TdmCon().GridTableViewStyleSheetDevExpress;
        QCOMPARE(s.caption, QStringLiteral("DevExpress"));
        const QHash<QString, const grid::GridStyle *> areas{
            {"content", &s.content},       {"contentEven", &s.contentEven}, {"contentOdd", &s.contentOdd},
            {"filterBox", &s.filterBox},   {"footer", &s.footer},           {"group", &s.group},
            {"groupByBox", &s.groupByBox}, {"incSearch", &s.incSearch},     {"header", &s.header},
            {"selection", &s.selection},   {"inactive", &s.inactive},       {"indicator", &s.indicator},
            {"preview", &s.preview}};
        // value() returns nullptr for a name missing from the map, so a misspelt data row fails at
        // the QVERIFY instead of crashing.
        const grid::GridStyle *style = areas.value(area);
        QVERIFY(style && style->background);
        // The stored value keeps red in its lowest byte, green in the next and blue in the third,
        // the reverse of QColor's argument order.
        const QColor expected(bgrBackground & 0xFF, (bgrBackground >> 8) & 0xFF, (bgrBackground >> 16) & 0xFF);
        QCOMPARE(*style->background, expected);
        // An empty expected text colour means the area sets none: textColor is an empty optional
        // then, not black.
        if (textColour.isEmpty())
            QVERIFY(!style->textColor);
        else
            QCOMPARE(style->textColor->name(), textColour);
        // The sheet's own background is checked in every row, whichever area the row names.
        QCOMPARE(*s.background.background, QColor(0xFF, 0xFB, 0xF0));
    }
};

// The program's own application class rather than QTEST_MAIN, so the title taken from the binary
// and the net under the event loop are those of QelApplication.
int main(int argc, char **argv) {
    ui::QelApplication app(argc, argv);
    TestShell test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ui.moc"
