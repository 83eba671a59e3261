#include "DateBox.h"

#include "cells/CellFormat.h"
#include "db/AppError.h"

#include <QCalendarWidget>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>

namespace reports {

namespace {

// Width of the drop-down arrow at the right edge: as narrow as will do, so that a whole date
// fits the 81-pixel boxes of the layouts.
constexpr int kArrowWidth = 9;

} // namespace

DateBox::DateBox(QWidget *parent) : QLineEdit(parent) {
    // The same pattern the grids show dates in, so a date typed here reads as it is shown there.
    m_format = cells::CellFormat::numericDatePattern(QLocale::system().dateFormat(QLocale::ShortFormat));
    setTextMargins(0, 0, kArrowWidth, 0);
    connect(this, &QLineEdit::editingFinished, this, &DateBox::commitText);
}

void DateBox::setDate(const QDate &date) {
    const QDate d = date.isValid() ? date : QDate();
    const bool changed = d != m_date;
    m_date = d;
    setText(m_date.isValid() ? QLocale::system().toString(m_date, m_format) : QString());
    setCursorPosition(0); // where the box is too narrow, the day and month stay in view
    if (changed)
        emit dateChanged(m_date);
}

QDate DateBox::parse(const QString &text, bool *ok, QString *why) const {
    const QString t = text.trimmed();
    *ok = true;
    if (t.isEmpty())
        return QDate();
    QDate d = QLocale::system().toDate(t, m_format);
    if (!d.isValid())
        d = QDate::fromString(t, Qt::ISODate);
    // QDate holds years far outside what a date parameter can carry (its ISO text has four
    // digits and no sign), so they are refused here rather than sent as an empty text; a year
    // the parsers do not read at all (0, five digits) gets the same message.
    const bool outside = d.isValid() ? d.year() < 1 || d.year() > 9999 : hasYearOutsideRange(t);
    if (!d.isValid() || outside) {
        if (outside && why)
            *why = QStringLiteral("\"%1\" is not a valid date: the year must be between 1 and 9999").arg(t);
        d = QDate();
        *ok = false;
    }
    return d;
}

bool DateBox::hasYearOutsideRange(const QString &text) const {
    // The display pattern and ISO as expressions with any number of year digits and a sign.
    QString shape;
    QList<QChar> order;
    for (qsizetype i = 0; i < m_format.size();) {
        const QChar c = m_format[i];
        qsizetype n = 1;
        while (i + n < m_format.size() && m_format[i + n] == c)
            ++n;
        if (c == QLatin1Char('d') || c == QLatin1Char('M') || c == QLatin1Char('y')) {
            shape += c == QLatin1Char('y') ? QStringLiteral("([+-]?\\d+)") : QStringLiteral("(\\d{1,2})");
            order.append(c);
        } else {
            shape += QRegularExpression::escape(m_format.mid(i, n));
        }
        i += n;
    }
    const QList<std::pair<QString, QList<QChar>>> shapes = {
        {shape, order},
        {QStringLiteral("([+-]?\\d+)-(\\d{2})-(\\d{2})"), {QLatin1Char('y'), QLatin1Char('M'), QLatin1Char('d')}},
    };
    for (const auto &[pattern, fields] : shapes) {
        const QRegularExpressionMatch m = QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$')).match(text);
        if (!m.hasMatch())
            continue;
        int year = 1, month = 1, day = 1;
        bool yearRead = false;
        for (qsizetype k = 0; k < fields.size(); ++k) {
            const QString v = m.captured(int(k) + 1);
            if (fields[k] == QLatin1Char('y'))
                year = v.toInt(&yearRead);
            else if (fields[k] == QLatin1Char('M'))
                month = v.toInt();
            else
                day = v.toInt();
        }
        const bool plausible = month >= 1 && month <= 12 && day >= 1 && day <= 31;
        if (plausible && (!yearRead || year < 1 || year > 9999))
            return true;
    }
    return false;
}

void DateBox::commitText() {
    bool ok = false;
    QString why;
    const QDate d = parse(text(), &ok, &why);
    setDate(ok ? d : m_date);
    if (!why.isEmpty())
        db::guard([&] { throw db::AppError(why); });
}

void DateBox::keyPressEvent(QKeyEvent *event) {
    const bool altDown = event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier);
    if (altDown || event->key() == Qt::Key_F4) {
        showCalendar();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Take the typed date, then let the window's default button see Enter.
        commitText();
        event->ignore();
        return;
    }
    if (event->key() == Qt::Key_Escape && isModified()) {
        setDate(m_date);
        setModified(false);
        return;
    }
    QLineEdit::keyPressEvent(event);
}

QRect DateBox::arrowRect() const { return QRect(width() - kArrowWidth - 1, 0, kArrowWidth, height()); }

void DateBox::paintEvent(QPaintEvent *event) {
    QLineEdit::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    const QPointF c = QRectF(arrowRect()).center();
    const QPointF tri[3] = {{c.x() - 3.0, c.y() - 1.5}, {c.x() + 3.0, c.y() - 1.5}, {c.x(), c.y() + 2.0}};
    p.drawPolygon(tri, 3);
}

void DateBox::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && arrowRect().contains(event->position().toPoint())) {
        showCalendar();
        return;
    }
    QLineEdit::mousePressEvent(event);
}

void DateBox::focusOutEvent(QFocusEvent *event) {
    QLineEdit::focusOutEvent(event);
    if (event->reason() != Qt::PopupFocusReason)
        commitText();
}

void DateBox::showCalendar() {
    commitText();
    if (!m_popup) {
        m_popup = new QWidget(this, Qt::Popup);
        auto *layout = new QVBoxLayout(m_popup);
        layout->setContentsMargins(1, 1, 1, 1);
        m_calendar = new QCalendarWidget(m_popup);
        m_calendar->setGridVisible(true);
        layout->addWidget(m_calendar);
        connect(m_calendar, &QCalendarWidget::clicked, this, [this](QDate d) {
            m_popup->hide();
            setDate(d);
            setFocus(Qt::PopupFocusReason);
        });
        connect(m_calendar, &QCalendarWidget::activated, this, [this](QDate d) {
            m_popup->hide();
            setDate(d);
            setFocus(Qt::PopupFocusReason);
        });
    }
    m_calendar->setSelectedDate(m_date.isValid() ? m_date : QDate::currentDate());
    m_popup->adjustSize();
    QPoint pos = mapToGlobal(QPoint(0, height()));
    if (QScreen *s = screen()) {
        const QRect avail = s->availableGeometry();
        if (pos.y() + m_popup->height() > avail.bottom())
            pos.setY(mapToGlobal(QPoint(0, 0)).y() - m_popup->height());
        pos.setX(std::min(pos.x(), avail.right() - m_popup->width()));
    }
    m_popup->move(pos);
    m_popup->show();
    m_calendar->setFocus();
}

} // namespace reports
