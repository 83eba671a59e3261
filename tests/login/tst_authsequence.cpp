// The authentication sequence against real servers: a directory database on the TLS server and a
// company database (plain server unless a case says otherwise), both fresh for every case.
#include "TestDb.h"

#include "db/AppError.h"
#include "db/Query.h"
#include "login/AuthSequence.h"
#include "ui/u_dmCon.h"

#include <QtTest>

using Server = TestDb::Server;

namespace {
// Passed as the application name to every authenticate call. The registration and grant rows
// inserted by the cases use the same lower-case text, and the logged statements at the end expect
// it as the $1 and $2 values.
const QString kApp = QStringLiteral("wqeltarno");

struct Attempt {
    QString dirDb;
    QString companyDb;
    QString error; // empty on success
    qint64 dirMark = 0;
    qint64 companyMark = 0;
};

// Takes sql by value and returns the edited copy, so the data-table strings stay untouched. Every
// "{db}" becomes the fresh company database name and every "{port}" becomes the decimal port. For
// example "port = {port}" with port 5433 becomes "port = 5433".
QString fill(QString sql, const QString &companyDb, int companyPort) {
    return sql.replace(QLatin1String("{db}"), companyDb).replace(QLatin1String("{port}"), QString::number(companyPort));
}

// The directory database always lives on the TLS server and takes no parameters here, so only the
// database and the SQL vary.
void execDir(const QString &dirDb, const QString &sql) { TestDb::exec(dirDb, sql, {}, Server::Tls); }

// The order here is the contract with the data table's session column and the ok lambda: company,
// user, password, database, role, then three fields the cases overwrite at index 5, 6 and 7. The
// jas_ip cases edit index 6 and 7, so reordering breaks them.
QStringList sessionOf(const TdmCon &dm) {
    return {dm.glNumeFirma, dm.glUser, dm.glUserPass, dm.glDataBase,
            dm.glUserRol,   dm.glEuPL, dm.glJasIP,    dm.glJasProtocol};
}
} // namespace

class TestAuthSequence : public QObject {
    Q_OBJECT

private slots:
    // Runs once before any case; every case in this class opens connections to live servers.
    void initTestCase() { QEL_REQUIRE_TEST_SERVERS(); }

