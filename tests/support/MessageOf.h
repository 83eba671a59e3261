#pragma once

#include "db/AppError.h"

#include <QString>

#include <functional>

// The user-visible message of the error `action` throws, or "<no error>" when it throws none,
// so that a test compares what the user would read.
inline QString messageOf(const std::function<void()> &action) {
    try {
        action();
    } catch (const db::AppError &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}
