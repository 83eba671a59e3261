#pragma once

#include <QString>

namespace cells {

// How values are written for a spreadsheet, the same for the clipboard's HTML and the workbook
// export: a date is a serial day number counted from 1899-12-30 (day 0), a date-time the same
// with the time as the fraction of its day, and a cell's date format is an Excel number format.
struct SpreadsheetValues {
    // 1899-12-30 as a Julian day: day 0 of the serial dates.
    static constexpr qint64 epochJulianDay = 2415019;
    // The serial dates spreadsheets take as dates: 1900-03-01 (61: before it, Excel counts a
    // 29 February 1900 that never was) to 9999-12-31. Others are written as text.
    static constexpr qint64 firstSerial = 61;
    static constexpr qint64 lastSerial = 2958465;

    static constexpr qint64 serialOfDay(qint64 julianDay) { return julianDay - epochJulianDay; }
    static constexpr bool holdsSerial(qint64 serial) { return serial >= firstSerial && serial <= lastSerial; }
    // The serial of a date-time: the serial of its day plus `msOfDay` as a fraction of the day.
    static double serialOfDateTime(qint64 julianDay, qint64 msOfDay);

    // A date/time pattern of QLocale turned into an Excel number format ("dd.MM.yyyy" →
    // "dd.mm.yyyy"): quoted text stays text, a time zone is dropped (Excel has none).
    static QString excelNumberFormat(const QString &qtPattern);
};

} // namespace cells
