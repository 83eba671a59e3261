#include "Memory.h"

#include "Platform.h"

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

void tuneAllocatorForLargeResults() { platform::tuneAllocatorOnce(); }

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

} // namespace db
