#include "u_fRepartizareDiscount.h"

#include "shell/FormSetup.h"

TfRepartizareDiscount::TfRepartizareDiscount(TdmCon *dm, QWidget *parent) : QWidget(parent, Qt::Window), m_dm(dm) {
    setObjectName(QStringLiteral("fRepartizareDiscount"));
    shell::setUpForm(this, QStringLiteral("fRepartizareDiscount"), QSize(970, 538), shell::formFont(QStringLiteral("Segoe UI"), 9));
}
