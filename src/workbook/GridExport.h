#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QLabel;

namespace grid { class DataGrid; }

namespace workbook {

using grid::DataGrid;

// Export a grid: save dialog (filter "*.xlsx", proposal in the all-users data folder),
// forced ".xlsx" extension, the workbook, then the label shows the name as chosen.
// Cancelling the dialog changes nothing. Failures raise db::AppError.
void exportGrid(DataGrid &grid, QLabel &lastFileLabel, const QString &suggestedName);

// At the program's start: exports writing into a file in place note it in `folder` from now on,
// and those a kill stopped earlier are put right now (the previous workbook written back from
// its copy). Returns a message for each that could not be, naming where its copy is.
QStringList openExportJournal(const QString &folder);

// Opens the file the last export wrote (the label's name with the forced ".xlsx") with its
// associated program; an empty label does nothing.
void openLastFile(const QLabel &lastFileLabel);

// Writes the grid as shown to `path` as a one-sheet workbook (the step after the dialog).
void writeWorkbook(DataGrid &grid, const QString &path);

// Stands in for the save dialog in tests: given the filter and the proposed name, returns
// the chosen name, or an empty string for Cancel. An empty hook shows the real dialog.
using SaveDialogHook = std::function<QString(const QString &filter, const QString &proposal)>;
void setSaveDialogHook(SaveDialogHook hook);

// Whether the sheet's rows are streamed: turned into XML on the calling thread and compressed
// on the other cores straight into the workbook's zip, libxlsxwriter writing the rest of the
// package (the default). Off, libxlsxwriter writes the whole workbook, as it did before. For
// tests and benchmarks that compare the two.
void setStreamedSheet(bool on);
bool streamedSheet();

// The steps' rules, exposed for tests.
// The dialog's proposal: the all-users data folder, a separator and the name (the name alone
// when there is no such folder; on Windows then "\" and the name).
QString proposedExportPath(const QString &suggestedName);
// The name written: extension forced to ".xlsx" (kept when it already is, in any letter case),
// with Qt's "/" separators whichever the chosen name had.
QString forcedXlsxName(const QString &chosenName);
// The worksheet's name from the file name: no folder or extension; the characters a sheet name
// may not hold (NUL, U+0003, * / : ? [ \ ]) become spaces; cut to 31 UTF-16 units without
// splitting a pair; no leading or trailing apostrophes.
QString sheetNameFor(const QString &path);

} // namespace workbook
