#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <functional>

// The longest time the event loop went without running a 5 ms timer while `action` ran: how
// long the window stood still. Used by the fault tests and the report benchmark alike.
class LoopProbe {
public:
    LoopProbe() {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_longest = std::max(m_longest, m_sinceTick.restart()); });
    }
    qint64 measure(const std::function<void()> &action) {
        m_longest = 0;
        m_sinceTick.start();
        m_timer.start();
        action();
        m_timer.stop();
        return std::max(m_longest, m_sinceTick.elapsed());
    }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longest = 0;
};
