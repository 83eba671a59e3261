#include "DateBox.h"

#include <QAction>
#include <QCalendarWidget>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

namespace reports {

namespace {

// Two-digit years make 1/2/25 ambiguous across centuries; invoices go back decades.
QString fourDigitYear(QString format) {
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return format;
}

QIcon dropDownIcon(const QPalette &palette) {
    QPixmap pm(9, 9);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette.color(QPalette::ButtonText));
    const QPointF tri[3] = {{1.0, 3.0}, {8.0, 3.0}, {4.5, 7.0}};
    p.drawPolygon(tri, 3);
    return QIcon(pm);
}

} // namespace

DateBox::DateBox(QWidget *parent) : QLineEdit(parent) {
    m_format = fourDigitYear(QLocale::system().dateFormat(QLocale::ShortFormat));
    QAction *drop = addAction(dropDownIcon(palette()), QLineEdit::TrailingPosition);
    drop->setToolTip(QString());
    connect(drop, &QAction::triggered, this, &DateBox::showCalendar);
    connect(this, &QLineEdit::editingFinished, this, &DateBox::commitText);
}

void DateBox::setDate(const QDate &date) {
    const QDate d = date.isValid() ? date : QDate();
    const bool changed = d != m_date;
    m_date = d;
    setText(m_date.isValid() ? QLocale::system().toString(m_date, m_format) : QString());
    if (changed)
        emit dateChanged(m_date);
}

QDate DateBox::parse(const QString &text, bool *ok) const {
    const QString t = text.trimmed();
    *ok = true;
    if (t.isEmpty())
        return QDate();
    QDate d = QLocale::system().toDate(t, m_format);
    if (!d.isValid())
        d = QDate::fromString(t, Qt::ISODate);
    if (!d.isValid())
        *ok = false;
    return d;
}

void DateBox::commitText() {
    bool ok = false;
    const QDate d = parse(text(), &ok);
    setDate(ok ? d : m_date);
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
