#include "Memory.h"

#include "Platform.h"

namespace db {

void tuneAllocatorForLargeResults() { platform::tuneAllocatorOnce(); }

void wipeSecret(void *data, std::size_t size) { platform::wipe(data, size); }

void disableCoreDumps() { platform::disableCoreDumps(); }

namespace {
constexpr std::size_t pageBufferBytes = std::size_t(4) << 20;
}

void *allocateColumnBuffer(std::size_t bytes) {
    if (bytes < pageBufferBytes)
        return ::operator new(bytes);
    if (void *p = platform::allocatePages(bytes))
        return p;
    throw std::bad_alloc();
}

void freeColumnBuffer(void *buffer, std::size_t bytes) noexcept {
    if (bytes < pageBufferBytes)
        ::operator delete(buffer);
    else
        platform::freePages(buffer, bytes);
}

} // namespace db
