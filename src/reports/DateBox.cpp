#include "DateBox.h"

#include "grid/CellFormat.h"

#include <QCalendarWidget>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLocale>
#include <QPainter>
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
    m_format = grid::CellFormat::numericDatePattern(QLocale::system().dateFormat(QLocale::ShortFormat));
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
