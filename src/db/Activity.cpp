#include "Activity.h"

#include "AppError.h"

#include <QEventLoop>
#include <QSemaphore>
#include <QThreadPool>

namespace db {

Activity &Activity::instance() {
    static Activity *activity = new Activity; // lives as long as the program; never destroyed
    return *activity;
}

Activity::Activity() {
    m_slowTimer.setSingleShot(true);
    m_slowTimer.setInterval(SlowAfterMs);
    connect(&m_slowTimer, &QTimer::timeout, this, [this] {
        if (m_depth == 0)
            return;
        m_slow = true;
        emit becameSlow();
        emit rowsReadChanged(m_rows);
    });
}

void Activity::refuseInsideWait() const {
    if (m_waits > 0)
        throw AppError(QStringLiteral("Another operation is still waiting for its end; try again when it has finished"));
}

void Activity::begin() {
    refuseInsideWait();
    if (m_depth++ > 0)
        return;
    m_slow = false;
    m_cancel = false;
    m_rows = 0;
    m_sinceProgress.start();
    m_slowTimer.start();
    emit started();
}

void Activity::end() {
    if (--m_depth > 0)
        return;
    m_slowTimer.stop();
    m_slow = false;
    m_cancel = false;
    emit finished();
}

void Activity::requestCancel() {
    if (m_depth == 0 || m_cancel)
        return;
    m_cancel = true;
    emit cancelRequestedChanged();
}

void Activity::setRowsRead(qint64 rows) {
    m_rows = rows;
    if (!m_slow || m_sinceProgress.elapsed() < ProgressEveryMs)
        return;
    m_sinceProgress.restart();
    emit rowsReadChanged(rows);
}

Activity::Scope::Scope() { Activity::instance().begin(); }
Activity::Scope::~Scope() { Activity::instance().end(); }

Activity::Wait::Wait() {
    Activity &a = Activity::instance();
    a.refuseInsideWait();
    ++a.m_waits;
}

Activity::Wait::~Wait() { --Activity::instance().m_waits; }

void Activity::waitFor(const std::function<void()> &work) {
    const Wait waiting; // nothing the loop runs may start another wait
    QEventLoop loop;
    QSemaphore finished;
    QThreadPool::globalInstance()->start([&] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        finished.release(); // the last use of anything here
    });
    loop.exec(); // a quit posted before it started still ends it
    finished.acquire(); // also when the loop was ended from outside
}

} // namespace db
