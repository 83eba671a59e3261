#pragma once

#include <QDate>
#include <QLineEdit>

class QCalendarWidget;

namespace reports {

// A date box that may also be empty: QDateEdit always holds some date, but a period box the
// user has cleared must bind NULL. The text is a date in the computer's short date pattern
// (always with a four-digit year); the arrow at the right, Alt+Down or F4 opens a calendar.
// A text that is not a date is not taken: leaving the box puts back the last good date (with
// a message when it was a date of a year outside 1–9999).
class DateBox : public QLineEdit {
    Q_OBJECT
public:
    explicit DateBox(QWidget *parent = nullptr);

    // A null QDate when the box is empty.
    QDate date() const { return m_date; }
    void setDate(const QDate &date);
    void clearDate() { setDate(QDate()); }

    // The empty-text hint ("data incep").
    void setHint(const QString &hint) { setPlaceholderText(hint); }

    QString displayFormat() const { return m_format; }
    // Parses a typed text: the display pattern first, then ISO; an empty text is no date. A
    // date whose year is outside 1–9999 is not taken; `why` then says so.
    QDate parse(const QString &text, bool *ok, QString *why = nullptr) const;

    void showCalendar();
    QCalendarWidget *calendar() const { return m_calendar; }

signals:
    void dateChanged(const QDate &date);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void commitText();
    bool hasYearOutsideRange(const QString &text) const;
    QRect arrowRect() const;

    QDate m_date;
    QString m_format;
    QWidget *m_popup = nullptr;
    QCalendarWidget *m_calendar = nullptr;
};

} // namespace reports
