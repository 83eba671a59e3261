#pragma once

#include "AppError.h"

#include <QString>

struct pg_conn;
struct pg_result;

// The server's and libpq's failure texts turned into the messages the users know: connect
// failures with the host and the system's error code, a lost connection, an authentication
// method the client does not answer, and the server's own primary message for a failed
// statement.
namespace db {

// `host` is the name the connection was given ("localhost" when none); `noDatabase` adds the
// hint that a database name may be missing to a connection closed by the server;
// `hostLookupError` is the failed name look-up's number (platform::hostLookupErrorCode, learned
// on the connect thread), 0 when unknown.
AppError translateLibpqError(const QString &libpqMessage, const QString &host, bool noDatabase,
                             int hostLookupError = 0);

// For a connect that failed in its name look-up: the system's number for that failure, learned
// from libpq's text or by looking `host` up again, which waits as long as the name servers do
// (the connect thread calls it, never the window's). 0 for any other failure.
int learnHostLookupError(const QString &libpqMessage, const QString &host);

// The error of a failed statement: the server's primary message when the result has one,
// else what libpq says of the result or of the connection.
AppError statementError(pg_conn *conn, const pg_result *result, const QString &host, bool noDatabase);

} // namespace db
