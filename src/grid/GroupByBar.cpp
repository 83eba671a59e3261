#include "GroupByBar.h"

#include "FilterHeader.h"
#include "GridModel.h"

#include "db/Activity.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>

namespace grid {

GroupByBar::GroupByBar(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("groupByBar"));
    setAcceptDrops(true);
    setProperty(db::Activity::SupersedingInput, true); // a new grouping supersedes a running layout
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize GroupByBar::sizeHint() const { return QSize(200, fontMetrics().height() * 2 + 12); }

QString GroupByBar::captionOf(const QString &field) const {
    const int c = m_model ? m_model->modelColumnOf(field) : -1;
    return c >= 0 ? m_model->columnCaption(c) : field;
}

QRect GroupByBar::boxRect(int level) const {
    const QStringList groups = m_model ? m_model->groupColumns() : QStringList();
    const int h = fontMetrics().height() + 6;
    int x = 8;
    for (int i = 0; i < groups.size(); ++i) {
        const int w = fontMetrics().horizontalAdvance(captionOf(groups[i])) + 16;
        const QRect r(x, 4 + i * 4, w, h);
        if (i == level)
            return r;
        x += w + 8;
    }
    return {};
}

int GroupByBar::insertPosition(const QPoint &pos) const {
    const int n = m_model ? int(m_model->groupColumns().size()) : 0;
    for (int i = 0; i < n; ++i)
        if (pos.x() < boxRect(i).center().x())
            return i;
    return n;
}

void GroupByBar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), m_look ? m_look->groupByBackground : palette().color(QPalette::Dark));
    const QColor text = m_look ? m_look->groupByText : palette().color(QPalette::WindowText);
    const QStringList groups = m_model ? m_model->groupColumns() : QStringList();
    if (groups.isEmpty()) {
        p.setPen(text);
        p.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Drag a column header here to group by that column"));
        return;
    }
    QFont f = m_look ? m_look->headerFont : font();
    for (int i = 0; i < groups.size(); ++i) {
        const QRect r = boxRect(i);
        if (i > 0) { // the elbow joining a level to the one it nests in
            const QRect prev = boxRect(i - 1);
            p.setPen(text);
            p.drawLine(prev.right() - 6, prev.bottom() + 1, prev.right() - 6, r.center().y());
            p.drawLine(prev.right() - 6, r.center().y(), r.left() - 1, r.center().y());
        }
        p.fillRect(r, m_look ? m_look->headerBackground : palette().color(QPalette::Button));
        p.setPen(m_look ? m_look->edge : palette().color(QPalette::Mid));
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.setPen(m_look ? m_look->headerText : palette().color(QPalette::ButtonText));
        p.setFont(f);
        p.drawText(r, Qt::AlignCenter, captionOf(groups[i]));
    }
}

void GroupByBar::dragEnterEvent(QDragEnterEvent *event) {
    if (event->mimeData()->hasFormat(QString::fromLatin1(FilterHeader::fieldMimeType)))
        event->acceptProposedAction();
}

void GroupByBar::dragMoveEvent(QDragMoveEvent *event) {
    if (event->mimeData()->hasFormat(QString::fromLatin1(FilterHeader::fieldMimeType)))
        event->acceptProposedAction();
}

void GroupByBar::dropEvent(QDropEvent *event) {
    if (!m_model)
        return;
    const QString field = QString::fromUtf8(event->mimeData()->data(QString::fromLatin1(FilterHeader::fieldMimeType)));
    if (field.isEmpty())
        return;
    QStringList groups = m_model->groupColumns();
    int at = insertPosition(event->position().toPoint());
    const int old = int(groups.indexOf(field));
    if (old >= 0) {
        groups.removeAt(old);
        if (old < at)
            --at;
    }
    groups.insert(std::clamp(at, 0, int(groups.size())), field);
    m_droppedHere = true;
    event->acceptProposedAction();
    emit groupingRequested(groups);
}

void GroupByBar::mousePressEvent(QMouseEvent *event) {
    m_pressedLevel = -1;
    m_pressPos = event->position().toPoint();
    const int n = m_model ? int(m_model->groupColumns().size()) : 0;
    for (int i = 0; i < n; ++i)
        if (boxRect(i).contains(m_pressPos))
            m_pressedLevel = i;
}

void GroupByBar::mouseMoveEvent(QMouseEvent *event) {
    if (m_pressedLevel < 0 || !(event->buttons() & Qt::LeftButton)
        || (event->position().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
        return;
    const QString field = m_model->groupColumns().value(m_pressedLevel);
    m_pressedLevel = -1;
    auto *mime = new QMimeData;
    mime->setData(QString::fromLatin1(FilterHeader::fieldMimeType), field.toUtf8());
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    m_droppedHere = false;
    drag->exec(Qt::MoveAction);
    if (!m_droppedHere) { // dropped anywhere but on the bar: ungroup that column
        QStringList groups = m_model->groupColumns();
        groups.removeAll(field);
        emit groupingRequested(groups);
    }
}

} // namespace grid
