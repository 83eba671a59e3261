#pragma once

#include <QObject>

#include <functional>

class TfMenuQelTarno;
class TfrmLogin;
class TdmCon;
class TfRepartizareDiscount;
class TfPretMediu;
class TfArticoleDiscountabile;

// The program's six single objects, created once in this order (each window's creation
// handler runs as it is created) and destroyed together at the end.
class QelTarnoObjects {
public:
    using DataModuleFactory = std::function<TdmCon *()>;
    using CreationObserver = std::function<void(QObject *created)>;

    // `makeDataModule` builds the data module (default: the settings fixed at build time);
    // `created` is told of each object as soon as it exists.
    explicit QelTarnoObjects(DataModuleFactory makeDataModule = {}, CreationObserver created = {});
    ~QelTarnoObjects();
    QelTarnoObjects(const QelTarnoObjects &) = delete;
    QelTarnoObjects &operator=(const QelTarnoObjects &) = delete;

    TfMenuQelTarno *fMenuQelTarno = nullptr;
    TfrmLogin *frmLogin = nullptr;
    TdmCon *dmCon = nullptr;
    TfRepartizareDiscount *fRepartizareDiscount = nullptr;
    TfPretMediu *fPretMediu = nullptr;
    TfArticoleDiscountabile *fArticoleDiscountabile = nullptr;
};
