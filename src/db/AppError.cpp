/*
 * Keeps the installed sink and the last message in function-local statics; guard runs a handler
 * and reports any AppError, allocation failure or std::exception as one AppError, returning false.
 */
#include "AppError.h"

#include <new>

namespace db {

namespace {
ErrorSink &sinkSlot() {
    static ErrorSink sink;
    return sink;
}
QString &lastMessage() {
    static QString text;
    return text;
}
} // namespace

void setErrorSink(ErrorSink sink) { sinkSlot() = std::move(sink); }

void reportError(const AppError &error) {
    // A silent abort neither replaces the last message nor reaches the sink.
    if (error.isSilent())
        return;
    // Stored before the sink runs, so it is kept even when no sink is installed.
    lastMessage() = error.message();
    if (sinkSlot())
        sinkSlot()(error);
}

QString lastReportedError() { return lastMessage(); }
void clearLastReportedError() { lastMessage().clear(); }

bool guard(const std::function<void()> &handler) {
    try {
        handler();
        return true;
    } catch (const AppError &e) {
        reportError(e);
    } catch (const std::bad_alloc &) {
        reportError(AppError(QStringLiteral("Out of memory")));
    } catch (const std::exception &e) {
        reportError(AppError(QString::fromUtf8(e.what())));
    }
    return false;
}

} // namespace db
