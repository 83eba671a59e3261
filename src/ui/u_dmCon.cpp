/*
 * Builds the data module: two database connections from build-time settings, the four queries run
 * on the company database at login, and the grid style sheet. The public constructor gets
 * directoryDefaults and companyDefaults and hands them to the second constructor. That constructor
 * overrides SSL mode, disconnected mode and connect timeout on both before creating the
 * connections, so settings a caller passes can't change those three. Each query has the module as
 * parent and gets its SQL lines and its declared columns from the matching static field list. The
 * destructor deletes the queries itself, before the QObject base destroys the remaining children,
 * the connections among them.
 */
#include "u_dmCon.h"

#include "ConnectionDefaults.h"

#include "db/Memory.h"

#include <vector>

using db::FieldDef;

namespace {

// Deciphered only when a connection is configured; the volatile reads keep the compiler from
// folding the two arrays back into the plain text at build time.
QString storedPassword() {
    // One byte per position: byte i of the text is cipher[i] XOR key[i], so both arrays must hold
    // at least passwordLength bytes.
    std::vector<char> bytes(connection_defaults::passwordLength);
    const volatile unsigned char *cipher = connection_defaults::passwordCipher;
    const volatile unsigned char *key = connection_defaults::passwordKey;
    for (int i = 0; i < connection_defaults::passwordLength; ++i)
        bytes[i] = char(cipher[i] ^ key[i]);
    // fromUtf8 copies the bytes into the QString, so the buffer can be cleared right after without
    // touching the returned password.
    QString password = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    // The plain bytes go to db::wipeSecret before the vector frees them; from here on, only the
    // returned QString holds the text.
    db::wipeSecret(bytes.data(), bytes.size());
    return password;
}

// Creates a query owned by `parent`, named from the Latin-1 `name`, and gives it its SQL as
// separate lines and its declared fields before returning it.
db::Query *makeQuery(const char *name, db::Connection *connection, const QStringList &sql,
                     const db::FieldDefs &fields, QObject *parent) {
    auto *q = new db::Query(QString::fromLatin1(name), connection, parent);
    q->setSql(sql);
    q->declareFields(fields);
    return q;
}

} // namespace

// Directory settings: host, port, database and root certificate come from connection_defaults,
// along with the shared user, the deciphered password and the channel binding; the certificate
// chain and the host name are both verified.
db::ConnectionSettings TdmCon::directoryDefaults() {
    db::ConnectionSettings s;
    s.server = QString::fromUtf8(connection_defaults::directoryHost);
    s.port = connection_defaults::directoryPort;
    s.database = QString::fromUtf8(connection_defaults::directoryDatabase);
    s.user = QString::fromUtf8(connection_defaults::user);
    // Each call deciphers the password anew, so directoryDefaults and companyDefaults each hold
    // their own copy in plain text.
    s.password = storedPassword();
    s.sslRootCert = QString::fromUtf8(connection_defaults::directorySslRootCert);
    // Kept in verifiedSslMode, apart from sslMode, which the constructor sets to smRequire for
    // both connections whatever is passed in.
    s.verifiedSslMode = db::SslMode::smVerifyFull;
    s.channelBinding = QString::fromUtf8(connection_defaults::channelBinding);
    return s;
}

// Company settings: the same user, password and channel binding as the directory, with the
// company's own host, port, database and root certificate.
db::ConnectionSettings TdmCon::companyDefaults() {
    db::ConnectionSettings s;
    s.server = QString::fromUtf8(connection_defaults::companyHost);
    s.port = connection_defaults::companyPort;
    s.database = QString::fromUtf8(connection_defaults::companyDatabase);
    s.user = QString::fromUtf8(connection_defaults::user);
    s.password = storedPassword();
    // Company servers are reached at the address the directory gives, which their certificates
    // need not name: the chain is checked, the name is not.
    s.sslRootCert = QString::fromUtf8(connection_defaults::companySslRootCert);
    s.verifiedSslMode = db::SslMode::smVerifyCA;
    s.channelBinding = QString::fromUtf8(connection_defaults::channelBinding);
    return s;
}

