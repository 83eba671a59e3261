#include "Memory.h"

#include "Platform.h"

namespace db {

void tuneAllocatorForLargeResults() { platform::tuneAllocatorOnce(); }

} // namespace db