    void passwordDigestIsLowerCaseHexOfUtf8() {
        // An empty password still produces a full 64-digit lower-case hex digest. This lets the
        // empty-password row further down be compared like any other.
        QCOMPARE(login::passwordDigest(QString()),
                 QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        QCOMPARE(login::passwordDigest(QStringLiteral("admin123")),
                 QStringLiteral("240be518fabd2724ddb6f04eeb1da5967448d7e831c08c8fa822809f74c720a9"));
        // Non-ASCII goes in as UTF-8 bytes: "ă" is C4 83.
        QCOMPARE(login::passwordDigest(QStringLiteral("\u0103")),
                 QString::fromLatin1(QCryptographicHash::hash("\xC4\x83", QCryptographicHash::Sha256).toHex()));
    }

    // Each row creates its own databases, so SQL in dirSql or companySql never leaks into the next
    // row.
    void runsTheSequence_data() {
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("dirSql");     // after every m_firma row points at the company
        QTest::addColumn<QString>("companySql");
        QTest::addColumn<QString>("error");      // expected message; "" = success; trailing "*" = prefix
        QTest::addColumn<QStringList>("session"); // expected eight fields; empty = only glNumeFirma set
        QTest::addColumn<int>("companyServer");
        QTest::addColumn<QString>("companyUser"); // user of both connections; "" = scram user

        // Server values travel through the table as int because the column is declared int;
        // runsTheSequence casts them back.
        const int plain = int(Server::Plain), tls = int(Server::Tls);
        // Builds the eight expected session fields in sessionOf order. The database slot holds the
        // "{db}" placeholder because the database name is only known once the case has created it.
        auto ok = [](QString firma, QString user, QString pw, QString rol, QString pl, QString jas, QString proto) {
            return QStringList{firma, user, pw, QStringLiteral("{db}"), rol, pl, jas, proto};
        };
        const QStringList admin = ok("Firma Demo SRL", "ADMIN", "admin123", "administrator", "Sediu", "192.168.1.10:8080", "http");
        const QStringList ion = ok("Firma Plain SRL", "ion", "ion123", "operator", "Punct 2", "192.168.1.10:8080", "http");
        // One empty string serves three meanings depending on the column: no extra SQL, an
        // expected success, or the default scram user.
        const QString none;

        QTest::newRow("hashed password, SHA-256 of the typed text")
            << "Firma Demo SRL" << "ADMIN" << "admin123" << none << none << none << admin << plain << none;
        QTest::newRow("plain password with NULL pw_hash_type")
            << "Firma Plain SRL" << "ion" << "ion123" << none << none << none << ion << plain << none;
        // All directory rows point at the same company database. Copies of ion therefore differ
        // only in the company name the session records.
        QStringList ionEmpty = ion;
        ionEmpty[0] = QStringLiteral("Firma Empty SRL");
        QTest::newRow("plain password with empty pw_hash_type")
            << "Firma Empty SRL" << "ion" << "ion123" << none << none << none << ionEmpty << plain << none;
        QStringList ionCase = ion;
        ionCase[0] = QStringLiteral("Firma Case SRL");
        QTest::newRow("hashsha2 in lower case compares plainly")
            << "Firma Case SRL" << "ion" << "ion123" << none << none << none << ionCase << plain << none;
        // Same directory row as the previous case: the plainly stored password of ion is accepted
        // while the digest-stored password of ADMIN is refused.
        QTest::newRow("hashsha2 in lower case: the digest's owner fails")
            << "Firma Case SRL" << "ADMIN" << "admin123" << none << none << "User, Password eronate" << QStringList() << plain << none;
        QTest::newRow("hashing selected: a plainly stored password fails")
            << "Firma Demo SRL" << "ion" << "ion123" << none << none << "User, Password eronate" << QStringList() << plain << none;
        // The typed text is hashed before comparison, so typing the stored digest compares its own
        // digest against it and fails.
        QTest::newRow("hashing selected: typing the digest itself fails")
            << "Firma Demo SRL" << "ADMIN" << login::passwordDigest("admin123") << none << none
            << "User, Password eronate" << QStringList() << plain << none;
        // The user is stored with the server-computed digest of empty bytes, and the grant row
        // carries NULL in its third column. The expected role is therefore "", showing a NULL role
        // reaches the session as an empty string.
        QTest::newRow("empty password is hashed too")
            << "Firma Demo SRL" << "gol" << "" << none
            << "INSERT INTO emitent (emitent, operator_parola, eu_punct_lucru, data_ins) VALUES "
               "('gol', encode(sha256(''::bytea), 'hex'), 'Depozit', '2024-01-01');"
               "INSERT INTO aplicatie_mob_emitent VALUES ('wqeltarno', 'gol', NULL);"
            << none << ok("Firma Demo SRL", "gol", "", "", "Depozit", "192.168.1.10:8080", "http") << plain << none;
        // The company name must match exactly: this and the next two rows differ from a stored
        // name only by case or a trailing space, and all get the unknown-company message.
        QTest::newRow("unknown company")
            << "Firma Necunoscuta" << "ADMIN" << "admin123" << none << none << "Companie inexistenta" << QStringList() << plain << none;
        QTest::newRow("company name in another letter case")
            << "firma demo srl" << "ADMIN" << "admin123" << none << none << "Companie inexistenta" << QStringList() << plain << none;
        QTest::newRow("company name with a trailing space")
            << "Firma Demo SRL " << "ADMIN" << "admin123" << none << none << "Companie inexistenta" << QStringList() << plain << none;
        QTest::newRow("wrong password")
            << "Firma Plain SRL" << "ion" << "ion124" << none << none << "User, Password eronate" << QStringList() << plain << none;
        // User names are matched case-sensitively, so an upper-cased existing user is refused like
        // a wrong password.
        QTest::newRow("user name in another letter case")
            << "Firma Plain SRL" << "ION" << "ion123" << none << none << "User, Password eronate" << QStringList() << plain << none;
        // A missing grant names both the application and the user. A missing or inactive
        // registration in the next two rows gives the shorter message without the user.
        QTest::newRow("user without the grant gets the grant message")
            << "Firma Plain SRL" << "fara_drept" << "fara123" << none << none
            << "Aplicatia wqeltarno nu este disponibila pentru user-ul fara_drept" << QStringList() << plain << none;
        QTest::newRow("application not registered")
            << "Firma Plain SRL" << "ion" << "ion123" << none << "DELETE FROM aplicatie_mob WHERE aplicatie_mob = 'wQelTarno';"
            << "Aplicatia wqeltarno nu este disponibila" << QStringList() << plain << none;
        QTest::newRow("application registered but inactive")
            << "Firma Plain SRL" << "ion" << "ion123" << none << "UPDATE aplicatie_mob SET activ = false;"
            << "Aplicatia wqeltarno nu este disponibila" << QStringList() << plain << none;
        // With a NULL jas_ip the jas field stays a null string and the protocol becomes https.
        QStringList nullJas = ion;
        nullJas[6] = QString();
        nullJas[7] = QStringLiteral("https");
        QTest::newRow("NULL jas_ip gives https")
            << "Firma Plain SRL" << "ion" << "ion123" << none << "UPDATE eu SET jas_ip = NULL;" << none << nullJas << plain << none;
        QStringList port18080 = ion;
        port18080[6] = QStringLiteral("rapoarte.local:18080");
        // The protocol depends on whether the address text contains 8080: a value ending in :18080
        // contains it and keeps http, while :443 in the next row gives https.
        QTest::newRow("jas_ip with 18080 contains 8080")
            << "Firma Plain SRL" << "ion" << "ion123" << none << "UPDATE eu SET jas_ip = 'rapoarte.local:18080';" << none
            << port18080 << plain << none;
        QStringList port443 = ion;
        port443[6] = QStringLiteral("rapoarte.local:443");
        port443[7] = QStringLiteral("https");
        QTest::newRow("jas_ip without 8080")
            << "Firma Plain SRL" << "ion" << "ion123" << none << "UPDATE eu SET jas_ip = 'rapoarte.local:443';" << none
            << port443 << plain << none;
        // A second eu row with its own jas_ip is added. The expected session is unchanged ion, so
        // only the first row the server returns feeds the session.
        QTest::newRow("several eu rows: the first as returned")
            << "Firma Plain SRL" << "ion" << "ion123" << none
            << "INSERT INTO eu (cod_cci, tara, localit, adresa, metoda_stoc, tip_contabilitate, norma, "
               "data_incep_activitate, data_denominare, jas_ip) VALUES "
               "('RO999', 'RO', 'Iasi', 'Str. A 2', 'CMP', 'partida dubla', 8, '2010-01-01', '2016-07-01', 'doi:443');"
            << none << ion << plain << none;
        // The extra directory row runs after the retargeting UPDATE in runsTheSequence, so it
        // keeps port 1 and its nonexistent database. Success proves the first matching row was
        // used and the broken one never tried.
        QTest::newRow("several directory rows with the name: the first is used")
            << "Firma Plain SRL" << "ion" << "ion123"
            << "INSERT INTO m_firma (nume_firma, ip, port, db_name, m_site) VALUES ('Firma Plain SRL', '127.0.0.1', 1, 'nu_exista', false);"
            << none << none << ion << plain << none;
        QTest::newRow("NULL ip connects to localhost")
            << "Firma Plain SRL" << "ion" << "ion123" << "UPDATE m_firma SET ip = NULL;" << none << none << ion << plain << none;
        // Here the company database sits on the TLS server and the connection uses smPrefer, as
        // runsTheSequence checks after retargeting.
        QTest::newRow("company on the TLS server with smPrefer")
            << "Firma Plain SRL" << "ion" << "ion123" << none << none << none << ion << tls << none;
        // This and the next row change only the user of the company connection, so the server's
        // md5 and cleartext methods are exercised with the same data.
        QTest::newRow("md5 authentication")
            << "Firma Plain SRL" << "ion" << "ion123" << none << none << none << ion << plain << TestDb::userMd5();
        QTest::newRow("cleartext password authentication")
            << "Firma Plain SRL" << "ion" << "ion123" << none << none << none << ion << plain << TestDb::userPlain();
        // Schema problems surface as the dataset name, a colon, then the field error. The dataset
        // prefix shows which step of the sequence failed.
        QTest::newRow("operator record lacks a declared column")
            << "Firma Plain SRL" << "ion" << "ion123" << none << "ALTER TABLE emitent DROP COLUMN eu_punct_lucru;"
            << "dsEmitent: Field 'eu_punct_lucru' not found" << QStringList() << plain << none;
        QTest::newRow("registration column of another type")
            << "Firma Plain SRL" << "ion" << "ion123" << none << "ALTER TABLE aplicatie_mob ALTER COLUMN obs TYPE integer USING NULL;"
            << "dsAplicatieMob: Type mismatch for field 'obs', expecting: WideMemo actual: Integer" << QStringList() << plain << none;
        // The trailing asterisk makes this a prefix check, because the server's message may go on
        // after the relation name.
        QTest::newRow("grant table missing")
            << "Firma Plain SRL" << "ion" << "ion123" << none << "DROP TABLE aplicatie_mob_emitent;"
            << "relation \"aplicatie_mob_emitent\" does not exist*" << QStringList() << plain << none;
        // Step 12 has run when the company record fails: its fields keep their new values.
        QStringList partial = ion;
        partial[6] = QString();
        partial[7] = QString();
        // The failure comes from reading eu, after user, password, database, role and index 5 were
        // filled. Only the two jas-derived fields stay empty.
        QTest::newRow("company record column of another type fails after the session is filled")
            << "Firma Plain SRL" << "ion" << "ion123" << none << "ALTER TABLE eu ALTER COLUMN jas_ip TYPE integer USING NULL;"
            << "dsEu: Type mismatch for field 'jas_ip', expecting: WideMemo actual: Integer" << partial << plain << none;
        QTest::newRow("directory lacks a declared column")
            << "Firma Plain SRL" << "ion" << "ion123" << "ALTER TABLE m_firma DROP COLUMN pw_hash_type;" << none
            << "dsQelMobil: Field 'pw_hash_type' not found" << QStringList() << plain << none;
        // The company server refuses this user's method after the company row was found.
        // runsTheSequence therefore still expects conQel to point at the company database.
        QTest::newRow("company server does not accept the client's auth method")
            << "Firma Plain SRL" << "ion" << "ion123" << none << none << "Unknown auth method" << QStringList() << plain
            << TestDb::userGss();
    }

    void runsTheSequence() {
        QFETCH(QString, company);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, dirSql);
        QFETCH(QString, companySql);
        QFETCH(QString, error);
        QFETCH(QStringList, session);
        QFETCH(int, companyServer);
        QFETCH(QString, companyUser);

        // Casts the int column back; the company database is created on this server and the
        // directory always on TLS.
        const Server server = Server(companyServer);
        const QString companyDb = TestDb::createDatabase(QStringLiteral("auth_co"), {QStringLiteral("company_login.sql")}, server);
        const QString dirDb = TestDb::createDatabase(QStringLiteral("auth_dir"), {QStringLiteral("directory.sql")}, Server::Tls);
        // Points every existing directory row at the case's company database. It runs before
        // dirSql, so rows that dirSql inserts keep their own targets.
        execDir(dirDb, fill(QStringLiteral("UPDATE m_firma SET ip = '127.0.0.1', port = {port}, db_name = '{db}';"),
                                 companyDb, TestDb::port(server)));
        if (!dirSql.isEmpty())
            execDir(dirDb, fill(dirSql, companyDb, TestDb::port(server)));
        if (!companySql.isEmpty())
            TestDb::exec(companyDb, companySql, {}, server);

        // The directory always takes the scram user: only the company connection varies here.
        TdmCon dm(TestDb::settingsFor(dirDb, Server::Tls), TestDb::settingsFor(QStringLiteral("qel1"), Server::Plain, companyUser));
        // The directory query is bound to the directory connection and must be prepared by
        // setUpDirectoryQuery before authenticate uses it.
        db::Query dsQelMobil(QStringLiteral("dsQelMobil"), dm.conQelMob);
        login::setUpDirectoryQuery(dsQelMobil);

        // Stays empty when authenticate returns normally, which is what an empty expected error
        // means.
        QString message;
        try {
            login::authenticate(dm, dsQelMobil, company, user, password, kApp);
        } catch (const db::AppError &e) {
            message = e.message();
        }

        // error.chopped(1) drops the asterisk, so the row's text becomes the required prefix.
        if (error.endsWith(u'*'))
            QVERIFY2(message.startsWith(error.chopped(1)), qPrintable(message));
        else
            QCOMPARE(message, error);

        // An empty expected session means the company name is set even on failure, and the other
        // seven fields stay empty.
        if (session.isEmpty()) {
            QStringList expected(8);
            expected[0] = company;
            session = expected;
        }
        // Substitutes the real database name only now, since it was created inside this case.
        for (QString &s : session)
            s.replace(QLatin1String("{db}"), companyDb);
        QCOMPARE(sessionOf(dm), session);

        // Clean-up ran on every path; the grant and the company record stay open for the session.
        QVERIFY(!dsQelMobil.isOpen());
        QVERIFY(!dm.dsEmitent->isOpen());
        QVERIFY(!dm.dsAplicatieMob->isOpen());
        QVERIFY(dm.dsEmitent->param(QStringLiteral("pP")).isNull()); // neither password nor digest stays behind
        // The grant and company record datasets are left open only after a full success; on any
        // failure they are expected closed or never opened.
        if (error.isEmpty()) {
            QVERIFY(dm.dsAplicatieMobEmitent->isOpen());
            QVERIFY(dm.dsEu->isOpen());
        }
        // Once the company is found conQel points at it, and stays so after a later failure.
        if (message != QLatin1String("Companie inexistenta") && !message.startsWith(QLatin1String("dsQelMobil"))) {
            // After retargeting the company connection prefers TLS. The untouched settings at 496
            // keep the qel1 database and smRequire, telling the two paths apart.
            QCOMPARE(dm.conQel->settings().database, companyDb);
            QCOMPARE(dm.conQel->settings().sslMode, db::SslMode::smPrefer);
        } else {
            QCOMPARE(dm.conQel->settings().database, QStringLiteral("qel1"));
            QCOMPARE(dm.conQel->settings().sslMode, db::SslMode::smRequire);
        }
        // The company connection connects per operation: nothing holds it afterwards.
        QVERIFY(!dm.conQel->isConnected());
    }

