#pragma once

#include <QFont>
#include <QList>
#include <QSize>
#include <QString>

class QAbstractButton;
class QLabel;
class QWidget;

namespace ui {

// What every window of the program shares: its caption, its client size in logical pixels (at
// 96 DPI; Qt scales them to the monitor), its font and the button-face background, and the way
// it waits for the database (installOperationUi).
void setUpForm(QWidget *form, const QString &caption, QSize clientSize, const QFont &font);

// A font by family and point size; `bold` for the captions that need it. A missing family gets
// its stand-in (FontStandIns.h).
QFont formFont(const QString &family, int pointSize, bool bold = false);

// Places a control in logical pixels relative to its parent.
void place(QWidget *control, int left, int top, int width, int height);

// A safety net for a label whose text does not fit its box (a font missing and no stand-in
// installed): the label grows (to the right, or to the left when it is anchored
// to the right edge) instead of cutting its text. Never smaller than designed.
void autoSizeLabel(QLabel *label, bool keepRightEdge = false);

// Tab order as listed: the first control gets the focus when the window first opens.
void setTabOrder(const QList<QWidget *> &controls);

// Outside a QDialog Qt has no default button: Enter (or the keypad's Enter) pressed anywhere in
// the window and not used by the focused control clicks `button`, as a dialog would.
void setDefaultButton(QWidget *window, QAbstractButton *button);

// A modeless window that is already shown comes to the front unchanged; a hidden one is shown.
void showModeless(QWidget *window);

} // namespace ui

#include "db/AppError.h"

#include <QAbstractButton>

#include <functional>

namespace ui {

// Wires a button's click to a handler method run through db::guard, so an error raised in the
// handler ends in the error display and never unwinds through Qt's event loop.
template <class Form>
void onClick(QAbstractButton *button, Form *form, void (Form::*handler)()) {
    QObject::connect(button, &QAbstractButton::clicked, form, [form, handler] { db::guard([&] { (form->*handler)(); }); });
}

// A label (a text or a picture) that acts as a button: a left click released over it runs
// `handler` through db::guard. A press dragged off the label before release does nothing, as
// with a button.
void onLabelClick(QLabel *label, std::function<void()> handler);

template <class Form>
void onClick(QLabel *label, Form *form, void (Form::*handler)()) {
    onLabelClick(label, [form, handler] { (form->*handler)(); });
}

} // namespace ui