// The defaults are evaluated as arguments, so both passwords are deciphered before the target
// constructor runs.
TdmCon::TdmCon(QObject *parent) : TdmCon(directoryDefaults(), companyDefaults(), parent) {}

// The settings arrive by value, so the overrides below change only these copies and never the
// caller's.
TdmCon::TdmCon(db::ConnectionSettings directory, db::ConnectionSettings company, QObject *parent)
    : QObject(parent) {
    setObjectName(QStringLiteral("dmCon"));
    // Set whatever the caller passed: both connections start at smRequire, only the company
    // connection runs with disconnectedMode, and both get a 15-second connect timeout.
    directory.sslMode = db::SslMode::smRequire;
    directory.disconnectedMode = false;
    directory.connectTimeoutSeconds = 15;
    company.sslMode = db::SslMode::smRequire;
    company.disconnectedMode = true;
    company.connectTimeoutSeconds = 15;
    // Both connections are children of the module; the directory settings go to conQelMob and the
    // company settings to conQel.
    conQelMob = new db::Connection(QStringLiteral("conQelMob"), directory, this);
    conQel = new db::Connection(QStringLiteral("conQel"), company, this);

    // Finds an emitent by name and by the stored operator_parola value; :pEmitent and :pP must be
    // bound before it runs, and the trailing ";" is a SQL line of its own.
    dsEmitent = makeQuery("dsEmitent", conQel,
                          {QStringLiteral("select *"), QStringLiteral("from emitent"),
                           QStringLiteral("where emitent = :pEmitent"), QStringLiteral("  and operator_parola = :pP"),
                           QStringLiteral(";")},
                          emitentFields(), this);
    // Compares the application name in lower case on both sides and keeps only rows whose boolean
    // activ is true; for example, a pAplicatieMob of "MyApp" matches a stored "myapp".
    dsAplicatieMob = makeQuery("dsAplicatieMob", conQel,
                               {QStringLiteral("select *"), QStringLiteral("from aplicatie_mob"),
                                QStringLiteral("where lower(aplicatie_mob) = lower(:pAplicatieMob)"),
                                QStringLiteral("  and activ"), QStringLiteral(";")},
                               aplicatieMobFields(), this);
    // Pairs an emitent with an application: the emitent is compared exactly and the application
    // name without regard to case, as in dsAplicatieMob, so both parameters must be bound.
    dsAplicatieMobEmitent = makeQuery("dsAplicatieMobEmitent", conQel,
                                      {QStringLiteral("select *"), QStringLiteral("from aplicatie_mob_emitent"),
                                       QStringLiteral("where emitent = :pEmitent"),
                                       QStringLiteral("  and lower(aplicatie_mob) = lower(:pAplicatieMob)"),
                                       QStringLiteral(";")},
                                      aplicatieMobEmitentFields(), this);
    // Reads the whole eu table; it has no parameters to bind.
    dsEu = makeQuery("dsEu", conQel, {QStringLiteral("select *"), QStringLiteral("from eu"), QStringLiteral(";")},
                     euFields(), this);

    // Filled once, at construction, from grid::devExpressStyleSheet.
    GridTableViewStyleSheetDevExpress = grid::devExpressStyleSheet();
}

// Deleting them here, in reverse order of creation, happens before ~QObject deletes the children
// that remain, conQelMob and conQel among them.
TdmCon::~TdmCon() {
    // Queries go before the connections they run on.
    delete dsEu;
    delete dsAplicatieMobEmitent;
    delete dsAplicatieMob;
    delete dsEmitent;
}

// Columns of aplicatie_mob as dsAplicatieMob declares them: the name, of length 100, the boolean
// activ that the query filters on, and a memo.
db::FieldDefs TdmCon::aplicatieMobFields() {
    return {
        FieldDef::text(QStringLiteral("aplicatie_mob"), 100, true),
        FieldDef::boolean(QStringLiteral("activ"), true),
        FieldDef::memo(QStringLiteral("obs")),
    };
}

