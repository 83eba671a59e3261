/*
 * Every event delivery runs inside db::guard; a handler's standard exception passes through
 * unchanged, and any other thrown value becomes a db::AppError first.
 */
#include "QelApplication.h"

#include "FontStandIns.h"
#include "db/AppError.h"

namespace ui {

QelApplication::QelApplication(int &argc, char **argv) : QApplication(argc, argv) { installFontStandIns(); }

bool QelApplication::notify(QObject *receiver, QEvent *event) {
    bool handled = false;
    db::guard([&] {
        try {
            handled = QApplication::notify(receiver, event);
        } catch (const std::exception &) {
            throw;
        } catch (...) {
            throw db::AppError(QStringLiteral("Unexpected exception"));
        }
    });
    return handled;
}

} // namespace ui
