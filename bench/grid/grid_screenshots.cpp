// Saves the grid as a user sees it: with data, filtered, grouped, found, its columns fitted,
// frozen and scrolled to the last column, and empty.
// Usage: grid_screenshots <folder>   (QT_QPA_PLATFORM=offscreen works)
#include "ReportRows.h"

#include "db/Dataset.h"
#include "grid/GridStyleSheet.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QHeaderView>
#include <QTableView>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    // The folder comes from the first argument, or the current directory if there is none; mkpath
    // creates it along with any missing parents.
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(dir);
    QFont windowFont = app.font();
    windowFont.setPointSize(9);
    app.setFont(windowFont);

    const grid::GridStyleSheet sheet = grid::devExpressStyleSheet();
    db::Dataset ds(QStringLiteral("dsRepartizDiscount"));
    db::RowSet rows;
    // 120 rows over 12 articles, a small enough set that every screenshot shows readable groups
    // and matches.
    fillReportRows(rows, 120, 12);
    ds.openWith(std::move(rows));

    grid::DataGrid grid;
    grid.setStyleSheetDef(&sheet);
    grid.setDataset(&ds);
    grid.setColumns(reportColumns());
    grid.resize(938, 466);
    grid.show();
    // Pending events run before each grab, so the layout and paint from the step just taken appear
    // in the image.
    auto save = [&](const char *name) {
        QCoreApplication::processEvents();
        grid.grab().save(dir + QLatin1Char('/') + QLatin1String(name));
    };
    ds.setCurrentRow(2);
    save("grid-data.png");

    grid.setFilterText(QStringLiteral("articol"), QStringLiteral("%cafea%"));
    grid.setFilterText(QStringLiteral("tip_doc"), QStringLiteral("ff"));
    save("grid-filtered.png");
    // The filters are cleared so that every later picture starts from all 120 rows.
    grid.clearFilter();

    grid.setGroupColumns({QStringLiteral("tip_doc"), QStringLiteral("este_articol_discountabil")});
    auto *view = grid.view();
    view->setCurrentIndex(view->model()->index(0, 0));
    auto *model = view->model();
    grid.expandAllGroups();
    view->setCurrentIndex(view->model()->index(3, 0));
    view->scrollToTop();
    save("grid-grouped.png");
    grid.setGroupColumns({});

    // Find: Ctrl+F, a text, Enter.
    grid.setFocus();
    // The find action and text box are looked up by object name; if either is absent,
    // grid-find.png still saves the grid as it stands, without a find.
    if (QAction *find = grid.findChild<QAction *>(QStringLiteral("findAction"))) {
        find->trigger();
        if (auto *box = grid.findChild<QLineEdit *>(QStringLiteral("findText"))) {
            box->setText(QStringLiteral("cafea"));
            // Enter is sent straight to the box, as a keypress would arrive, to move to the first
            // match.
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(box, &enter);
        }
    }
    save("grid-find.png");
    if (QAction *fit = grid.findChild<QAction *>(QStringLiteral("fitAllAction")))
        fit->trigger();
    view->scrollToTop();
    save("grid-fitted.png");
    grid.freezeColumnsThrough(QStringLiteral("nr_doc"));
    // Scrolling to the horizontal maximum shows the last column, with the columns through nr_doc
    // still held in place.
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
    save("grid-frozen.png");
    grid.setGroupColumns({QStringLiteral("tip_doc")});
    grid.expandAllGroups();
    view->scrollToTop();
    save("grid-frozen-grouped.png");
    grid.setGroupColumns({});

    // Closing the dataset leaves the grid with its columns but no rows for the last picture.
    ds.close();
    save("grid-empty.png");
    Q_UNUSED(model);
    return 0;
}