    // NULL port and NULL ip are handed to the connection as 0 and "", which it takes as 5432 and
    // localhost; the attempt itself then fails or succeeds with whatever listens there.
    void nullPortAndIpRetargetToDefaults() {
        const QString companyDb = TestDb::createDatabase(QStringLiteral("auth_co"), {QStringLiteral("company_login.sql")});
        const QString dirDb = TestDb::createDatabase(QStringLiteral("auth_dir"), {QStringLiteral("directory.sql")}, Server::Tls);
        // Both ip and port are NULL, unlike the runsTheSequence row that nulls only ip.
        execDir(dirDb, QStringLiteral("UPDATE m_firma SET ip = NULL, port = NULL, db_name = '%1';").arg(companyDb));
        TdmCon dm(TestDb::settingsFor(dirDb, Server::Tls), TestDb::settingsFor(QStringLiteral("qel1")));
        db::Query dsQelMobil(QStringLiteral("dsQelMobil"), dm.conQelMob);
        login::setUpDirectoryQuery(dsQelMobil);
        // The outcome is ignored on purpose: only the connection settings written before the
        // attempt are compared.
        try {
            login::authenticate(dm, dsQelMobil, QStringLiteral("Firma Plain SRL"), QStringLiteral("ion"),
                                QStringLiteral("ion123"), kApp);
        } catch (const db::AppError &) {
        }
        QCOMPARE(dm.conQel->settings().server, QString());
        QCOMPARE(dm.conQel->settings().port, 0);
        QCOMPARE(dm.conQel->settings().database, companyDb);
        QVERIFY(!dsQelMobil.isOpen());
    }

