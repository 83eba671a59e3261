#pragma once

#include <cstddef>
#include <new>

namespace db {

// Sets the C library's allocator up for results of millions of rows (see Platform.h). The
// program calls it first thing; the first connection calls it too. Safe to call repeatedly.
void tuneAllocatorForLargeResults();

// Overwrites a secret (a password, its digest) with zeros in a way the compiler may not leave out.
void wipeSecret(void *data, std::size_t size);

// Keeps a crash from writing the process's memory, and the secrets in it, to a core file.
void disableCoreDumps();

// Buffers of 4 MiB and more come as whole pages from the system and go back to it when freed;
// smaller ones come from the heap. For a row set's columns: a column that grows by doubling
// while rows arrive would otherwise leave each outgrown buffer behind as a hole in the heap,
// which the process keeps (about as much again as the rows themselves), and pages never
// written (spare capacity) cost no memory.
void *allocateColumnBuffer(std::size_t bytes);
void freeColumnBuffer(void *buffer, std::size_t bytes) noexcept;

template <typename T> struct ColumnAllocator {
    using value_type = T;
    ColumnAllocator() = default;
    template <typename U> ColumnAllocator(const ColumnAllocator<U> &) noexcept {}
    T *allocate(std::size_t n) { return static_cast<T *>(allocateColumnBuffer(n * sizeof(T))); }
    void deallocate(T *p, std::size_t n) noexcept { freeColumnBuffer(p, n * sizeof(T)); }
    friend bool operator==(const ColumnAllocator &, const ColumnAllocator &) { return true; }
};

} // namespace db

#include <QtGlobal>

namespace db {

class RowSet;

// The most memory the program's results may take together: the rows every dataset holds (each
// window keeps its rows for the program's lifetime, and a refresh keeps the rows shown until the
// new ones are complete) plus the fetch in progress. The build sets the default
// (QEL_RESULT_MEMORY_BUDGET_MB; 0 means half of the machine's physical memory); tests may set
// another. A fetch that outgrows what is left stops with a clear message instead of letting the
// system end the program.
qint64 resultMemoryBudget();
void setResultMemoryBudget(qint64 bytes); // 0 goes back to the default

// The rows that count against the budget while they are held: a dataset registers its rows for
// its lifetime. Main thread only.
void registerHeldRows(const RowSet *rows);
void unregisterHeldRows(const RowSet *rows);
// What every registered row set takes now, `except` left out.
qint64 heldResultBytes(const RowSet *except = nullptr);

} // namespace db
