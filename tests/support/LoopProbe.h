#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <functional>

// The longest time the event loop went without running a 5 ms timer while `action` ran: how
// long the window stood still. Used by the fault tests and the report benchmark alike.
class LoopProbe {
public:
    LoopProbe() {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 gap = m_sinceTick.restart();
            m_longest = std::max(m_longest, gap);
            const std::clock_t cpu = std::clock();
            if (m_report && gap >= m_reportFrom)
                m_report(gap, m_sinceStart.elapsed() - gap, qint64(cpu - m_cpuAtTick) * 1000 / CLOCKS_PER_SEC);
            m_cpuAtTick = cpu;
        });
    }
    // Calls `report(gap, at, cpu)` for every stand-still of at least `fromMs`, `at` counted from
    // the start of the action, `cpu` the processor time the whole process had meanwhile: to find
    // where in a long step the window stood still, and whether it was working or waiting for a
    // processor.
    void reportStillsFrom(qint64 fromMs, std::function<void(qint64 gap, qint64 at, qint64 cpu)> report) {
        m_reportFrom = fromMs;
        m_report = std::move(report);
    }
    qint64 measure(const std::function<void()> &action) {
        m_longest = 0;
        m_sinceStart.start();
        m_sinceTick.start();
        m_cpuAtTick = std::clock();
        m_timer.start();
        action();
        m_timer.stop();
        return std::max(m_longest, m_sinceTick.elapsed());
    }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    QElapsedTimer m_sinceStart;
    qint64 m_longest = 0;
    qint64 m_reportFrom = 0;
    std::clock_t m_cpuAtTick = 0;
    std::function<void(qint64, qint64, qint64)> m_report;
};
