#pragma once

#include "db/Connection.h"
#include "db/Query.h"
#include "grid/GridStyleSheet.h"

#include <QObject>
#include <QString>

// The data module: what more than one window needs. It owns the two connections (the directory
// database and the company database), the four login-time queries of the company database, the
// session fields a successful login fills, and the grid style sheet every grid draws with.
// Nothing connects at creation: a connection opens the first time a query on it runs.
class TdmCon : public QObject {
    Q_OBJECT
public:
    // The connection settings fixed when the program was built.
    explicit TdmCon(QObject *parent = nullptr);
    // Other servers (tests, tools). SSL mode and disconnected mode are always the data module's
    // own: both connections start with smRequire; conQel connects for each operation.
    TdmCon(db::ConnectionSettings directory, db::ConnectionSettings company, QObject *parent = nullptr);
    ~TdmCon() override;

    static db::ConnectionSettings directoryDefaults();
    static db::ConnectionSettings companyDefaults();

    db::Connection *conQelMob; // directory database; stays connected once opened
    db::Connection *conQel;    // company database; retargeted by the login

    db::Query *dsEmitent;
    db::Query *dsAplicatieMob;
    db::Query *dsAplicatieMobEmitent;
    db::Query *dsEu;

    // Session, filled only by the authentication sequence.
    QString glNumeFirma;
    QString glUser;
    QString glUserPass;
    QString glDataBase;
    QString glUserRol;
    QString glEuPL;
    QString glJasIP;
    QString glJasProtocol;

    grid::GridStyleSheet GridTableViewStyleSheetDevExpress;

    // The declared columns of the login-time records.
    static db::FieldDefs emitentFields();
    static db::FieldDefs aplicatieMobFields();
    static db::FieldDefs aplicatieMobEmitentFields();
    static db::FieldDefs euFields();
};