    void directoryRequiresTls() {
        // The directory is created on the plain server while the directory connection below is
        // still forced to require TLS.
        const QString dirDb = TestDb::createDatabase(QStringLiteral("auth_dir"), {QStringLiteral("directory.sql")}, Server::Plain);
        db::ConnectionSettings dir = TestDb::settingsFor(dirDb, Server::Plain);
        TdmCon dm(dir, TestDb::settingsFor(QStringLiteral("qel1")));
        // The connection object requires TLS regardless of the settings it was built from for the
        // plain server.
        QCOMPARE(dm.conQelMob->settings().sslMode, db::SslMode::smRequire);
        db::Query dsQelMobil(QStringLiteral("dsQelMobil"), dm.conQelMob);
        login::setUpDirectoryQuery(dsQelMobil);
        QString message;
        try {
            login::authenticate(dm, dsQelMobil, QStringLiteral("Firma Plain SRL"), QStringLiteral("ion"),
                                QStringLiteral("ion123"), kApp);
        } catch (const db::AppError &e) {
            message = e.message();
        }
        QCOMPARE(message, QStringLiteral("SSL connection is not allowed"));
        // The company name is written before the directory is reached, so it survives the
        // connection failure. The company connection keeps its initial database.
        QCOMPARE(dm.glNumeFirma, QStringLiteral("Firma Plain SRL"));
        QCOMPARE(dm.conQel->settings().database, QStringLiteral("qel1"));
    }

