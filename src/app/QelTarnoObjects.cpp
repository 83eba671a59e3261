#include "QelTarnoObjects.h"

#include "articles/u_fArticoleDiscountabile.h"
#include "login/u_frmLogin.h"
#include "reports/u_fPretMediu.h"
#include "reports/u_fRepartizareDiscount.h"
#include "ui/u_dmCon.h"
#include "u_fMenuQelTarno.h"

QelTarnoObjects::QelTarnoObjects(DataModuleFactory makeDataModule, CreationObserver created) {
    auto tell = [&](QObject *o) {
        if (created)
            created(o);
    };
    // The other windows are owned by the main window: they stay above it, share its taskbar
    // button, and a failure half-way through still frees what was made.
    fMenuQelTarno = new TfMenuQelTarno(*this);
    tell(fMenuQelTarno);
    frmLogin = new TfrmLogin(fMenuQelTarno);
    tell(frmLogin);
    try {
        dmCon = makeDataModule ? makeDataModule() : new TdmCon();
        tell(dmCon);
        frmLogin->setDataModule(dmCon);
        fRepartizareDiscount = new TfRepartizareDiscount(dmCon, fMenuQelTarno);
        tell(fRepartizareDiscount);
        fPretMediu = new TfPretMediu(dmCon, fMenuQelTarno);
        tell(fPretMediu);
        fArticoleDiscountabile = new TfArticoleDiscountabile(dmCon, fMenuQelTarno);
        tell(fArticoleDiscountabile);
    } catch (...) {
        delete fMenuQelTarno;
        delete dmCon;
        throw;
    }
}

QelTarnoObjects::~QelTarnoObjects() {
    // Windows first: their queries run on the data module's connections.
    delete fArticoleDiscountabile;
    delete fPretMediu;
    delete fRepartizareDiscount;
    delete frmLogin;
    delete fMenuQelTarno;
    delete dmCon;
}
