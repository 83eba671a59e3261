#include "RecordNavigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace grid {

namespace {

void triangle(QPainterPath &path, double x, double cy, double w, double h, bool right) {
    const double tip = right ? x + w : x;
    const double base = right ? x : x + w;
    path.moveTo(base, cy - h / 2);
    path.lineTo(tip, cy);
    path.lineTo(base, cy + h / 2);
    path.closeSubpath();
}

QIcon drawIcon(RecordNavigator::Button b, const QColor &color) {
    const int s = 16;
    QPixmap pm(s * 2, s * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const double cy = 8;
    QPen pen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    using B = RecordNavigator;
    switch (b) {
    case B::First: p.fillRect(QRectF(3, 3.5, 1.8, 9), color); triangle(path, 5.5, cy, 6.5, 9, false); break;
    case B::PriorPage: triangle(path, 2, cy, 6, 9, false); triangle(path, 8, cy, 6, 9, false); break;
    case B::Prior: triangle(path, 5, cy, 6.5, 9, false); break;
    case B::Next: triangle(path, 5, cy, 6.5, 9, true); break;
    case B::NextPage: triangle(path, 2, cy, 6, 9, true); triangle(path, 8, cy, 6, 9, true); break;
    case B::Last: triangle(path, 4, cy, 6.5, 9, true); p.fillRect(QRectF(11.2, 3.5, 1.8, 9), color); break;
    case B::Insert: p.fillRect(QRectF(7, 3, 2, 10), color); p.fillRect(QRectF(3, 7, 10, 2), color); break;
    case B::Delete: p.fillRect(QRectF(3, 7, 10, 2), color); break;
    case B::Edit: // a pencil
        p.setPen(pen);
        p.drawLine(QPointF(4, 12), QPointF(11.5, 4.5));
        p.drawLine(QPointF(5.5, 13.5), QPointF(13, 6));
        p.drawLine(QPointF(11.5, 4.5), QPointF(13, 6));
        p.drawLine(QPointF(4, 12), QPointF(3, 14));
        p.drawLine(QPointF(3, 14), QPointF(5.5, 13.5));
        break;
    case B::Post: // a tick
        p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
        break;
    case B::Cancel: // a cross
        p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
        break;
    case B::Refresh: {
        p.setPen(pen);
        p.drawArc(QRectF(3, 3, 10, 10), 60 * 16, 290 * 16);
        QPainterPath head;
        head.moveTo(10.5, 1.5);
        head.lineTo(13.8, 4.6);
        head.lineTo(9.6, 6);
        head.closeSubpath();
        p.fillPath(head, color);
        break;
    }
    case B::SaveBookmark:
    case B::GotoBookmark: {
        QPainterPath mark;
        mark.moveTo(4, 2);
        mark.lineTo(11, 2);
        mark.lineTo(11, 14);
        mark.lineTo(7.5, 10.5);
        mark.lineTo(4, 14);
        mark.closeSubpath();
        if (b == B::SaveBookmark) {
            p.fillPath(mark, color);
        } else {
            p.setPen(QPen(color, 1.2));
            p.drawPath(mark);
            triangle(path, 10, 9.5, 5, 7, true);
        }
        break;
    }
    case B::Filter: // a funnel
        path.moveTo(2.5, 3);
        path.lineTo(13.5, 3);
        path.lineTo(9.2, 8.5);
        path.lineTo(9.2, 13.5);
        path.lineTo(6.8, 12);
        path.lineTo(6.8, 8.5);
        path.closeSubpath();
        break;
    case B::ButtonCount: break;
    }
    if (!path.isEmpty())
        p.fillPath(path, color);
    p.end();
    return QIcon(pm);
}

QColor iconColor(RecordNavigator::Button b) {
    switch (b) {
    case RecordNavigator::Insert:
    case RecordNavigator::Post: return QColor(0x2E7D32);
    case RecordNavigator::Delete:
    case RecordNavigator::Cancel: return QColor(0xC62828);
    case RecordNavigator::Filter: return QColor(0x6D5A00);
    default: return QColor(0x1F3F73);
    }
}

} // namespace

QString RecordNavigator::buttonName(Button b) {
    static const char *const names[] = {"First", "Prior page", "Prior", "Next", "Next page", "Last", "Insert", "Delete",
                                        "Edit", "Post", "Cancel", "Refresh", "Save bookmark", "Go to bookmark", "Filter"};
    return QString::fromLatin1(names[b]);
}

RecordNavigator::RecordNavigator(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("navigator"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(1);
    for (int i = 0; i < ButtonCount; ++i) {
        auto *btn = new QToolButton(this);
        const auto b = Button(i);
        btn->setIcon(drawIcon(b, iconColor(b)));
        btn->setToolTip(buttonName(b));
        btn->setAccessibleName(buttonName(b));
        btn->setObjectName(QStringLiteral("nav_") + buttonName(b).remove(QLatin1Char(' ')));
        btn->setAutoRaise(true);
        btn->setFocusPolicy(Qt::NoFocus);
        btn->setIconSize(QSize(16, 16));
        btn->setFixedSize(22, 22);
        connect(btn, &QToolButton::clicked, this, [this, i] { emit clicked(i); });
        layout->addWidget(btn);
        m_buttons[size_t(i)] = btn;
        if (b == Last || b == Delete || b == Cancel || b == Refresh || b == GotoBookmark)
            layout->addSpacing(4);
    }
    m_info = new QLabel(this);
    m_info->setObjectName(QStringLiteral("navInfo"));
    m_info->setMinimumWidth(90);
    m_info->setAlignment(Qt::AlignCenter);
    m_info->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(m_info);
    layout->addStretch(1);
}

void RecordNavigator::setInfo(qsizetype index, qsizetype count) {
    m_info->setText(QStringLiteral("%1 of %2").arg(index).arg(count));
}

void RecordNavigator::setInfoText(const QString &text) { m_info->setText(text); }

QString RecordNavigator::infoText() const { return m_info->text(); }

} // namespace grid
