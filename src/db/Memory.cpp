#include "Memory.h"

#include "Platform.h"

namespace db {

void tuneAllocatorForLargeResults() { platform::tuneAllocatorOnce(); }

void wipeSecret(void *data, std::size_t size) { platform::wipe(data, size); }

void disableCoreDumps() { platform::disableCoreDumps(); }

} // namespace db