    // Whatever is typed travels as a $n value: the statements logged by the servers are the
    // fixed texts, and a user name full of SQL syntax simply matches (or not) as data.
    void userTextReachesSqlOnlyAsParameters_data() {
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("registered"); // the user exists with that exact name and password
        QTest::addColumn<QString>("error");

        // One string mixes quotes, a statement separator, a comment marker, a backslash, a
        // placeholder-like $1, the :pP parameter name and a character outside the BMP.
        const QString nasty = QStringLiteral("o'brien\"; DROP TABLE eu; -- \\ $1 :pP \U0001F600");
        QTest::newRow("quotes, semicolons, backslashes and non-BMP in user and password")
            << "Firma Plain SRL" << nasty << nasty + QStringLiteral("'pw") << true << QString();
        QTest::newRow("SQL in the company name")
            << "x' OR '1'='1" << "ion" << "ion123" << false << "Companie inexistenta";
        // 10,000 two-byte UTF-8 characters make a 20,000-byte parameter that matches no one.
        QTest::newRow("a 10,000-character user name")
            << "Firma Plain SRL" << QString(10000, u'\u0103') << "ion123" << false << "User, Password eronate";
        // Ten thousand apostrophes are hashed like any password, so only a fixed-length digest
        // reaches the server.
        QTest::newRow("a 10,000-character hashed password")
            << "Firma Demo SRL" << "ADMIN" << QString(10000, u'\'') << false << "User, Password eronate";
    }

