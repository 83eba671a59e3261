#include "AuthSequence.h"

#include "db/Memory.h"
#include "db/Query.h"
#include "ui/u_dmCon.h"

#include <QCryptographicHash>

namespace login {

using db::FieldDef;

db::FieldDefs directoryFields() {
    return {
        FieldDef::text(QStringLiteral("nume_firma"), 200, true),
        FieldDef::memo(QStringLiteral("ip")),
        FieldDef::integer(QStringLiteral("port")),
        FieldDef::memo(QStringLiteral("db_name")),
        FieldDef::boolean(QStringLiteral("activ")),
        FieldDef::boolean(QStringLiteral("m_site"), true),
        FieldDef::text(QStringLiteral("pw_hash_type"), 23),
    };
}

void setUpDirectoryQuery(db::Query &dsQelMobil) {
    dsQelMobil.setSql({QStringLiteral("select *"), QStringLiteral("from m_firma"),
                       QStringLiteral("where nume_firma = :pNumeFirma"), QStringLiteral(";")});
    dsQelMobil.declareFields(directoryFields());
}

QString passwordDigest(const QString &password) {
    QByteArray utf8 = password.toUtf8();
    QByteArray hash = QCryptographicHash::hash(utf8, QCryptographicHash::Sha256);
    QByteArray hex = hash.toHex();
    QString digest = QString::fromLatin1(hex);
    for (QByteArray *secret : {&utf8, &hash, &hex})
        db::wipeSecret(secret->data(), size_t(secret->size()));
    return digest;
}

namespace {
// Runs on every path once the directory lookup has run, success or failure; the grant and the
// company record stay open for the session.
void cleanUp(TdmCon &dm, db::Query &dsQelMobil) {
    if (dm.dsAplicatieMob->isOpen())
        dm.dsAplicatieMob->close();
    if (dm.dsEmitent->isOpen())
        dm.dsEmitent->close();
    // The query has no more use for the password or its digest.
    dm.dsEmitent->setParam(QStringLiteral("pP"), QVariant());
    dsQelMobil.close();
}

void checkAndFill(TdmCon &dm, db::Query &dsQelMobil, const QString &user, const QString &password,
                  const QString &applicationName) {
    if (dsQelMobil.rowCount() == 0)
        throw db::AppError(QStringLiteral("Companie inexistenta"));

    // A NULL address or port reads as "" / 0, which the connection takes as localhost / 5432.
    dm.conQel->setServer(dsQelMobil.fieldAsString(u"ip"));
    dm.conQel->setPort(int(dsQelMobil.fieldAsInteger(u"port")));
    dm.conQel->setDatabase(dsQelMobil.fieldAsString(u"db_name"));
    dm.conQel->setSslMode(db::SslMode::smPrefer);

    dm.dsEmitent->close();
    dm.dsEmitent->setParam(QStringLiteral("pEmitent"), user);
    // Only this exact spelling selects hashing; anything else (NULL included) compares plainly.
    if (dsQelMobil.fieldAsString(u"pw_hash_type") == QLatin1String("HashSHA2"))
        dm.dsEmitent->setParam(QStringLiteral("pP"), passwordDigest(password));
    else
        dm.dsEmitent->setParam(QStringLiteral("pP"), password);
    dm.dsEmitent->open();
    if (dm.dsEmitent->rowCount() == 0)
        throw db::AppError(QStringLiteral("User, Password eronate"));

    dm.dsAplicatieMob->close();
    dm.dsAplicatieMob->setParam(QStringLiteral("pAplicatieMob"), applicationName);
    dm.dsAplicatieMob->open();
    if (dm.dsAplicatieMob->rowCount() == 0)
        throw db::AppError(QStringLiteral("Aplicatia ") + applicationName + QStringLiteral(" nu este disponibila"));

    dm.dsAplicatieMobEmitent->close();
    dm.dsAplicatieMobEmitent->setParam(QStringLiteral("pEmitent"), user);
    dm.dsAplicatieMobEmitent->setParam(QStringLiteral("pAplicatieMob"), applicationName);
    dm.dsAplicatieMobEmitent->open();
    if (dm.dsAplicatieMobEmitent->rowCount() == 0)
        throw db::AppError(QStringLiteral("Aplicatia ") + applicationName +
                           QStringLiteral(" nu este disponibila pentru user-ul ") + user);

    dm.glUser = user;
    dm.glUserPass = password;
    dm.glDataBase = dsQelMobil.fieldAsString(u"db_name");
    dm.glUserRol = dm.dsAplicatieMobEmitent->fieldAsString(u"rol");
    dm.glEuPL = dm.dsEmitent->fieldAsString(u"eu_punct_lucru");

    dm.dsEu->refreshOrOpen();
    dm.glJasIP = dm.dsEu->fieldAsString(u"jas_ip");
    dm.glJasProtocol = dm.glJasIP.contains(QLatin1String("8080")) ? QStringLiteral("http") : QStringLiteral("https");
}
} // namespace

void authenticate(TdmCon &dm, db::Query &dsQelMobil, const QString &company, const QString &user,
                  const QString &password, const QString &applicationName) {
    dm.glNumeFirma = company;
    dm.conQelMob->setSslMode(db::SslMode::smRequire);
    dsQelMobil.setParam(QStringLiteral("pNumeFirma"), company);
    dsQelMobil.open();
    try {
        checkAndFill(dm, dsQelMobil, user, password, applicationName);
    } catch (...) {
        cleanUp(dm, dsQelMobil);
        throw;
    }
    cleanUp(dm, dsQelMobil);
}

} // namespace login
