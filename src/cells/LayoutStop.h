#pragma once

#include <QtGlobal>

#include <atomic>

namespace cells {

// A grid layout's stop request. The window's thread raises it when newer settings (the next
// key typed into a filter cell) supersede the layout a worker is computing; the worker looks
// at it now and then and gives up by throwing Abandoned, so the newest text is laid out
// without waiting for a result nobody will see. A layout run without one never stops.
class LayoutStop {
public:
    struct Abandoned {};

    void request() { m_requested.store(true, std::memory_order_relaxed); }
    void reset() { m_requested.store(false, std::memory_order_relaxed); }
    bool isRequested() const { return m_requested.load(std::memory_order_relaxed); }

    void check() const {
        if (isRequested())
            throw Abandoned{};
    }
    // For the innermost loops: looks once every 65,536 steps, a few times a millisecond.
    void checkEvery(qsizetype step) const {
        if ((step & 0xFFFF) == 0)
            check();
    }

    // For code that may run with or without one.
    static void check(const LayoutStop *stop) {
        if (stop)
            stop->check();
    }
    static void checkEvery(const LayoutStop *stop, qsizetype step) {
        if (stop)
            stop->checkEvery(step);
    }

private:
    std::atomic<bool> m_requested{false};
};

} // namespace cells
