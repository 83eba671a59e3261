#include "u_fPretMediu.h"

#include "shell/FormSetup.h"

TfPretMediu::TfPretMediu(TdmCon *dm, QWidget *parent) : QWidget(parent, Qt::Window), m_dm(dm) {
    setObjectName(QStringLiteral("fPretMediu"));
    shell::setUpForm(this, QStringLiteral("fPretMediu"), QSize(914, 519), shell::formFont(QStringLiteral("Segoe UI"), 9));
}
