#include "u_fArticoleDiscountabile.h"

#include "shell/FormSetup.h"

TfArticoleDiscountabile::TfArticoleDiscountabile(TdmCon *dm, QWidget *parent) : QWidget(parent, Qt::Window), m_dm(dm) {
    setObjectName(QStringLiteral("fArticoleDiscountabile"));
    shell::setUpForm(this, QStringLiteral("fArticoleDiscountabile"), QSize(1288, 610), shell::formFont(QStringLiteral("Segoe UI"), 9));
}
