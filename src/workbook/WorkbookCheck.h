#pragma once

#include <QByteArrayView>
#include <QString>

namespace workbook {

// Reads back a workbook the export has just written and says whether it is whole: its zip
// directory is at the end of the file and readable, every entry it lists lies before it and
// inflates to the size and checksum the directory gives, every XML part ends by closing its
// root element, the parts a workbook needs are there, and the first sheet's XML is at least
// `sheetDataBytes` long (the rows the writer put in it). It is there to catch files cut short
// by a full disk or a size limit, not to validate spreadsheets.
// With `checkNumbers` it also reads, as the parts stream by, every number the writer formats:
// each numeric cell's value, each column width, row height, default row height or width, page
// margin and font size must be an XML Schema double ("-69.5", "1E-07"). A C library with a
// decimal comma makes the writer put "-69,5" there, which spreadsheet programs cut to -69 or
// refuse; such a workbook must never replace the user's file.
// Returns "" when whole, otherwise what is wrong.
QString workbookProblem(const QString &path, qint64 sheetDataBytes, bool checkNumbers = true);

// The lexical form of an XML Schema double: an optional sign, digits with an optional point, an
// optional exponent, or INF, -INF, NaN; surrounding XML white space allowed.
bool isXmlSchemaDouble(QByteArrayView text);

} // namespace workbook
