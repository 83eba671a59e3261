// The period boxes: what a typed, cleared or picked text leaves as the box's date, which is
// what the search binds (a null date binds NULL).

#include "reports/DateBox.h"

#include "db/AppError.h"

#include <QCalendarWidget>
#include <QLocale>
#include <QtTest>

using reports::DateBox;

class TestDateBox : public QObject {
    Q_OBJECT

    static QString shown(const DateBox &box, QDate d) { return QLocale::system().toString(d, box.displayFormat()); }

private slots:
    void keepsOnlyWhatIsADate_data() {
        QTest::addColumn<QString>("typed"); // "@" + ISO date: that date in the box's own pattern
        QTest::addColumn<QDate>("expected");
        QTest::addColumn<bool>("yearOutside"); // refused with a message
        const QDate before(2024, 3, 1);
        QTest::newRow("a date in the box's pattern") << "@2024-02-29" << QDate(2024, 2, 29) << false;
        QTest::newRow("an ISO date") << "2024-12-31" << QDate(2024, 12, 31) << false;
        QTest::newRow("surrounding spaces") << "  2024-01-05 " << QDate(2024, 1, 5) << false;
        QTest::newRow("cleared: no date") << "" << QDate() << false;
        QTest::newRow("only spaces: no date") << "   " << QDate() << false;
        QTest::newRow("not a date: the last good one stays") << "ieri" << before << false;
        QTest::newRow("impossible day: the last good one stays") << "2023-02-29" << before << false;
        QTest::newRow("first year") << "0001-01-01" << QDate(1, 1, 1) << false;
        QTest::newRow("last year") << "9999-12-31" << QDate(9999, 12, 31) << false;
        QTest::newRow("year 0: the last good one stays") << "0000-06-15" << before << true;
        QTest::newRow("five-digit year: the last good one stays") << "@+10000-06-15" << before << true;
        QTest::newRow("negative year: the last good one stays") << "@-0005-06-15" << before << true;
    }

    void keepsOnlyWhatIsADate() {
        QFETCH(QString, typed);
        QFETCH(QDate, expected);
        QFETCH(bool, yearOutside);
        DateBox box;
        box.setDate(QDate(2024, 3, 1));
        box.show();
        box.setFocus();
        if (typed.startsWith(QLatin1String("@+")) || typed.startsWith(QLatin1String("@-"))) {
            // A year QDate holds but the pattern's four digits cannot: typed in the pattern's shape.
            const QString iso = typed.mid(1);
            const qsizetype yearEnd = iso.indexOf(QLatin1Char('-'), 1);
            const QDate sameDay(2000, iso.mid(yearEnd + 1, 2).toInt(), iso.mid(yearEnd + 4, 2).toInt());
            typed = shown(box, sameDay).replace(QStringLiteral("2000"), QString::number(iso.left(yearEnd).toInt()));
        } else if (typed.startsWith(QLatin1Char('@'))) {
            typed = shown(box, QDate::fromString(typed.mid(1), Qt::ISODate));
        }
        db::clearLastReportedError();
        box.selectAll();
        QTest::keyClick(&box, Qt::Key_Delete);
        QTest::keyClicks(&box, typed);
        QTest::keyClick(&box, Qt::Key_Return);
        QCOMPARE(box.date(), expected);
        QCOMPARE(box.text(), expected.isValid() ? shown(box, expected) : QString());
        QCOMPARE(db::lastReportedError(),
                 yearOutside ? QStringLiteral("\"%1\" is not a valid date: the year must be between 1 and 9999").arg(typed.trimmed())
                             : QString());
    }

    void escapeTakesBackWhatWasTyped() {
        DateBox box;
        box.setDate(QDate(2024, 3, 1));
        box.show();
        box.setFocus();
        box.selectAll();
        QTest::keyClicks(&box, QStringLiteral("2025-"));
        QTest::keyClick(&box, Qt::Key_Escape);
        QCOMPARE(box.text(), shown(box, QDate(2024, 3, 1)));
        QCOMPARE(box.date(), QDate(2024, 3, 1));
    }

    void calendarPicksADate() {
        DateBox box;
        box.setHint(QStringLiteral("data incep"));
        box.show();
        QCOMPARE(box.placeholderText(), QStringLiteral("data incep"));
        QVERIFY(!box.date().isValid());
        QSignalSpy changed(&box, &DateBox::dateChanged);
        QTest::keyClick(&box, Qt::Key_Down, Qt::AltModifier);
        QCalendarWidget *calendar = box.calendar();
        QVERIFY(calendar && calendar->isVisible());
        calendar->setSelectedDate(QDate(2024, 2, 29));
        emit calendar->activated(calendar->selectedDate());
        QCOMPARE(box.date(), QDate(2024, 2, 29));
        QVERIFY(!calendar->isVisible());
        QCOMPARE(changed.count(), 1);
    }
};

QTEST_MAIN(TestDateBox)
#include "tst_datebox.moc"
