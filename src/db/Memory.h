#pragma once

namespace db {

// Sets the C library's allocator up for results of millions of rows (see Platform.h). The
// program calls it first thing; the first connection calls it too. Safe to call repeatedly.
void tuneAllocatorForLargeResults();

} // namespace db
