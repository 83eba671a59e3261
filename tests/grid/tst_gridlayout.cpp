// Grids that remember how their users left them: the layout file, its damage, and "Reset layout".
#include "GridTestData.h"

#include "db/AppError.h"
#include "grid/GridLayoutFile.h"
#include "grid/GridStyleSheet.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QMessageBox>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using grid::DataGrid;
using grid::GridLayoutFile;

namespace {

const QString layoutName = QStringLiteral("fTest.cxGrid1");

// A window holding one grid with the sample design, built the way the windows build theirs.
struct Window {
    db::Dataset ds{QStringLiteral("dsTest")};
    grid::GridStyleSheet sheet = grid::devExpressStyleSheet();
    QWidget window;
    DataGrid *grid = nullptr;
    Window() {
        ds.openWith(sampleRows());
        grid = new DataGrid(&window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(grid);
        grid->setStyleSheetDef(&sheet);
        grid->setDataset(&ds);
        grid->setColumns(sampleColumns());
        grid->setLayoutName(layoutName);
        window.resize(700, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    QHeaderView *header() const { return grid->view()->horizontalHeader(); }
};

// The columns as shown: "field:width", hidden ones left out, left to right.
QString shownLayout(const DataGrid &grid) {
    QStringList parts;
    for (const grid::GridColumn &c : grid.shownColumns())
        parts << QStringLiteral("%1:%2").arg(c.fieldName).arg(c.width);
    return parts.join(QLatin1Char('|'));
}

const QString designLayout =
    QStringLiteral("articol:120|tip_doc:64|cant:70|scv:37|data_doc:64|discountabil:90|obs:100");

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Widths, order, a hidden column and a grouping of two levels, plus what is not layout: a
// filter value and expanded groups.
void arrange(Window &w) {
    w.header()->resizeSection(2, 150);                    // cant
    w.header()->moveSection(w.header()->visualIndex(4), 0); // data_doc first
    w.header()->hideSection(6);                           // obs
    w.grid->setGroupColumns({QStringLiteral("discountabil"), QStringLiteral("tip_doc")});
    w.grid->expandAllGroups();
    w.grid->setFilterText(QStringLiteral("articol"), QStringLiteral("e"));
}

const QString arrangedLayout = QStringLiteral("data_doc:64|articol:120|tip_doc:64|cant:150|scv:37|discountabil:90");
const QStringList arrangedGroups{QStringLiteral("discountabil"), QStringLiteral("tip_doc")};

// JSON written with ' for " (this file's moc does not read raw strings).
QByteArray j(const char *text) { return QByteArray(text).replace('\'', '"'); }

bool anyMessageBox() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(w) && w->isVisible())
            return true;
    return false;
}

} // namespace

class TestGridLayout : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_path = m_dir->filePath(QStringLiteral("QelTarnoGrids.json"));
        GridLayoutFile::setPath(m_path);
        GridLayoutFile::setUser(QStringLiteral("ana"));
    }
    void cleanup() {
        GridLayoutFile::setPath(QString());
        GridLayoutFile::setUser(QString());
    }

    void windowOpensAgainAsItWasClosed() {
        {
            Window w;
            QCOMPARE(shownLayout(*w.grid), designLayout);
            arrange(w);
            QCOMPARE(shownLayout(*w.grid), arrangedLayout);
            w.window.close();
        }
        Window again;
        QCOMPARE(shownLayout(*again.grid), arrangedLayout);
        QCOMPARE(again.grid->groupColumns(), arrangedGroups);
        // neither the filter nor the expanded groups come back
        QCOMPARE(again.grid->filterText(QStringLiteral("articol")), QString());
        QCOMPARE(shownArticles(*again.grid), QStringLiteral("[discountabil : ]|[discountabil : False]|[discountabil : True]"));
    }

    void savedWhenTheProgramEnds() {
        Window w;
        arrange(w);
        // the signal is the application's own: raise it as exec() does when it returns
        QVERIFY(QMetaMethod::fromSignal(&QCoreApplication::aboutToQuit).invoke(qApp, Qt::DirectConnection));
        QCOMPARE(GridLayoutFile::parse(readAll(m_path), QStringLiteral("ana"), layoutName).value().groupColumns, arrangedGroups);
    }

    void eachUserHasTheirOwnLayout() {
        Window w;
        arrange(w);
        w.window.close();
        GridLayoutFile::setUser(QStringLiteral("ion")); // another login, same computer account
        w.window.show();
        QCOMPARE(shownLayout(*w.grid), designLayout);
        QCOMPARE(w.grid->groupColumns(), QStringList());
        w.window.close();
        GridLayoutFile::setUser(QStringLiteral("ana"));
        w.window.show();
        QCOMPARE(shownLayout(*w.grid), arrangedLayout);
    }

    void aWindowLeftAsDesignedKeepsNothing() {
        {
            Window w;
            w.header()->resizeSection(0, 200);
            w.header()->resizeSection(0, 120); // back where it was
            w.window.close();
        }
        QVERIFY(!QFile::exists(m_path));
        Window again;
        QCOMPARE(shownLayout(*again.grid), designLayout);
    }

    void resetLayoutGoesBackToTheDesignAndForgets() {
        {
            Window w;
            arrange(w);
            w.window.close();
        }
        Window w;
        QCOMPARE(shownLayout(*w.grid), arrangedLayout);
        QAction *reset = w.grid->findChild<QAction *>(QStringLiteral("resetLayoutAction"));
        QVERIFY(reset);
        QCOMPARE(reset->text(), QStringLiteral("Reset layout"));
        reset->trigger();
        QCOMPARE(shownLayout(*w.grid), designLayout);
        QCOMPARE(w.grid->groupColumns(), QStringList());
        QVERIFY(!GridLayoutFile::parse(readAll(m_path), QStringLiteral("ana"), layoutName));
        w.window.close();
        Window again;
        QCOMPARE(shownLayout(*again.grid), designLayout);
    }

    // Whatever the file holds, the grid opens (with no message) on what still fits of it, and the
    // next save writes a good file.
    void unreadableFilesAreIgnored_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("groups");
        const QByteArray head = j("{'format':'QelTarno grid layouts','version':1,'users':{'ana':{'fTest.cxGrid1':");
        QTest::newRow("empty") << QByteArray() << designLayout << QStringList();
        QTest::newRow("cut short") << head + j("{'columns':[{'field':'cant','wid") << designLayout << QStringList();
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe{\x01[", 6) << designLayout << QStringList();
        QTest::newRow("another program's JSON") << j("{'FDBS':{'Version':15,'Manager':{}}}") << designLayout
                                                << QStringList();
        QTest::newRow("an older version") << j("{'format':'QelTarno grid layouts','version':0,'users':{'ana':"
                                            "{'fTest.cxGrid1':{'columns':[{'field':'cant','width':200}]}}}}")
                                          << designLayout << QStringList();
        QTest::newRow("a list") << QByteArray("[1,2,3]") << designLayout << QStringList();
        QTest::newRow("wrong types") << head + j("{'columns':'cant','groups':{'a':1}}}}}") << designLayout << QStringList();
        QTest::newRow("bad widths and names")
            << head + j("{'columns':[{'field':'cant','width':-5},{'field':7,'width':90},{'field':'scv','width':1e308},"
                        "{'field':'articol','width':'wide'},{'field':'obs','width':12.5}],'groups':[3,null,'tip_doc']}}}}")
            << QStringLiteral("cant:70|scv:37|data_doc:64|discountabil:90|articol:120|tip_doc:64|obs:100")
            << QStringList{QStringLiteral("tip_doc")};
        // Kept columns in their kept order; a column the design no longer has is dropped, one
        // the layout lacks goes after its neighbour in the design; every column hidden is no layout.
        QTest::newRow("columns the design no longer has or gained")
            << head + j("{'columns':[{'field':'obs'},{'field':'ghost','width':300},{'field':'cant','width':200},"
                        "{'field':'articol','hidden':false}],'groups':['ghost','tip_doc','TIP_DOC']}}}}")
            << QStringLiteral("obs:100|cant:200|scv:37|data_doc:64|discountabil:90|articol:120|tip_doc:64")
            << QStringList{QStringLiteral("tip_doc")};
        QTest::newRow("every column hidden")
            << head + j("{'columns':[{'field':'articol','hidden':true},{'field':'tip_doc','hidden':true},"
                        "{'field':'cant','hidden':true},{'field':'scv','hidden':true},{'field':'data_doc','hidden':true},"
                        "{'field':'discountabil','hidden':true},{'field':'obs','hidden':true}]}}}}")
            << designLayout << QStringList();
    }

    void unreadableFilesAreIgnored() {
        QFETCH(QByteArray, contents);
        QFETCH(QString, shown);
        QFETCH(QStringList, groups);
        writeAll(m_path, contents);
        Window w;
        QVERIFY(!anyMessageBox());
        QCOMPARE(shownLayout(*w.grid), shown);
        QCOMPARE(w.grid->groupColumns(), groups);
        arrange(w);
        const QString left = shownLayout(*w.grid);
        w.window.close();
        QCOMPARE(GridLayoutFile::parse(readAll(m_path), QStringLiteral("ana"), layoutName).value().groupColumns, arrangedGroups);
        Window again;
        QCOMPARE(shownLayout(*again.grid), left);
    }

    void otherLayoutsInTheFileAreKept() {
        const QByteArray theirs = GridLayoutFile::withLayout({}, QStringLiteral("ion"), layoutName,
                                                             GridLayoutFile::Layout{{{QStringLiteral("cant"), 99, false}}, {}, {}, {}});
        writeAll(m_path, theirs);
        {
            Window w;
            arrange(w);
            w.window.close();
        }
        const QByteArray after = readAll(m_path);
        QCOMPARE(GridLayoutFile::parse(after, QStringLiteral("ion"), layoutName),
                 GridLayoutFile::parse(theirs, QStringLiteral("ion"), layoutName));
        QVERIFY(GridLayoutFile::parse(after, QStringLiteral("ana"), layoutName));
    }

    // A grid removed from a window that stays: closing the window later saves nothing for it.
    void gridDeletedBeforeItsWindow() {
        Window w;
        arrange(w);
        delete w.grid;
        w.window.close();
        QVERIFY(!QFile::exists(m_path));
    }

    // A file that cannot be written (here its folder is a file) costs the layout, not the window.
    void aFailedSaveLeavesTheWindowAlone() {
        const QString blocker = m_dir->filePath(QStringLiteral("notAFolder"));
        writeAll(blocker, "x");
        GridLayoutFile::setPath(blocker + QStringLiteral("/QelTarnoGrids.json"));
        Window w;
        arrange(w);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot create file")));
        w.window.close();
        QVERIFY(!anyMessageBox());
        QCOMPARE(readAll(blocker), QByteArray("x"));
        QCOMPARE(shownLayout(*w.grid), arrangedLayout);
    }

    // Another instance of the program saved a newer layout for this window after this one read
    // its own: leaving the window as read saves nothing over it; changing it here saves this
    // window's layout, and the other instance's layouts of other windows stay.
    void anotherInstancesNewerLayoutSurvives_data() {
        QTest::addColumn<bool>("changedHere");
        QTest::newRow("left as read") << false;
        QTest::newRow("changed here") << true;
    }
    void anotherInstancesNewerLayoutSurvives() {
        QFETCH(bool, changedHere);
        const GridLayoutFile::Layout theirs{{{QStringLiteral("cant"), 99, false}}, {}, {}, {}};
        const QString otherWindow = QStringLiteral("fAltceva.cxGrid1");
        Window w; // reads the design: nothing kept yet
        QByteArray saved = GridLayoutFile::withLayout({}, QStringLiteral("ana"), layoutName, theirs);
        saved = GridLayoutFile::withLayout(saved, QStringLiteral("ana"), otherWindow, theirs);
        writeAll(m_path, saved);
        if (changedHere)
            arrange(w);
        w.window.close();
        const QByteArray after = readAll(m_path);
        QCOMPARE(GridLayoutFile::parse(after, QStringLiteral("ana"), otherWindow), std::optional(theirs));
        if (changedHere)
            QCOMPARE(GridLayoutFile::parse(after, QStringLiteral("ana"), layoutName).value().groupColumns, arrangedGroups);
        else
            QCOMPARE(GridLayoutFile::parse(after, QStringLiteral("ana"), layoutName), std::optional(theirs));
    }

    // Two instances saving layouts of many windows at the same moment: every window's layout is
    // in the file afterwards, each whole.
    void twoInstancesSavingTogetherLoseNothing() {
        constexpr int perInstance = 200;
        QList<QProcess *> instances;
        for (const QString &user : {QStringLiteral("ana"), QStringLiteral("ion")}) {
            auto *p = new QProcess(this);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QEL_LAYOUT_WRITER"), user);
            env.insert(QStringLiteral("QEL_LAYOUT_FILE"), m_path);
            env.insert(QStringLiteral("QEL_LAYOUT_COUNT"), QString::number(perInstance));
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            p->setProcessEnvironment(env);
            p->setProcessChannelMode(QProcess::ForwardedChannels);
            instances << p;
        }
        for (QProcess *p : instances)
            p->start(QCoreApplication::applicationFilePath(), {});
        for (QProcess *p : instances) {
            QVERIFY(p->waitForFinished(120000));
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 0);
            delete p;
        }
        const QByteArray after = readAll(m_path);
        QStringList missing;
        for (const QString &user : {QStringLiteral("ana"), QStringLiteral("ion")})
            for (int i = 0; i < perInstance; ++i) {
                const auto kept = GridLayoutFile::parse(after, user, QStringLiteral("fWindow%1.cxGrid1").arg(i));
                if (!kept || kept->columns.value(0).width != 100 + i)
                    missing << QStringLiteral("%1/%2").arg(user).arg(i);
            }
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("%1 lost: %2").arg(missing.size()).arg(missing.join(u' '))));
        QVERIFY(!QFile::exists(m_path + QStringLiteral(".lock")));
    }
};

// Run with QEL_LAYOUT_WRITER set, the binary is one instance of the program saving the layouts of
// QEL_LAYOUT_COUNT windows, one after another, as its windows close.
int saveLayoutsAsAnInstance(const QString &user) {
    GridLayoutFile::setPath(qEnvironmentVariable("QEL_LAYOUT_FILE"));
    GridLayoutFile::setUser(user);
    const int count = qEnvironmentVariableIntValue("QEL_LAYOUT_COUNT");
    try {
        for (int i = 0; i < count; ++i)
            GridLayoutFile::write(QStringLiteral("fWindow%1.cxGrid1").arg(i),
                                  GridLayoutFile::Layout{{{QStringLiteral("cant"), 100 + i, false}}, {}, {}, {}});
    } catch (const db::AppError &e) {
        qWarning("%s", qUtf8Printable(e.message()));
        return 2;
    }
    return 0;
}

int main(int argc, char **argv) {
    const QString writer = qEnvironmentVariable("QEL_LAYOUT_WRITER");
    if (!writer.isEmpty()) {
        QCoreApplication app(argc, argv);
        return saveLayoutsAsAnInstance(writer);
    }
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestGridLayout test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_gridlayout.moc"
