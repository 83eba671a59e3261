#pragma once

#include <cstddef>

namespace db {

// Sets the C library's allocator up for results of millions of rows (see Platform.h). The
// program calls it first thing; the first connection calls it too. Safe to call repeatedly.
void tuneAllocatorForLargeResults();

// Overwrites a secret (a password, its digest) with zeros in a way the compiler may not leave out.
void wipeSecret(void *data, std::size_t size);

// Keeps a crash from writing the process's memory, and the secrets in it, to a core file.
void disableCoreDumps();

} // namespace db
