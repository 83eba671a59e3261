#include "Anchors.h"

#include <QEvent>
#include <QWidget>

namespace ui {

namespace {
class AnchorFilter : public QObject {
public:
    AnchorFilter(QWidget *control, Qt::Edges edges) : QObject(control), m_control(control), m_edges(edges) {
        QWidget *parent = control->parentWidget();
        const QRect g = control->geometry();
        m_left = g.x();
        m_top = g.y();
        m_width = g.width();
        m_height = g.height();
        m_right = parent->width() - (g.x() + g.width());
        m_bottom = parent->height() - (g.y() + g.height());
        parent->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Resize && watched == m_control->parentWidget())
            apply();
        return false;
    }

private:
    void apply() {
        const QSize p = m_control->parentWidget()->size();
        int x = m_left, w = m_width, y = m_top, h = m_height;
        const bool l = m_edges.testFlag(Qt::LeftEdge), r = m_edges.testFlag(Qt::RightEdge);
        const bool t = m_edges.testFlag(Qt::TopEdge), b = m_edges.testFlag(Qt::BottomEdge);
        if (l && r)
            w = std::max(0, p.width() - m_left - m_right);
        else if (r)
            x = p.width() - m_right - m_width;
        if (t && b)
            h = std::max(0, p.height() - m_top - m_bottom);
        else if (b)
            y = p.height() - m_bottom - m_height;
        m_control->setGeometry(x, y, w, h);
    }

    QWidget *m_control;
    Qt::Edges m_edges;
    int m_left, m_top, m_width, m_height, m_right, m_bottom;
};
} // namespace

void setAnchors(QWidget *control, Qt::Edges edges) {
    if (control->parentWidget())
        new AnchorFilter(control, edges);
}

} // namespace ui
