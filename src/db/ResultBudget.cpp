#include "ResultBudget.h"

#include "Platform.h"
#include "RowSet.h"

#include <algorithm>
#include <vector>

#ifndef QEL_RESULT_MEMORY_BUDGET_MB
#define QEL_RESULT_MEMORY_BUDGET_MB 0
#endif

namespace db {

namespace {
qint64 &budgetOverride() {
    static qint64 bytes = 0;
    return bytes;
}
} // namespace

qint64 resultMemoryBudget() {
    if (budgetOverride() > 0)
        return budgetOverride();
    static const qint64 byDefault = [] {
        const qint64 configured = qint64(QEL_RESULT_MEMORY_BUDGET_MB) * 1024 * 1024;
        if (configured > 0)
            return configured;
        const qint64 physical = platform::physicalMemoryBytes();
        return physical > 0 ? physical / 2 : qint64(4) * 1024 * 1024 * 1024;
    }();
    return byDefault;
}

void setResultMemoryBudget(qint64 bytes) { budgetOverride() = bytes > 0 ? bytes : 0; }

namespace {
// A handful of datasets live at a time (two per window at most): a plain list is enough.
std::vector<const RowSet *> &heldRows() {
    static std::vector<const RowSet *> rows;
    return rows;
}
} // namespace

void registerHeldRows(const RowSet *rows) { heldRows().push_back(rows); }

void unregisterHeldRows(const RowSet *rows) { std::erase(heldRows(), rows); }

qint64 heldResultBytes(const RowSet *except) {
    qint64 bytes = 0;
    for (const RowSet *rows : heldRows())
        if (rows != except)
            bytes += rows->memoryBytes();
    return bytes;
}

} // namespace db
