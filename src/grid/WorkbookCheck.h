#pragma once

#include <QString>

namespace grid {

// Reads back a workbook the export has just written and says whether it is whole: its zip
// directory is at the end of the file and readable, every entry it lists lies before it and
// inflates to the size and checksum the directory gives, every XML part ends by closing its
// root element, the parts a workbook needs are there, and the first sheet's XML is at least
// `sheetDataBytes` long (the rows the writer put in it). It is there to catch files cut short
// by a full disk or a size limit, not to validate spreadsheets.
// Returns "" when whole, otherwise what is wrong.
QString workbookProblem(const QString &path, qint64 sheetDataBytes);

} // namespace grid
