#include "ServerWait.h"

#include "Activity.h"
#include "ParamBuffers.h"
#include "ServerMessages.h"

#include <libpq-fe.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace db {

void PgResultDeleter::operator()(pg_result *r) const { PQclear(r); }

namespace {

// TLS may hold bytes it has already taken off the socket but libpq has not read yet (a record
// bigger than libpq's free buffer): the socket does not signal them again. While reading over
// TLS the wait also looks this often without a signal, so the end of a result never sits there.
// Windows' socket notifications say that the peer closed the connection once, and not at all to
// a notifier made after it happened (a session the server ended while it sat idle): there
// every read looks this often too, or such a wait would never end.
constexpr int LookEveryMs = 20;
// Windows delivers socket notifications as posted messages, and makes paint and timer messages
// only when no posted message is waiting: while rows keep arriving the window would neither
// paint nor run its timers until the result ends. There the wait stops listening for a moment
// every so often, so the queue empties and the window gets its turn.
#ifdef _WIN32
constexpr bool NotifiersMayMissTheEnd = true;
constexpr int BreatheEveryMs = 40;
#else
constexpr bool NotifiersMayMissTheEnd = false;
constexpr int BreatheEveryMs = 0;
#endif

} // namespace

WaitEnd drive(PGconn *c, const std::function<Want()> &step, bool cancellable, int timeoutMs) {
    Activity &activity = Activity::instance();
    const Activity::Wait waiting; // refused inside another wait
    Want want = step();
    if (want == Want::Done)
        return WaitEnd::Done;

    QEventLoop loop;
    WaitEnd end = WaitEnd::Done;
    bool over = false;
    std::exception_ptr error;
    std::unique_ptr<QSocketNotifier> reading, writing;
    qintptr socket = -1;
    QTimer again;
    again.setSingleShot(true);
    again.setInterval(0);
    QTimer look;
    look.setSingleShot(true);
    look.setInterval(LookEveryMs);
    QTimer limit;
    limit.setSingleShot(true);
    QTimer breathe; // a timer message: it comes after what the window waits for
    breathe.setSingleShot(true);
    breathe.setInterval(1);
    QElapsedTimer sinceBreath;
    sinceBreath.start();

    auto stopListening = [&] {
        if (reading)
            reading->setEnabled(false);
        if (writing)
            writing->setEnabled(false);
    };
    auto finish = [&](WaitEnd how) {
        if (over)
            return;
        over = true;
        end = how;
        stopListening();
        again.stop();
        look.stop();
        breathe.stop();
        loop.quit();
    };
    std::function<void()> run;
    auto arm = [&] {
        const qintptr s = PQsocket(c);
        if (s != socket) {
            // libpq opens a new socket for each address it tries while connecting.
            reading.reset();
            writing.reset();
            socket = s;
            if (s >= 0) {
                reading = std::make_unique<QSocketNotifier>(s, QSocketNotifier::Read);
                writing = std::make_unique<QSocketNotifier>(s, QSocketNotifier::Write);
                reading->setEnabled(false);
                writing->setEnabled(false);
                QObject::connect(reading.get(), &QSocketNotifier::activated, &loop, [&] { run(); });
                QObject::connect(writing.get(), &QSocketNotifier::activated, &loop, [&] { run(); });
            }
        }
        const bool read = want == Want::Read || want == Want::ReadOrWrite;
        const bool write = want == Want::Write || want == Want::ReadOrWrite;
        // Switching a notifier costs a system call; a fetch asks for the same thing thousands
        // of times in a row.
        if (reading && reading->isEnabled() != read)
            reading->setEnabled(read);
        if (writing && writing->isEnabled() != write)
            writing->setEnabled(write);
        if (want == Want::Again || !reading)
            again.start();
        else if (read && (NotifiersMayMissTheEnd || PQsslInUse(c)))
            look.start();
    };
    run = [&] {
        if (over)
            return;
        try {
            want = step();
        } catch (...) {
            error = std::current_exception();
            finish(WaitEnd::Done);
            return;
        }
        if (want == Want::Done) {
            finish(WaitEnd::Done);
        } else if (BreatheEveryMs > 0 && sinceBreath.elapsed() >= BreatheEveryMs) {
            stopListening();
            look.stop();
            breathe.start();
        } else {
            arm();
        }
    };
    QObject::connect(&breathe, &QTimer::timeout, &loop, [&] {
        sinceBreath.start();
        run();
    });
    QObject::connect(&again, &QTimer::timeout, &loop, [&] { run(); });
    QObject::connect(&look, &QTimer::timeout, &loop, [&] { run(); });
    if (timeoutMs > 0) {
        QObject::connect(&limit, &QTimer::timeout, &loop, [&] { finish(WaitEnd::TimedOut); });
        limit.start(timeoutMs);
    }
    if (cancellable) {
        QObject::connect(&activity, &Activity::cancelRequestedChanged, &loop, [&] { finish(WaitEnd::Cancelled); });
        if (activity.cancelRequested())
            return WaitEnd::Cancelled;
    }
    arm();
    loop.exec();
    reading.reset();
    writing.reset();
    if (error)
        std::rethrow_exception(error);
    // The loop was ended from outside (QCoreApplication::exit(), after which every loop ends at
    // once): the step is not done, and what it holds so far is not its result.
    if (!over)
        return WaitEnd::Cancelled;
    return end;
}

