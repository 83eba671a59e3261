#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

namespace db {

// The work in progress, as the user interface sees it. Connections wait for the server inside
// a local event loop, so windows keep painting; while they wait, the windows refuse input (see
// ui/OperationUi) so that a handler's steps still run in order and no handler starts inside
// another. This object says when such a wait is on, whether it has become slow enough to show,
// how many rows it has read, and carries the user's request to stop it. It talks to no server;
// the one wait it runs itself is waitFor's, for work on a worker thread.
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

    // What an operation is, for the input it lets through while it runs.
    enum class Kind {
        // Anything that reads or changes data: all input that could start work is refused.
        Operation,
        // A grid laying out the rows it already holds after its filter or grouping changed.
        // The controls that change that layout's settings (marked with SupersedingInput) keep
        // their input: a change there supersedes the running layout, so a person's typing is
        // never thrown away (see GridModel). Everything else is refused as for an Operation.
        Layout,
    };
    // The widget property (a bool, looked up along the parents) that marks such controls.
    static constexpr const char *SupersedingInput = "qelSupersedingInput";

    // Marks one operation (an outer one may hold several statements). Nested scopes join the
    // outer one; the last to end finishes it. Refused inside a wait (see Wait).
    class Scope {
    public:
        explicit Scope(Kind kind = Kind::Operation);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        Kind m_kind;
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
    // True while every running scope is a Layout: superseding input may reach its controls.
    bool isLayoutOnly() const { return m_depth > 0 && m_operations == 0; }

    // Runs `work` on a worker thread and waits for it in a local event loop (a Wait), so the
    // windows keep painting: for work over every row of a large result, inside a Scope, on data
    // nothing changes meanwhile (the windows refuse input while the Scope is on). An exception
    // `work` throws is thrown again here, on the calling thread, once the worker is done.
    static void waitFor(const std::function<void()> &work);

    // Work over every row of a result takes a few milliseconds below this many rows: not worth
    // a thread and a wait.
    static constexpr qsizetype BesideFromRows = 100000;
    // Whether work over `rows` rows goes beside the window now: large enough, and no other wait
    // on (inside one no loop may run, so there work runs where it is asked for, whatever its size).
    static bool goesBesideTheWindow(qsizetype rows) { return rows >= BesideFromRows && !instance().isWaiting(); }
    // Runs work over `rows` rows here, or beside the window as an operation of `kind` (see
    // goesBesideTheWindow); an exception comes back to the caller either way.
    static void runOverRows(qsizetype rows, Kind kind, const std::function<void()> &work);

    // The rows the running fetch holds so far; sent on as progress now and then.
    void setRowsRead(qint64 rows);

signals:
    void started();
    void becameSlow();
    void rowsReadChanged(qint64 rows);
    void cancelRequestedChanged();
    void finished();
    // The last wait ended: work refused because a wait was on may be tried again. Emitted
    // while the wait's caller has not yet returned: react through a queued call.
    void waitEnded();

private:
    Activity();
    void begin(Kind kind);
    void end(Kind kind);
    void refuseInsideWait() const;

    int m_depth = 0;
    int m_operations = 0; // running scopes of Kind::Operation
    int m_waits = 0;
    bool m_slow = false;
    bool m_cancel = false;
    qint64 m_rows = 0;
    QElapsedTimer m_sinceProgress;
    QTimer m_slowTimer;
};

} // namespace db
