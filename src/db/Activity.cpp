#include "Activity.h"

#include "AppError.h"

#include <QEventLoop>

#include <exception>
#include <thread>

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

void Activity::begin(Kind kind) {
    refuseInsideWait();
    if (kind == Kind::Operation)
        ++m_operations;
    if (m_depth++ > 0)
        return;
    m_slow = false;
    m_cancel = false;
    m_rows = 0;
    m_sinceProgress.start();
    m_slowTimer.start();
    emit started();
}

void Activity::end(Kind kind) {
    if (kind == Kind::Operation)
        --m_operations;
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

Activity::Scope::Scope(Kind kind) : m_kind(kind) { Activity::instance().begin(kind); }
Activity::Scope::~Scope() { Activity::instance().end(m_kind); }

Activity::Wait::Wait() {
    Activity &a = Activity::instance();
    a.refuseInsideWait();
    ++a.m_waits;
}

Activity::Wait::~Wait() {
    Activity &a = Activity::instance();
    if (--a.m_waits == 0)
        emit a.waitEnded();
}

void Activity::waitFor(const std::function<void()> &work) {
    std::exception_ptr failure;
    {
        const Wait waiting; // nothing the loop runs may start another wait
        QEventLoop loop;
        // A thread of its own rather than a pooled one: starting and joining it orders what the
        // two threads touch (the work's input before, its result after) in a way the thread
        // checkers see, and its cost is nothing beside work over a hundred thousand rows.
        std::thread worker([&] {
            // An exception must not leave the worker: it would end the program. It is thrown
            // again on the window's thread, where the error display takes it as any other.
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();    // a quit posted before it started still ends it
        worker.join(); // also when the loop was ended from outside: the worker uses this frame
    }
    if (failure)
        std::rethrow_exception(failure);
}

void Activity::runOverRows(qsizetype rows, Kind kind, const std::function<void()> &work) {
    if (!goesBesideTheWindow(rows)) {
        work();
        return;
    }
    const Scope operation(kind);
    waitFor(work);
}

} // namespace db
