#pragma once

#include <QString>
#include <exception>
#include <functional>

namespace db {

// The one error type of the program. It carries the text the user sees; every handler's
// error ends in the error display with exactly this text (plus the display's final-stop rule).
class AppError : public std::exception {
public:
    explicit AppError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

    // An error that ends an action without anything being shown.
    static AppError silentAbort() {
        AppError e{QString()};
        e.m_silent = true;
        return e;
    }

    const QString &message() const noexcept { return m_message; }
    bool isSilent() const noexcept { return m_silent; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
    bool m_silent = false;
};

// A system's reason text without its trailing full stops, for a message that goes on after it
// (some platforms end their reasons with one; the error display adds the message's own).
inline QString withoutFinalStop(QString reason) {
    while (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    return reason;
}

// A change whose COMMIT was sent but never answered: it may or may not have been saved.
class OutcomeUnknown : public AppError {
public:
    using AppError::AppError;
};

// Where errors caught by guard() go. The program installs the error display here; until then
// (and in tests that install nothing) errors are kept as the last reported message.
using ErrorSink = std::function<void(const AppError &)>;
void setErrorSink(ErrorSink sink);
void reportError(const AppError &error);

// Runs an event handler so that no exception ever crosses Qt's event loop: an AppError goes
// to the error sink, anything else is turned into an AppError with its what() text.
// Returns true when the handler finished without error.
bool guard(const std::function<void()> &handler);

// The message of the most recent error given to reportError (for tests and diagnostics).
QString lastReportedError();
void clearLastReportedError();

} // namespace db