// Columns of aplicatie_mob_emitent: the two names the query matches on, each of length 100, and
// the memo rol.
db::FieldDefs TdmCon::aplicatieMobEmitentFields() {
    return {
        FieldDef::text(QStringLiteral("aplicatie_mob"), 100, true),
        FieldDef::text(QStringLiteral("emitent"), 100, true),
        FieldDef::memo(QStringLiteral("rol")),
    };
}

// Columns of emitent, in the order they are declared on dsEmitent; operator_parola, the column the
// login query compares with :pP, is text of length 256.
db::FieldDefs TdmCon::emitentFields() {
    return {
        FieldDef::text(QStringLiteral("emitent"), 100, true),
        FieldDef::text(QStringLiteral("emitent_corect"), 100),
        FieldDef::boolean(QStringLiteral("este_emitent"), true),
        FieldDef::boolean(QStringLiteral("este_operator"), true),
        FieldDef::boolean(QStringLiteral("este_comisionar"), true),
        FieldDef::boolean(QStringLiteral("este_sofer"), true),
        FieldDef::text(QStringLiteral("operator_parola"), 256),
        FieldDef::text(QStringLiteral("cod_casier_pos"), 10),
        FieldDef::text(QStringLiteral("banca_eu_default"), 100),
        FieldDef::text(QStringLiteral("cont_banca_eu_default"), 28),
        FieldDef::text(QStringLiteral("casa"), 50),
        FieldDef::text(QStringLiteral("moneda"), 3),
        FieldDef::text(QStringLiteral("magazie_sursa_default"), 5),
        FieldDef::text(QStringLiteral("magazie_dest_default"), 5),
        FieldDef::text(QStringLiteral("functie"), 30),
        FieldDef::text(QStringLiteral("eu_punct_lucru"), 50, true),
        FieldDef::text(QStringLiteral("com_int"), 25),
        FieldDef::text(QStringLiteral("loc"), 25),
        FieldDef::text(QStringLiteral("nr_obiect"), 20),
        FieldDef::text(QStringLiteral("ci_nume"), 30),
        FieldDef::text(QStringLiteral("ci_serie"), 3),
        FieldDef::text(QStringLiteral("ci_nr"), 25),
        FieldDef::date(QStringLiteral("ci_data_elib")),
        FieldDef::text(QStringLiteral("ci_elib"), 25),
        FieldDef::text(QStringLiteral("cnp"), 25),
        FieldDef::text(QStringLiteral("transport_mijloc"), 25),
        FieldDef::text(QStringLiteral("transport_nr"), 25),
        FieldDef::boolean(QStringLiteral("da_nu_schimbare_pl"), true),
        FieldDef::boolean(QStringLiteral("da_nu_adaugare_partener"), true),
        FieldDef::boolean(QStringLiteral("da_nu_adaugare_articol"), true),
        FieldDef::boolean(QStringLiteral("da_nu_acces_la_politica_pret"), true),
        FieldDef::boolean(QStringLiteral("da_nu_modif_data_listare"), true),
        FieldDef::boolean(QStringLiteral("da_nu_acces_limita_creditare"), true),
        FieldDef::boolean(QStringLiteral("prez_of_stoc_fact_cl"), true),
        FieldDef::boolean(QStringLiteral("prez_of_stoc_av_exp"), true),
        FieldDef::boolean(QStringLiteral("prez_of_stoc_bte"), true),
        FieldDef::boolean(QStringLiteral("prez_of_stoc_bc"), true),
        FieldDef::boolean(QStringLiteral("pret_fact_cl_cu_tva"), true),
        FieldDef::boolean(QStringLiteral("da_nu_fact_pe_calc"), true),
        FieldDef::boolean(QStringLiteral("da_nu_modif_nr_fact_pe_calc"), true),
        FieldDef::boolean(QStringLiteral("da_nu_fact_autocopy"), true),
        FieldDef::boolean(QStringLiteral("da_nu_aviz_autocopy"), true),
        FieldDef::boolean(QStringLiteral("da_nu_modif_data_livrare"), true),
        FieldDef::integer(QStringLiteral("nr_zile_prezentare_doc")),
        FieldDef::date(QStringLiteral("data_ins"), true),
        FieldDef::boolean(QStringLiteral("da_nu_fact_ci_rosu")),
        FieldDef::text(QStringLiteral("em_email_adr"), 50),
        FieldDef::text(QStringLiteral("tel_fix"), 30),
        FieldDef::text(QStringLiteral("tel_mobil"), 30),
        FieldDef::real(QStringLiteral("proc_comisionar")),
        FieldDef::text(QStringLiteral("em_outgoing_email_server"), 50),
        FieldDef::integer(QStringLiteral("em_outgoing_email_port")),
        FieldDef::boolean(QStringLiteral("em_outgoing_email_secure"), true),
        FieldDef::text(QStringLiteral("em_outgoing_email_user"), 50),
        FieldDef::text(QStringLiteral("em_outgoing_email_psw"), 50),
        FieldDef::boolean(QStringLiteral("em_outlook"), true),
        FieldDef::text(QStringLiteral("lang"), 15),
        FieldDef::text(QStringLiteral("rol_web"), 25),
        FieldDef::text(QStringLiteral("rol_win"), 25),
        FieldDef::text(QStringLiteral("web_theme"), 25),
        FieldDef::boolean(QStringLiteral("discontinued"), true),
        FieldDef::dateTime(QStringLiteral("data_export")),
        FieldDef::dateTime(QStringLiteral("data_import")),
        FieldDef::boolean(QStringLiteral("vede_pret_stoc")),
        FieldDef::boolean(QStringLiteral("da_nu_generare_op"), true),
    };
}

