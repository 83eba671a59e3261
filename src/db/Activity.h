#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

namespace db {

// The database work in progress, as the user interface sees it. Connections wait for the
// server inside a local event loop, so windows keep painting; while they wait, the windows
// refuse input (see ui/OperationUi) so that a handler's steps still run in order and no
// handler starts inside another. This object says when such a wait is on, whether it has
// become slow enough to show, how many rows it has read, and carries the user's request to
// stop it. It does not wait or talk to a server itself.
class Activity : public QObject {
    Q_OBJECT
public:
    static Activity &instance();

    // Half a second: quicker operations show nothing.
    static constexpr int SlowAfterMs = 500;
    // Progress goes out at most this often.
    static constexpr int ProgressEveryMs = 200;

    bool isRunning() const { return m_depth > 0; }
    bool isSlow() const { return m_slow; }
    qint64 rowsRead() const { return m_rows; }
    bool cancelRequested() const { return m_cancel; }

    // Esc or a stop control: the running operation ends as a silent abort. Ignored when
    // nothing runs.
    void requestCancel();

    // Marks one operation (an outer one may hold several statements). Nested scopes join the
    // outer one; the last to end finishes it. Refused inside a wait (see Wait).
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
    };

    // Marks a local event loop that waits for a step of the running operation (the server, a
    // file being closed). The loop runs timers, paints and queued calls; none of them may start
    // an operation or another wait, which would run in the middle of the waiting one: a Scope
    // or a Wait begun while a wait is on raises an AppError saying so and starts nothing.
    class Wait {
    public:
        Wait();
        ~Wait();
        Wait(const Wait &) = delete;
        Wait &operator=(const Wait &) = delete;
    };
    bool isWaiting() const { return m_waits > 0; }

    // Runs `work` on a worker thread and waits for it in a local event loop (a Wait), so the
    // windows keep painting: for work over every row of a large result, inside a Scope, on data
    // nothing changes meanwhile (the windows refuse input while the Scope is on).
    static void waitFor(const std::function<void()> &work);

    // The rows the running fetch holds so far; sent on as progress now and then.
    void setRowsRead(qint64 rows);

signals:
    void started();
    void becameSlow();
    void rowsReadChanged(qint64 rows);
    void cancelRequestedChanged();
    void finished();

private:
    Activity();
    void begin();
    void end();
    void refuseInsideWait() const;

    int m_depth = 0;
    int m_waits = 0;
    bool m_slow = false;
    bool m_cancel = false;
    qint64 m_rows = 0;
    QElapsedTimer m_sinceProgress;
    QTimer m_slowTimer;
};

} // namespace db
