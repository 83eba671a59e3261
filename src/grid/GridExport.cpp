#include "GridExport.h"

#include "DataGridPrivate.h"

#include "db/AppError.h"

#include <QDesktopServices>
#include <QLabel>
#include <QUrl>

namespace grid {

namespace {
SaveDialogHook &hookSlot() {
    static SaveDialogHook hook;
    return hook;
}
} // namespace

void setSaveDialogHook(SaveDialogHook hook) { hookSlot() = std::move(hook); }

void exportGrid(DataGrid &, QLabel &, const QString &) { throw db::AppError(QStringLiteral("Export is not available yet")); }

void openLastFile(const QLabel &lastFileLabel) {
    if (lastFileLabel.text().isEmpty())
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(lastFileLabel.text()));
}

void writeWorkbook(DataGrid &, const QString &) { throw db::AppError(QStringLiteral("Export is not available yet")); }

} // namespace grid