// Columns of eu for dsEu; several flag names here (prez_of_stoc_fact_cl, pret_fact_cl_cu_tva,
// da_nu_fact_autocopy and others) also appear in emitentFields, and each list is declared on its
// own query.
db::FieldDefs TdmCon::euFields() {
    return {
        FieldDef::text(QStringLiteral("cod_cci"), 20, true),
        FieldDef::text(QStringLiteral("atribut_fiscal"), 3),
        FieldDef::text(QStringLiteral("tip_societate"), 20),
        FieldDef::text(QStringLiteral("reg_comert_jud"), 5),
        FieldDef::text(QStringLiteral("reg_comert_nr"), 7),
        FieldDef::date(QStringLiteral("reg_comert_data")),
        FieldDef::text(QStringLiteral("reg_comert_jud_suc"), 5),
        FieldDef::text(QStringLiteral("reg_comert_nr_suc"), 7),
        FieldDef::date(QStringLiteral("reg_comert_data_suc")),
        FieldDef::text(QStringLiteral("cnp_a"), 13),
        FieldDef::text(QStringLiteral("eu"), 100),
        FieldDef::text(QStringLiteral("eu_sediu"), 30),
        FieldDef::date(QStringLiteral("data_incep_activitate"), true),
        FieldDef::text(QStringLiteral("trezoreria"), 100),
        FieldDef::text(QStringLiteral("trezoreria_cont"), 28),
        FieldDef::date(QStringLiteral("data_gen_fact")),
        FieldDef::text(QStringLiteral("tara"), 3, true),
        FieldDef::text(QStringLiteral("localit"), 30, true),
        FieldDef::text(QStringLiteral("adresa"), 100, true),
        FieldDef::text(QStringLiteral("telefon"), 50),
        FieldDef::text(QStringLiteral("fax"), 50),
        FieldDef::text(QStringLiteral("email_adr"), 50),
        FieldDef::text(QStringLiteral("web_adr"), 50),
        FieldDef::text(QStringLiteral("nr_insp_munca"), 15),
        FieldDef::real(QStringLiteral("nr_pers_hand_suta_ang")),
        FieldDef::boolean(QStringLiteral("da_nu_modif_ore_prez")),
        FieldDef::boolean(QStringLiteral("da_nu_dimin_avans_cu_ret")),
        FieldDef::text(QStringLiteral("formula_calcul_co"), 30),
        FieldDef::real(QStringLiteral("proc_avans_co")),
        FieldDef::text(QStringLiteral("formula_calcul_avans_q"), 30),
        FieldDef::integer(QStringLiteral("formula_calcul_penalitati")),
        FieldDef::real(QStringLiteral("proc_avans")),
        FieldDef::integer(QStringLiteral("rotunjire_avans")),
        FieldDef::integer(QStringLiteral("rotunjire_lichidare")),
        FieldDef::real(QStringLiteral("proc_diminuare_bugetari")),
        FieldDef::text(QStringLiteral("nr_autorizatie_alcool"), 30),
        FieldDef::text(QStringLiteral("metoda_stoc"), 4, true),
        FieldDef::boolean(QStringLiteral("da_nu_scadere_stoc_in_viitor"), true),
        FieldDef::boolean(QStringLiteral("da_nu_impozit_profit"), true),
        FieldDef::boolean(QStringLiteral("da_nu_nevoi_firma"), true),
        FieldDef::boolean(QStringLiteral("da_nu_platitor_tva_in_vama")),
        FieldDef::real(QStringLiteral("proc_impozit_profit")),
        FieldDef::real(QStringLiteral("proc_deductibilitate")),
        FieldDef::boolean(QStringLiteral("prez_of_stoc_fact_cl"), true),
        FieldDef::boolean(QStringLiteral("da_nu_postcalcul"), true),
        FieldDef::boolean(QStringLiteral("prez_of_stoc_av_exp"), true),
        FieldDef::boolean(QStringLiteral("prez_of_stoc_bte"), true),
        FieldDef::boolean(QStringLiteral("prez_of_stoc_bc"), true),
        FieldDef::boolean(QStringLiteral("pret_fact_cl_cu_tva"), true),
        FieldDef::boolean(QStringLiteral("pret_nir_cu_tva"), true),
        FieldDef::boolean(QStringLiteral("pret_cmd_client_cu_tva"), true),
        FieldDef::boolean(QStringLiteral("da_nu_tva_neexigibil"), true),
        FieldDef::boolean(QStringLiteral("da_nu_list_fact_pr_ctl"), true),
        FieldDef::boolean(QStringLiteral("da_nu_list_fact_neop_stoc"), true),
        FieldDef::boolean(QStringLiteral("da_nu_bon_pe_calc"), true),
        FieldDef::boolean(QStringLiteral("da_nu_cmd_pe_extrasb"), true),
        FieldDef::boolean(QStringLiteral("da_nu_fact_pe_calc"), true),
        FieldDef::boolean(QStringLiteral("da_nu_fact_autocopy"), true),
        FieldDef::boolean(QStringLiteral("da_nu_aviz_autocopy"), true),
        FieldDef::boolean(QStringLiteral("da_nu_nir_in_mag_dest"), true),
        FieldDef::text(QStringLiteral("tip_contabilitate"), 20, true),
        FieldDef::boolean(QStringLiteral("da_nu_politica_pret_punct_lucru"), true),
        FieldDef::boolean(QStringLiteral("da_nu_nota_c_fara_restrictie"), true),
        FieldDef::boolean(QStringLiteral("da_nu_mon_cont_tip_doc"), true),
        FieldDef::date(QStringLiteral("data_denominare"), true),
        FieldDef::boolean(QStringLiteral("da_nu_balanta_pe_obiective"), true),
        FieldDef::boolean(QStringLiteral("da_nu_rezervare_stoc"), true),
        FieldDef::boolean(QStringLiteral("da_nu_contare_avz_c"), true),
        FieldDef::boolean(QStringLiteral("da_nu_contare_nirad"), true),
        FieldDef::real(QStringLiteral("norma"), true),
        FieldDef::date(QStringLiteral("data_avans")),
        FieldDef::date(QStringLiteral("data_lichidare")),
        FieldDef::text(QStringLiteral("strada"), 50),
        FieldDef::text(QStringLiteral("nr_strada"), 10),
        FieldDef::text(QStringLiteral("bloc"), 10),
        FieldDef::text(QStringLiteral("scara"), 5),
        FieldDef::text(QStringLiteral("etaj"), 5),
        FieldDef::text(QStringLiteral("apt"), 5),
        FieldDef::text(QStringLiteral("sector"), 1),
        FieldDef::text(QStringLiteral("cod_postal_adresa"), 6),
        FieldDef::text(QStringLiteral("sup_eu_denumire"), 100),
        FieldDef::text(QStringLiteral("sup_eu_cui"), 13),
        FieldDef::text(QStringLiteral("eu_cui"), 13),
        FieldDef::text(QStringLiteral("eu_cif"), 13),
        FieldDef::text(QStringLiteral("eu_reprezentant_legal"), 100),
        FieldDef::real(QStringLiteral("val_limita_casa_lei")),
        FieldDef::real(QStringLiteral("proc_penaliz_intirziere")),
        FieldDef::real(QStringLiteral("cod_forma_proprietate")),
        FieldDef::real(QStringLiteral("cod_forma_organizare")),
        FieldDef::real(QStringLiteral("cod_tip_societate")),
        FieldDef::text(QStringLiteral("cod_caen"), 6),
        FieldDef::real(QStringLiteral("cod_siruta")),
        FieldDef::text(QStringLiteral("tip_administrare_soc"), 50),
        FieldDef::text(QStringLiteral("capital_social"), 100),
        FieldDef::boolean(QStringLiteral("da_nu_autoinchidere_cmd_client"), true),
        FieldDef::boolean(QStringLiteral("da_nu_autoinchidere_cmd_furn"), true),
        FieldDef::boolean(QStringLiteral("da_nu_institutie_publica"), true),
        FieldDef::text(QStringLiteral("casa_asig_sanatate"), 2),
        FieldDef::text(QStringLiteral("nr_licenta_turism"), 20),
        FieldDef::boolean(QStringLiteral("da_nu_balanta_pe_subunitati"), true),
        FieldDef::boolean(QStringLiteral("da_nu_b_casa_stoc"), true),
        FieldDef::boolean(QStringLiteral("da_nu_b_casa_articol"), true),
        FieldDef::boolean(QStringLiteral("da_nu_salarii_in_postcalcul"), true),
        FieldDef::boolean(QStringLiteral("da_nu_turism_in_comision"), true),
        FieldDef::boolean(QStringLiteral("da_nu_confirmare_comanda"), true),
        FieldDef::boolean(QStringLiteral("da_nu_micro_intreprindere"), true),
        FieldDef::boolean(QStringLiteral("da_nu_tva_nededus_cont_separat"), true),
        FieldDef::memo(QStringLiteral("jas_ip")),
        FieldDef::memo(QStringLiteral("jas_ip_ext")),
        FieldDef::text(QStringLiteral("mod_plata_tva"), 20),
        FieldDef::text(QStringLiteral("gln"), 13),
        FieldDef::text(QStringLiteral("reges_cod_tip_angajator"), 20),
        FieldDef::text(QStringLiteral("reges_cod_forma_organizare"), 70),
        FieldDef::text(QStringLiteral("reges_cod_forma_juridica"), 48),
        FieldDef::text(QStringLiteral("reges_cod_tip_societate"), 30),
        FieldDef::text(QStringLiteral("reges_cod_forma_proprietate"), 8),
        FieldDef::text(QStringLiteral("reges_cod_act_id_pf"), 25),
    };
}
