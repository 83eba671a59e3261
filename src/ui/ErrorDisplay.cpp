#include "ErrorDisplay.h"

#include "AppTitle.h"
#include "db/AppError.h"

#include <QApplication>
#include <QMessageBox>

namespace ui {

namespace {
ErrorBoxHook &hookSlot() {
    static ErrorBoxHook hook;
    return hook;
}
} // namespace

QString withFinalStop(const QString &message) {
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void showErrorMessage(const QString &message) {
    const QString caption = applicationTitle();
    const QString text = withFinalStop(message);
    if (hookSlot()) {
        hookSlot()(caption, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText); // a server message may contain "<"; never render it as markup
    box.exec();
}

void installErrorDisplay() {
    db::setErrorSink([](const db::AppError &error) { showErrorMessage(error.message()); });
}

void setErrorBoxHook(ErrorBoxHook hook) { hookSlot() = std::move(hook); }

} // namespace ui
