/*
 * Routes column buffers by size: under 1 MiB to the global operator new, and from 1 MiB to
 * platform page calls. The other functions pass straight to platform. Free and resize must be
 * given the same byte count the buffer was made with, since that count alone decides how it is
 * released.
 */
#include "Memory.h"

#include "Platform.h"

#include <algorithm>
#include <cstring>

namespace db {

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
    // A failed page allocation is reported the same way a failed operator new would be.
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
    // Resizing in place is tried only when both the old and new sizes are page-sized. A 512 KiB
    // buffer growing to 1 MiB moves from the heap to pages by copying.
    if (buffer && bytes >= pageBufferBytes && newBytes >= pageBufferBytes)
        if (void *p = platform::resizePages(buffer, bytes, newBytes))
            return p;
    void *p = newBytes == 0 ? nullptr : allocateColumnBuffer(newBytes);
    if (keepBytes > 0)
        std::memcpy(p, buffer, std::min(keepBytes, newBytes));
    freeColumnBuffer(buffer, bytes);
    return p;
}

} // namespace db