    void userTextReachesSqlOnlyAsParameters() {
        QFETCH(QString, company);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, registered);
        QFETCH(QString, error);

        const QString companyDb = TestDb::createDatabase(QStringLiteral("auth_co"), {QStringLiteral("company_login.sql")});
        const QString dirDb = TestDb::createDatabase(QStringLiteral("auth_dir"), {QStringLiteral("directory.sql")}, Server::Tls);
        execDir(dirDb, QStringLiteral("UPDATE m_firma SET ip = '127.0.0.1', port = %1, db_name = '%2';")
                                .arg(TestDb::port(Server::Plain))
                                .arg(companyDb));
        // The registered user is inserted through parameters before the log marks are taken, so
        // these inserts are not among the checked statements.
        if (registered) {
            TestDb::exec(companyDb,
                         QStringLiteral("INSERT INTO emitent (emitent, operator_parola, eu_punct_lucru, data_ins) "
                                        "VALUES ($1, $2, 'Sediu', '2024-01-01')"),
                         {user, password});
            TestDb::exec(companyDb, QStringLiteral("INSERT INTO aplicatie_mob_emitent VALUES ('wqeltarno', $1, 'r')"), {user});
        }
        // Marks taken after setup restrict the checks below to statements sent by authenticate.
        const qint64 dirMark = TestDb::logMark(Server::Tls);
        const qint64 coMark = TestDb::logMark(Server::Plain);

