#include "FormSetup.h"

#include "OperationUi.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace shell {

void setUpForm(QWidget *form, const QString &caption, QSize clientSize, const QFont &font) {
    installOperationUi(); // every window waits for the server the same way
    form->setWindowTitle(caption);
    form->setFont(font);
    form->resize(clientSize);
    // The button face as the window colour rather than as the background role: children
    // inherit a background role, and a label whose background is Button draws its text in
    // ButtonText, ignoring the WindowText colour the layouts give it.
    QPalette p = form->palette();
    p.setColor(QPalette::Window, p.color(QPalette::Button));
    form->setPalette(p);
    form->setAutoFillBackground(true);
}

QFont formFont(const QString &family, int pointSize, bool bold) {
    QFont f(family, pointSize);
    f.setBold(bold);
    return f;
}

void place(QWidget *control, int left, int top, int width, int height) {
    control->setGeometry(left, top, width, height);
}

void autoSizeLabel(QLabel *label, bool keepRightEdge) {
    const QRect g = label->geometry();
    const QSize hint = label->sizeHint();
    const int width = std::max(g.width(), hint.width());
    const int height = std::max(g.height(), hint.height());
    const int left = keepRightEdge ? g.x() + g.width() - width : g.x();
    label->setGeometry(left, g.y(), width, height);
}

void setTabOrder(const QList<QWidget *> &controls) {
    for (qsizetype i = 1; i < controls.size(); ++i)
        QWidget::setTabOrder(controls[i - 1], controls[i]);
    if (!controls.isEmpty())
        controls.first()->setFocus(Qt::OtherFocusReason);
}

namespace {
// Sees key presses that reached the window itself, i.e. those the focused control let
// propagate; controls that use Enter themselves (a grid's editor) keep it.
class DefaultButtonFilter : public QObject {
public:
    DefaultButtonFilter(QWidget *window, QAbstractButton *button) : QObject(window), m_button(button) {}

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::KeyPress && watched == parent()) {
            auto *key = static_cast<QKeyEvent *>(event);
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            const auto mods = key->modifiers() & ~Qt::KeypadModifier;
            if (enter && mods == Qt::NoModifier && m_button && m_button->isVisible() && m_button->isEnabled()) {
                m_button->click();
                return true;
            }
        }
        return false;
    }

private:
    QPointer<QAbstractButton> m_button;
};
} // namespace

void setDefaultButton(QWidget *window, QAbstractButton *button) {
    if (auto *push = qobject_cast<QPushButton *>(button))
        push->setDefault(true);
    window->installEventFilter(new DefaultButtonFilter(window, button));
}

void showModeless(QWidget *window) {
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

} // namespace shell
