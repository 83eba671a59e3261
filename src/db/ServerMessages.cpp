/*
 * Turns libpq's failure texts into the messages shown to users. translateLibpqError takes the
 * reason after the first "failed: " and tries, in order: a server severity line, a host look-up
 * failure, a timeout, a refused SSL, a forced close, an unsupported auth method, a recognised
 * socket error, and finally the reason's first line. learnHostLookupError runs first, on the
 * connect thread, to supply the number that translateLibpqError later formats. statementError
 * prefers the server's primary message and otherwise falls back to that translation.
 */
#include "ServerMessages.h"

#include "Platform.h"

#include <libpq-fe.h>

namespace db {

namespace {

// Trims, cuts at the first newline, then trims again, so "  refused \n detail" gives "refused".
QString firstLine(const QString &text) {
    const QString t = text.trimmed();
    const qsizetype nl = t.indexOf(QLatin1Char('\n'));
    return (nl < 0 ? t : t.left(nl)).trimmed();
}

bool mentionsForcedClose(const QString &text) {
    return text.contains(QLatin1String("server closed the connection unexpectedly"))
        || text.contains(QLatin1String("SSL SYSCALL error: EOF detected"))
        || text.contains(QLatin1String("unexpected eof while reading"))
        || text.contains(QLatin1String("SSL connection has been closed unexpectedly"))
        || text.contains(QLatin1String("Connection reset by peer"))
        || text.contains(QLatin1String("no connection to the server"));
}

bool mentionsUnsupportedAuth(const QString &text) {
    return text.contains(QLatin1String("GSSAPI")) || text.contains(QLatin1String("SSPI"))
        || text.contains(QLatin1String("Kerberos")) || text.contains(QLatin1String("SCM_CRED"))
        || (text.contains(QLatin1String("authentication method")) && text.contains(QLatin1String("not supported")));
}

bool isHostLookupFailure(const QString &libpqMessage) {
    return libpqMessage.contains(QLatin1String("could not translate host name"));
}

} // namespace

int learnHostLookupError(const QString &libpqMessage, const QString &host) {
    if (!isHostLookupFailure(libpqMessage))
        return 0;
    // 12 is the length of "to address: ", so the text after it becomes the look-up reason handed
    // to the platform.
    const qsizetype colon = libpqMessage.indexOf(QLatin1String("to address: "));
    const QString why = colon >= 0 ? firstLine(libpqMessage.mid(colon + 12)) : QString();
    return platform::hostLookupErrorCode(host, why);
}

AppError translateLibpqError(const QString &libpqMessage, const QString &host, bool noDatabase, int hostLookupError) {
    const QString text = libpqMessage.trimmed();

    // libpq writes one "connection to server at ... failed: <reason>" line per address tried;
    // the first attempt's reason is the one to report.
    QString reason = text;
    const QLatin1String failedMarker("failed: ");
    // indexOf finds the first "failed: ", so with several addresses tried, the first attempt's
    // reason wins.
    if (const qsizetype at = text.indexOf(failedMarker); at >= 0)
        reason = text.mid(at + failedMarker.size());

    // The server's own message (FATAL during start-up, e.g. a wrong password).
    for (const QLatin1String severity : {QLatin1String("FATAL:  "), QLatin1String("ERROR:  "),
                                         QLatin1String("PANIC:  ")}) {
        // The two spaces after the colon are part of libpq's prefix, and mid strips them with it:
        // "FATAL:  password authentication failed" yields just the server's sentence.
        if (reason.startsWith(severity))
            return AppError(firstLine(reason.mid(severity.size())));
    }

    // This test and the next two search the whole text, not only the extracted reason.
    if (isHostLookupFailure(text)) {
        const int code = hostLookupError != 0 ? hostLookupError : platform::unknownHostErrorCode();
        // The code is shown in decimal and as uppercase hex of its 32-bit unsigned value: 11001
        // gives "11001($2AF9)", and a negative code such as -2 gives "-2($FFFFFFFE)".
        return AppError(QStringLiteral("Unknown host '%1'.\nSocket Error Code: %2($%3)")
                            .arg(host)
                            .arg(code)
                            .arg(QString::number(quint32(code), 16).toUpper()));
    }
    if (text.contains(QLatin1String("timeout expired")))
        return AppError(QStringLiteral("Cannot connect to server on host '%1': Connection timed out").arg(host));
    if (text.contains(QLatin1String("server does not support SSL, but SSL was required")))
        return AppError(QStringLiteral("SSL connection is not allowed"));
    if (mentionsForcedClose(reason)) {
        QString message = QStringLiteral("The server forcibly closed the connection");
        if (noDatabase)
            message += QStringLiteral(". Try to specify the database name in the connection settings.");
        return AppError(message);
    }
    if (mentionsUnsupportedAuth(reason))
        return AppError(QStringLiteral("Unknown auth method"));

    QString systemText = firstLine(reason);
    // socketErrorCode may rewrite systemText in place (on Windows it strips the numeric suffix),
    // which is why it is a mutable copy used in the message below.
    const int code = platform::socketErrorCode(systemText);
    if (code != 0) {
        return AppError(QStringLiteral("Cannot connect to server on host '%1':\n%2.\nSocket Error Code: %3($%4)")
                            .arg(host, systemText)
                            .arg(code)
                            .arg(QString::number(quint32(code), 16).toUpper()));
    }
    return AppError(firstLine(reason));
}

AppError statementError(pg_conn *conn, const pg_result *r, const QString &host, bool noDatabase) {
    if (r) {
        // The primary field is only the server's sentence, without the severity prefix or detail
        // lines of the full message.
        if (const char *primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY))
            return AppError(QString::fromUtf8(primary));
        const QString text = QString::fromUtf8(PQresultErrorMessage(r));
        if (!text.trimmed().isEmpty())
            return translateLibpqError(text, host, noDatabase);
    }
    // A null result, or one whose message is blank, falls back to the connection's own error text.
    return translateLibpqError(QString::fromUtf8(PQerrorMessage(conn)), host, noDatabase);
}

} // namespace db
