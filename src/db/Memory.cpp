#include "Memory.h"

#include "Platform.h"
#include "RowSet.h"

#include <algorithm>
#include <vector>

#include <algorithm>
#include <cstring>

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

void wipeSecret(void *data, std::size_t size) { platform::wipe(data, size); }

void disableCoreDumps() { platform::disableCoreDumps(); }

namespace {
constexpr std::size_t pageBufferBytes = std::size_t(1) << 20;
}

void *allocateColumnBuffer(std::size_t bytes) {
    if (bytes < pageBufferBytes)
        return ::operator new(bytes);
    if (void *p = platform::allocatePages(bytes))
        return p;
    throw std::bad_alloc();
}

void freeColumnBuffer(void *buffer, std::size_t bytes) noexcept {
    if (!buffer)
        return;
    if (bytes < pageBufferBytes)
        ::operator delete(buffer);
    else
        platform::freePages(buffer, bytes);
}

void *resizeColumnBuffer(void *buffer, std::size_t bytes, std::size_t keepBytes, std::size_t newBytes) {
    if (buffer && bytes >= pageBufferBytes && newBytes >= pageBufferBytes)
        if (void *p = platform::resizePages(buffer, bytes, newBytes))
            return p;
    void *p = newBytes == 0 ? nullptr : allocateColumnBuffer(newBytes);
    if (keepBytes > 0)
        std::memcpy(p, buffer, std::min(keepBytes, newBytes));
    freeColumnBuffer(buffer, bytes);
    return p;
}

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
