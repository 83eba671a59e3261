#pragma once

#include "db/FieldDef.h"

#include <QString>
#include <QStringList>

class TdmCon;
namespace db { class Query; }

namespace login {

// The authentication sequence: finds the company in the directory, points conQel at the
// company's database, checks the operator, the registration of this application and its grant
// to the operator, then fills the session fields of the data module. It completes every step
// or stops at the first failing one with a db::AppError; it catches nothing itself.
//
// `dsQelMobil` is the directory query on dm.conQelMob (see setUpDirectoryQuery). All texts are
// taken as typed; `applicationName` is the running program's title in normal use.
void authenticate(TdmCon &dm, db::Query &dsQelMobil, const QString &company, const QString &user,
                  const QString &password, const QString &applicationName);

// The directory lookup's statement and declared columns.
void setUpDirectoryQuery(db::Query &dsQelMobil);
db::FieldDefs directoryFields();

// SHA-256 of the text's UTF-8 bytes as 64 lower-case hexadecimal digits.
QString passwordDigest(const QString &password);

} // namespace login