        TdmCon dm(TestDb::settingsFor(dirDb, Server::Tls), TestDb::settingsFor(QStringLiteral("qel1")));
        db::Query dsQelMobil(QStringLiteral("dsQelMobil"), dm.conQelMob);
        login::setUpDirectoryQuery(dsQelMobil);
        QString message;
        try {
            login::authenticate(dm, dsQelMobil, company, user, password, kApp);
        } catch (const db::AppError &e) {
            message = e.message();
        }
        QCOMPARE(message, error);
        if (error.isEmpty()) {
            QCOMPARE(dm.glUser, user);
            QCOMPARE(dm.glUserPass, password);
        }

        const QStringList sent = TestDb::statementTexts(dirDb, dirMark, Server::Tls) +
                                 TestDb::statementTexts(companyDb, coMark, Server::Plain);
        // Guards against a vacuous pass: without logged statements the loop below would check
        // nothing.
        QVERIFY(!sent.isEmpty());
        for (const QString &text : sent) {
            QVERIFY2(!text.contains(user) && !text.contains(company) && !text.contains(QStringLiteral("o'brien")),
                     qPrintable(text.left(200)));
        }
        // The single eu row is still there, so the DROP TABLE text inside the user name never ran
        // as SQL.
        QCOMPARE(TestDb::scalar(companyDb, QStringLiteral("SELECT count(*) FROM eu")), QStringLiteral("1"));
    }

    void sendsTheStatementsAsWritten() {
        const QString companyDb = TestDb::createDatabase(QStringLiteral("auth_co"), {QStringLiteral("company_login.sql")});
        const QString dirDb = TestDb::createDatabase(QStringLiteral("auth_dir"), {QStringLiteral("directory.sql")}, Server::Tls);
        execDir(dirDb, QStringLiteral("UPDATE m_firma SET ip = '127.0.0.1', port = %1, db_name = '%2';")
                                .arg(TestDb::port(Server::Plain))
                                .arg(companyDb));
        // Marks are taken after setup, so the lists below contain only what this one successful
        // attempt sent.
        const qint64 dirMark = TestDb::logMark(Server::Tls);
        const qint64 coMark = TestDb::logMark(Server::Plain);
        TdmCon dm(TestDb::settingsFor(dirDb, Server::Tls), TestDb::settingsFor(QStringLiteral("qel1")));
        db::Query dsQelMobil(QStringLiteral("dsQelMobil"), dm.conQelMob);
        login::setUpDirectoryQuery(dsQelMobil);
        // Called outside try: any exception fails the test, because this case needs the full
        // successful sequence logged.
        login::authenticate(dm, dsQelMobil, QStringLiteral("Firma Demo SRL"), QStringLiteral("ADMIN"),
                            QStringLiteral("admin123"), kApp);

        // Keeps only statements that begin with "select *" and joins each text to its logged
        // parameter list. Setup and other statements drop out.
        auto withParams = [](const QList<TestDb::LoggedStatement> &logged) {
            QStringList out;
            for (const auto &s : logged)
                if (s.text.startsWith(QLatin1String("select *")))
                    out << s.text + QStringLiteral(" | ") + s.parameters;
            return out;
        };
        // The directory receives one fixed statement, and the typed company name appears only as
        // its $1 value.
        QCOMPARE(withParams(TestDb::loggedStatements(dirDb, dirMark, Server::Tls)),
                 QStringList{QStringLiteral("select *\nfrom m_firma\nwhere nume_firma = $1\n; | $1 = 'Firma Demo SRL'")});
        // The digest, never the typed password, is the $2 value the company server logs.
        const QString digest = login::passwordDigest(QStringLiteral("admin123"));
        // Four selects in this exact order: operator, registration, grant, company record. The
        // last has no parameters, leaving an empty list after the separator.
        QCOMPARE(withParams(TestDb::loggedStatements(companyDb, coMark, Server::Plain)),
                 (QStringList{
                     QStringLiteral("select *\nfrom emitent\nwhere emitent = $1\n  and operator_parola = $2\n; | "
                                    "$1 = 'ADMIN', $2 = '%1'").arg(digest),
                     QStringLiteral("select *\nfrom aplicatie_mob\nwhere lower(aplicatie_mob) = lower($1)\n  and activ\n; | "
                                    "$1 = 'wqeltarno'"),
                     QStringLiteral("select *\nfrom aplicatie_mob_emitent\nwhere emitent = $1\n  and lower(aplicatie_mob) = "
                                    "lower($2)\n; | $1 = 'ADMIN', $2 = 'wqeltarno'"),
                     QStringLiteral("select *\nfrom eu\n; | "),
                 }));
    }

    // A second attempt after a failed one starts over: the company name is overwritten first
    // and the session fields of the failed attempt are not carried into the next.
    void secondAttemptAfterFailure() {
        const QString companyDb = TestDb::createDatabase(QStringLiteral("auth_co"), {QStringLiteral("company_login.sql")});
        const QString dirDb = TestDb::createDatabase(QStringLiteral("auth_dir"), {QStringLiteral("directory.sql")}, Server::Tls);
        execDir(dirDb, QStringLiteral("UPDATE m_firma SET ip = '127.0.0.1', port = %1, db_name = '%2';")
                                .arg(TestDb::port(Server::Plain))
                                .arg(companyDb));
        TdmCon dm(TestDb::settingsFor(dirDb, Server::Tls), TestDb::settingsFor(QStringLiteral("qel1")));
        db::Query dsQelMobil(QStringLiteral("dsQelMobil"), dm.conQelMob);
        login::setUpDirectoryQuery(dsQelMobil);
        // A wrong password fails on the same connection objects that the next attempt reuses.
        QVERIFY_THROWS_EXCEPTION(db::AppError, login::authenticate(dm, dsQelMobil, QStringLiteral("Firma Plain SRL"),
                                                                    QStringLiteral("ion"), QStringLiteral("gresit"), kApp));
        // The retry uses the same dm and directory query, showing that the failed attempt left
        // nothing that blocks the next one.
        login::authenticate(dm, dsQelMobil, QStringLiteral("Firma Plain SRL"), QStringLiteral("ion"), QStringLiteral("ion123"), kApp);
        QCOMPARE(dm.glUser, QStringLiteral("ion"));
        // The directory connection stays open for the next attempt; the company one does not.
        QVERIFY(dm.conQelMob->isConnected());
        QVERIFY(!dm.conQel->isConnected());
        // An unknown company fails at the directory step, before any user check.
        QVERIFY_THROWS_EXCEPTION(db::AppError, login::authenticate(dm, dsQelMobil, QStringLiteral("Alta"),
                                                                    QStringLiteral("ion"), QStringLiteral("ion123"), kApp));
        // The company name is written first even when the attempt fails right after.
        QCOMPARE(dm.glNumeFirma, QStringLiteral("Alta"));
        QCOMPARE(dm.glUser, QStringLiteral("ion")); // not cleared by a later failure
    }
};

// Unlike the grid test, no widgets are shown here, so a GUI-less application object is enough.
QTEST_GUILESS_MAIN(TestAuthSequence)
#include "tst_authsequence.moc"
