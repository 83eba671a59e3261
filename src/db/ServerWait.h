#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

struct pg_conn;
struct pg_result;

// Waiting for the server without stopping the event loop: every libpq operation of the
// connection is a step function run inside a local event loop, again each time the socket is
// ready for what it asked for, so the window keeps painting and answering Esc between steps.
namespace db {

class ParamBuffers;

struct PgResultDeleter {
    void operator()(pg_result *r) const;
};
using PgResult = std::unique_ptr<pg_result, PgResultDeleter>;

// What a step of a libpq operation needs next.
enum class Want { Done, Read, Write, ReadOrWrite, Again };
enum class WaitEnd { Done, Cancelled, TimedOut };

// No slice of work between two returns to the event loop is longer than this, so the window
// never stops painting or answering Esc for longer.
constexpr qint64 SliceMs = 15;

// Runs `step` once, then again each time the socket is ready for what it asked for, inside a
// local event loop, until it says Done. The user's cancel (when `cancellable`) and the time
// limit (`timeoutMs` > 0) end the wait early; an exception from `step` ends it and is passed on.
// A loop ended from outside before the step was done (QCoreApplication::exit()) is Cancelled,
// whether or not the wait is cancellable. Inside another wait it raises AppError (Activity::Wait).
WaitEnd drive(pg_conn *c, const std::function<Want()> &step, bool cancellable, int timeoutMs = 0);

// Starts a connection (PQconnectStartParams) off the window's thread, because the host name is
// looked up inside it. `keys` and `values` end with a null pointer. Returns the started
// connection, or nullptr with `end` saying why the wait ended early (nullptr with
// WaitEnd::Done: libpq had no memory for it). When the name look-up failed, the same thread
// learns the system's error number for it (libpq gives only a text) into `hostLookupError`.
pg_conn *startConnecting(const std::vector<const char *> &keys, const std::vector<const char *> &values, int timeoutMs,
                         WaitEnd *end, int *hostLookupError);

// Asks the server to stop the statement running on `c`, without waiting for the answer.
void sendCancelRequest(pg_conn *c);

// True for a result that reports success (a command, rows, or an empty statement).
bool succeeded(const pg_result *r);

// Sends one statement (the simple protocol when `params` is null, as psql would send it) and
// reads all it returns: the first failed result, else the last one. A null result means the
// connection failed (its message is the connection's). `end` says whether the wait was cut
// short by the user.
PgResult runStatement(pg_conn *c, const char *sql, const ParamBuffers *params, bool cancellable, WaitEnd *end);

} // namespace db