namespace {

// libpq looks the host name up inside PQconnectStartParams, and a name server that does not
// answer holds it there for many seconds. So it runs on a short-lived thread while the event
// loop goes on; a connect given up before the thread is done leaves the half-made connection
// to the thread to free.
struct ConnectStart {
    std::mutex mutex;
    std::vector<std::string> keys, values;
    PGconn *conn = nullptr;
    int hostLookupError = 0;
    bool done = false;
    bool abandoned = false;
};

} // namespace

PGconn *startConnecting(const std::vector<const char *> &keys, const std::vector<const char *> &values, int timeoutMs,
                        WaitEnd *end, int *hostLookupError) {
    auto start = std::make_shared<ConnectStart>();
    for (size_t i = 0; keys[i]; ++i) {
        start->keys.emplace_back(keys[i]);
        start->values.emplace_back(values[i]);
    }
    auto work = [start] {
        std::vector<const char *> k, v;
        for (size_t i = 0; i < start->keys.size(); ++i) {
            k.push_back(start->keys[i].c_str());
            v.push_back(start->values[i].c_str());
        }
        k.push_back(nullptr);
        v.push_back(nullptr);
        PGconn *conn = PQconnectStartParams(k.data(), v.data(), 0);
        int lookupError = 0;
        if (conn && PQstatus(conn) == CONNECTION_BAD) {
            for (size_t i = 0; i < start->keys.size(); ++i)
                if (start->keys[i] == "host")
                    lookupError = learnHostLookupError(QString::fromUtf8(PQerrorMessage(conn)),
                                                       QString::fromStdString(start->values[i]));
        }
        std::lock_guard lock(start->mutex);
        start->hostLookupError = lookupError;
        if (start->abandoned) {
            PQfinish(conn);
            return;
        }
        start->conn = conn;
        start->done = true;
    };
    try {
        std::thread(work).detach();
    } catch (const std::system_error &) {
        work(); // no thread to be had: look the name up here
    }

    const Activity::Wait waiting; // refused inside another wait
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    *end = WaitEnd::Done;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        std::lock_guard lock(start->mutex);
        if (start->done)
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    if (timeoutMs > 0) {
        QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
            *end = WaitEnd::TimedOut;
            loop.quit();
        });
        limit.start(timeoutMs);
    }
    Activity &activity = Activity::instance();
    QObject::connect(&activity, &Activity::cancelRequestedChanged, &loop, [&] {
        *end = WaitEnd::Cancelled;
        loop.quit();
    });
    std::unique_lock lock(start->mutex);
    if (!start->done && !activity.cancelRequested()) {
        lock.unlock();
        poll.start();
        loop.exec();
        lock.lock();
    }
    if (activity.cancelRequested())
        *end = WaitEnd::Cancelled;
    if (*end == WaitEnd::Done && !start->done)
        *end = WaitEnd::Cancelled; // the loop was ended from outside
    if (*end == WaitEnd::Done && start->done) {
        *hostLookupError = start->hostLookupError;
        return start->conn;
    }
    start->abandoned = true;
    if (start->done)
        PQfinish(start->conn);
    return nullptr;
}

// libpq's cancel request opens a connection of its own with no time limit, so it runs on a short-lived thread that owns
// everything it touches; nobody waits for it.
void sendCancelRequest(PGconn *c) {
    PGcancel *cancel = PQgetCancel(c);
    if (!cancel)
        return;
    try {
        std::thread([cancel] {
            char buf[256];
            PQcancel(cancel, buf, int(sizeof buf));
            PQfreeCancel(cancel);
        }).detach();
    } catch (const std::system_error &) {
        PQfreeCancel(cancel); // no thread to be had: closing the connection still ends the statement
    }
}

bool succeeded(const PGresult *r) {
    const auto status = PQresultStatus(r);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY;
}

PgResult runStatement(PGconn *c, const char *sql, const ParamBuffers *params, bool cancellable, WaitEnd *end) {
    const int sent = params ? PQsendQueryParams(c, sql, params->count(), nullptr, params->data(), nullptr, nullptr, 0)
                            : PQsendQuery(c, sql);
    *end = WaitEnd::Done;
    if (!sent)
        return nullptr;
    PgResult kept;
    bool flushing = true;
    *end = drive(
        c,
        [&]() -> Want {
            if (flushing) {
                const int f = PQflush(c);
                if (f < 0)
                    return Want::Done;
                if (f > 0) {
                    PQconsumeInput(c); // the server may be waiting for us to read
                    return Want::ReadOrWrite;
                }
                flushing = false;
            }
            // A failed read leaves the connection bad; the results below then say why.
            PQconsumeInput(c);
            while (!PQisBusy(c)) {
                PgResult r(PQgetResult(c));
                if (!r)
                    return Want::Done;
                // The first failure is the one to report, unless the connection went: then
                // libpq's own last word on it.
                if (!kept || succeeded(kept.get()) || PQstatus(c) == CONNECTION_BAD)
                    kept = std::move(r);
            }
            return Want::Read;
        },
        cancellable);
    if (*end != WaitEnd::Done)
        return nullptr;
    if (PQstatus(c) == CONNECTION_BAD && (!kept || succeeded(kept.get())))
        return nullptr;
    return kept;
}

} // namespace db
