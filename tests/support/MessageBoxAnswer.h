#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>

#include <functional>

// Answers the next modal message box that opens while it lives: `look` sees the box first, then
// `answer` is clicked. The timer belongs to the answerer and stops with it, so an answer that was
// never needed cannot fire into a later test or at a box of a window already gone.
class MessageBoxAnswer {
public:
    explicit MessageBoxAnswer(QMessageBox::StandardButton answer,
                              std::function<void(QMessageBox &)> look = {})
        : m_look(std::move(look)) {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this, answer] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            m_timer.stop();
            m_text = box->text();
            m_answered = true;
            if (m_look)
                m_look(*box);
            if (QAbstractButton *button = box->button(answer))
                button->click();
            else
                box->reject();
        });
        m_timer.start();
    }
    ~MessageBoxAnswer() { m_timer.stop(); }
    MessageBoxAnswer(const MessageBoxAnswer &) = delete;
    MessageBoxAnswer &operator=(const MessageBoxAnswer &) = delete;

    bool answered() const { return m_answered; }
    QString text() const { return m_text; } // the answered box's text

private:
    QTimer m_timer;
    std::function<void(QMessageBox &)> m_look;
    QString m_text;
    bool m_answered = false;
};
