#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace db {

// Milliseconds in a day.
inline constexpr qint64 msPerDay = 86400000;

// How a DateTime value is held and compared: milliseconds from the start of Julian day 0, so that
// one integer orders, groups and filters date-times without building a QDateTime per row. Dates
// before Julian day 0 do not occur (PostgreSQL's dates start there). Time zones play no part: the
// key is the wall-clock time the server sent.
struct DateTimeKey {
    static constexpr qint64 of(qint64 julianDay, qint64 msOfDay) { return julianDay * msPerDay + msOfDay; }
    static qint64 of(const QDateTime &dt) { return of(dt.date().toJulianDay(), dt.time().msecsSinceStartOfDay()); }
    // The first moment of a day, and the first of the day after it.
    static qint64 startOf(const QDate &day) { return of(day.toJulianDay(), 0); }
    static constexpr qint64 julianDay(qint64 key) { return key / msPerDay; }
    static constexpr qint64 msOfDay(qint64 key) { return key % msPerDay; }
    static QDate date(qint64 key) { return QDate::fromJulianDay(julianDay(key)); }
    static QDateTime dateTime(qint64 key) {
        return QDateTime(date(key), QTime::fromMSecsSinceStartOfDay(int(msOfDay(key))));
    }
};

} // namespace db
