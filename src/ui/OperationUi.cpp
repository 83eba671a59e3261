#include "OperationUi.h"

#include "db/Activity.h"
#include "grid/DataGrid.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <QWindow>

namespace ui {

namespace {

const char *const kStopControl = "qelStopControl";

bool isMarked(QObject *o, const char *property) {
    for (; o; o = o->parent())
        if (o->property(property).toBool())
            return true;
    return false;
}

bool isStopControl(QObject *o) { return isMarked(o, kStopControl); }

// The widget an event is for. Input reaches a top-level window's QWindow first, which hands
// keys to the focused widget and the mouse to the widget under it.
QObject *widgetFor(QObject *watched, QEvent *event) {
    if (!watched->isWindowType())
        return watched;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        return QApplication::widgetAt(static_cast<QSinglePointEvent *>(event)->globalPosition().toPoint());
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return QApplication::widgetAt(
            static_cast<QWindow *>(watched)->mapToGlobal(static_cast<QDropEvent *>(event)->position().toPoint()));
    default:
        return QApplication::focusWidget();
    }
}

// A grid's filter cells, group-by box and header menu while that grid only lays out its rows:
// what is typed there supersedes the running layout, so it is never thrown away.
bool supersedesRunningWork(QObject *watched, QEvent *event) {
    if (!db::Activity::instance().isLayoutOnly())
        return false;
    QObject *target = widgetFor(watched, event);
    return target && isMarked(target, db::Activity::SupersedingInput);
}

class OperationUi : public QObject {
public:
    OperationUi() {
        db::Activity &activity = db::Activity::instance();
        connect(&activity, &db::Activity::becameSlow, this, [this] {
            if (!m_cursor) {
                QApplication::setOverrideCursor(Qt::BusyCursor);
                m_cursor = true;
            }
        });
        connect(&activity, &db::Activity::started, this,
                [this] { m_modalAtStart = QApplication::activeModalWidget(); });
        connect(&activity, &db::Activity::finished, this, [this] {
            if (m_cursor) {
                QApplication::restoreOverrideCursor();
                m_cursor = false;
            }
        });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        db::Activity &activity = db::Activity::instance();
        if (!activity.isRunning() || inBoxOpenedSinceStart(watched) || supersedesRunningWork(watched, event))
            return false;
        switch (event->type()) {
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
                activity.requestCancel();
            return true;
        case QEvent::KeyRelease:
        case QEvent::InputMethod:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            return !isStopControl(watched);
        case QEvent::Close:
            // Closing the main window would end the program under the running handler.
            if (watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow()) {
                event->ignore();
                return true;
            }
            return false;
        default:
            return false;
        }
    }

private:
    // A modal box opened while the operation runs (the error display's, for one) runs its own
    // loop inside the wait; refusing its input would leave it on screen for good. The window
    // that was modal when the operation started (a dialog whose handler runs it) still refuses.
    bool inBoxOpenedSinceStart(QObject *watched) const {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal == m_modalAtStart)
            return false;
        if (watched->isWidgetType())
            return static_cast<QWidget *>(watched)->window() == modal;
        if (watched->isWindowType())
            return modal->windowHandle() == watched;
        return false;
    }

    bool m_cursor = false;
    QPointer<QWidget> m_modalAtStart;
};

} // namespace

void installOperationUi() {
    static OperationUi *filter = nullptr;
    if (filter || !qApp)
        return;
    filter = new OperationUi;
    filter->setParent(qApp);
    qApp->installEventFilter(filter);
}

QPushButton *makeStopButton(QWidget *searchButton, const QString &name) {
    auto *stop = new QPushButton(QStringLiteral("Stop"), searchButton->parentWidget());
    stop->setObjectName(name);
    stop->setGeometry(searchButton->geometry());
    stop->setAutoDefault(false);
    stop->setFocusPolicy(Qt::NoFocus);
    stop->setProperty(kStopControl, true);
    stop->setToolTip(QStringLiteral("Opreste cautarea (Esc)"));
    stop->hide();
    QObject::connect(stop, &QPushButton::clicked, stop, [] { db::Activity::instance().requestCancel(); });
    return stop;
}

ShowWhenSlow::ShowWhenSlow(QWidget *widget, const QString &toolTip) : m_widget(widget) {
    if (!toolTip.isEmpty()) {
        m_savedToolTip = m_widget->toolTip();
        m_widget->setToolTip(toolTip);
        m_toolTipSet = true;
    }
    db::Activity &activity = db::Activity::instance();
    auto show = [this] {
        m_widget->raise();
        m_widget->show();
    };
    m_slow = QObject::connect(&activity, &db::Activity::becameSlow, m_widget, show);
    if (activity.isSlow())
        show();
}

ShowWhenSlow::~ShowWhenSlow() {
    QObject::disconnect(m_slow);
    m_widget->hide();
    if (m_toolTipSet)
        m_widget->setToolTip(m_savedToolTip);
}

SearchFeedback::SearchFeedback(QWidget *stopButton, grid::DataGrid *grid) : m_stop(stopButton), m_grid(grid) {
    m_rows = QObject::connect(&db::Activity::instance(), &db::Activity::rowsReadChanged, m_grid,
                              [this](qint64 rows) { m_grid->showRowsRead(rows); });
}

SearchFeedback::~SearchFeedback() {
    QObject::disconnect(m_rows);
    m_grid->showRowsRead(-1);
}

} // namespace ui
