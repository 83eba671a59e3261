#pragma once

#include <QString>

#include <functional>

namespace db { class AppError; }

namespace ui {

// The one place where errors are shown. Every handler runs through db::guard, which hands its
// error to the sink installed here; the box is modal, so the window that failed stays as it was.

// Appends "." when the text's last character sorts after "." (letters, digits, most
// punctuation); a text ending in ".", a quotation mark, a space or a line break stays as it is.
QString withFinalStop(const QString &message);

// Shows the message (with the final stop) in a modal box: stop icon, one OK button, captioned
// with the application title.
void showErrorMessage(const QString &message);

// Installs showErrorMessage as the error sink of db::guard. A silent abort never reaches it.
void installErrorDisplay();

// Tests replace the modal box with a recorder: it receives the caption and the final text.
using ErrorBoxHook = std::function<void(const QString &caption, const QString &text)>;
void setErrorBoxHook(ErrorBoxHook hook);

} // namespace ui
