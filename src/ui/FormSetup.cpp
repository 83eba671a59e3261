#include "FormSetup.h"

#include "FontStandIns.h"
#include "OperationUi.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QtMath>
#include <QWidget>

namespace ui {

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
    installFontStandIns();
    QFont f(family, pointSize);
    f.setBold(bold);
    if (bold)
        f.setStretch(standInBoldStretch(family));
    return f;
}

void place(QWidget *control, int left, int top, int width, int height) {
    control->setGeometry(left, top, width, height);
}

void autoSizeLabel(QLabel *label, bool keepRightEdge) {
    const QRect g = label->geometry();
    const QSize hint = label->sizeHint();
    // A single line of plain text fits when its advance fits: the size hint also counts the
    // glyphs' overhang, which the layouts' boxes, measured by advance, never made room for.
    int neededWidth = hint.width();
    if (!label->wordWrap() && !Qt::mightBeRichText(label->text()) && !label->text().contains(QLatin1Char('\n')))
        neededWidth = qCeil(QFontMetricsF(label->font()).horizontalAdvance(label->text())) + g.width() - label->contentsRect().width();
    const int width = std::max(g.width(), neededWidth);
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

namespace {
// Labels have no clicked signal: this child of the label watches its mouse releases.
class LabelClickFilter : public QObject {
public:
    LabelClickFilter(QLabel *label, std::function<void()> handler) : QObject(label), m_handler(std::move(handler)) {}

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != parent() || event->type() != QEvent::MouseButtonRelease)
            return false;
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !static_cast<QLabel *>(watched)->rect().contains(mouse->position().toPoint()))
            return false;
        db::guard(m_handler);
        return true;
    }

private:
    std::function<void()> m_handler;
};
} // namespace

void onLabelClick(QLabel *label, std::function<void()> handler) {
    label->installEventFilter(new LabelClickFilter(label, std::move(handler)));
}

void showModeless(QWidget *window) {
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

} // namespace ui
