#pragma once

#include <QApplication>

namespace ui {

// The last net under the handlers: an exception escaping any event handler is shown like any
// other error instead of unwinding through Qt's event loop, which Qt does not support.
class QelApplication : public QApplication {
    Q_OBJECT
public:
    QelApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace ui
