#pragma once

namespace db {

// Sets the C library's allocator up for results of millions of rows (see Platform.h). The
// program calls it first thing; the first connection calls it too. Safe to call repeatedly.
void tuneAllocatorForLargeResults();

} // namespace db

#include <QtGlobal>

namespace db {

// The most memory one fetched result may take (its typed columns). The build sets the default
// (QEL_RESULT_MEMORY_BUDGET_MB; 0 means half of the machine's physical memory); tests may set
// another. A fetch that outgrows it stops with a clear message instead of letting the system
// end the program.
qint64 resultMemoryBudget();
void setResultMemoryBudget(qint64 bytes); // 0 goes back to the default

} // namespace db
