// The program's entry: the application object, the six single objects in their order, the main
// window, and the event loop until the main window closes.
#include "QelTarnoObjects.h"
#include "u_fMenuQelTarno.h"

#include "db/AppError.h"
#include "db/Memory.h"
#include "db/NumericLocale.h"
#include "grid/GridLayoutFile.h"
#include "login/LoginTable.h"
#include "ui/ErrorDisplay.h"
#include "ui/QelApplication.h"
#include "workbook/GridExport.h"

#include <QDir>
#include <QFileInfo>

int main(int argc, char **argv) {
#ifdef NDEBUG
    // A release build holds the built-in password and the user's: a crash must not put them
    // into a core file. Builds with assertions keep core dumps for debugging.
    db::disableCoreDumps();
#endif
    db::tuneAllocatorForLargeResults();
    ui::QelApplication app(argc, argv);
    // The application object has just taken the desktop's locale for the C library (on Unix);
    // its numeric part goes back to "C" before anything writes a number (db/NumericLocale.cpp).
    db::useFixedNumericLocale();
    ui::installErrorDisplay();
    // The grids keep their users' layouts beside the login file.
    grid::GridLayoutFile::setPath(grid::GridLayoutFile::pathBeside(login::LoginTable::defaultFilePath()));
    // Exports writing into a file in place note it in a folder beside the login file; one a kill
    // stopped is put right now.
    db::guard([] {
        const QString profile = QFileInfo(login::LoginTable::defaultFilePath()).absolutePath();
        const QStringList problems = workbook::openExportJournal(QDir(profile).filePath(QStringLiteral("QelTarnoExports")));
        if (!problems.isEmpty())
            throw db::AppError(problems.join(QStringLiteral("\n\n")));
    });

    int status = 1;
    db::guard([&] {
        QelTarnoObjects objects;
        objects.fMenuQelTarno->show();
        status = QApplication::exec();
    });
    return status;
}
