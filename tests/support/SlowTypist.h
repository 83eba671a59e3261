#pragma once

// Types as a person does, for the tests that check no key is lost while the program works.

#include "db/Activity.h"

#include <QGuiApplication>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>

namespace qeltest {

// Sends `keys` to the focused window one by one, `everyMs` apart, as the window system hands
// them over: each key from a call of its own, so that it is delivered inside whatever wait runs
// then (a timer does not fire again while its own handler waits). "\r" is Enter, "\x1b" Esc;
// `afterKey(n)` runs after the n-th key. Returns how many keys arrived while work was running
// beside the window.
inline int typeSlowly(const QString &keys, int everyMs, const std::function<void(int)> &afterKey = {}) {
    int duringWork = 0;
    int next = 0;
    int sent = 0;
    QTimer typist;
    typist.setInterval(everyMs);
    QObject::connect(&typist, &QTimer::timeout, &typist, [&] {
        if (next >= keys.size()) {
            typist.stop();
            return;
        }
        const QChar c = keys[next++];
        QTimer::singleShot(0, &typist, [&, c] {
            const int n = ++sent;
            duringWork += db::Activity::instance().isRunning() ? 1 : 0;
            QWindow *w = QGuiApplication::focusWindow();
            if (c == u'\x1b')
                QTest::sendKeyEvent(QTest::Click, w, Qt::Key_Escape, QString(), Qt::NoModifier);
            else if (c == u'\r')
                QTest::sendKeyEvent(QTest::Click, w, Qt::Key_Return, QString(), Qt::NoModifier);
            else
                QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
            if (afterKey)
                afterKey(n);
        });
    });
    typist.start();
    [[maybe_unused]] const bool typed = QTest::qWaitFor([&] { return sent == keys.size() && !typist.isActive(); }, 60000);
    return duringWork;
}

} // namespace qeltest
