#include "OperationUi.h"

#include "db/Activity.h"
#include "grid/DataGrid.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QWidget>

namespace ui {

namespace {

const char *const kStopControl = "qelStopControl";

bool isStopControl(QObject *o) {
    for (; o; o = o->parent())
        if (o->property(kStopControl).toBool())
            return true;
    return false;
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
        if (!activity.isRunning())
            return false;
        switch (event->type()) {
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
                activity.requestCancel();
            return true;
        case QEvent::KeyRelease:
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
    bool m_cursor = false;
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

SearchFeedback::SearchFeedback(QWidget *stopButton, grid::DataGrid *grid) : m_stop(stopButton), m_grid(grid) {
    db::Activity &activity = db::Activity::instance();
    auto showStop = [this] {
        m_stop->raise();
        m_stop->show();
    };
    m_slow = QObject::connect(&activity, &db::Activity::becameSlow, m_stop, showStop);
    m_rows = QObject::connect(&activity, &db::Activity::rowsReadChanged, m_grid,
                              [this](qint64 rows) { m_grid->showRowsRead(rows); });
    if (activity.isSlow())
        showStop();
}

SearchFeedback::~SearchFeedback() {
    QObject::disconnect(m_slow);
    QObject::disconnect(m_rows);
    m_stop->hide();
    m_grid->showRowsRead(-1);
}

} // namespace ui
