#include "u_fRepartizareDiscount.h"

using db::FieldDef;

reports::PeriodReportDesign TfRepartizareDiscount::design() {
    reports::PeriodReportDesign d;
    d.formName = QStringLiteral("fRepartizareDiscount");
    d.clientSize = QSize(970, 538);
    d.fontColor = QColor(0x80, 0x00, 0x00);
    d.title = QStringLiteral("Repartizare discount pe facturi");
    d.titleBox = QRect(8, 7, 189, 17);
    d.searchPos = QPoint(183, 30);
    d.gridRect = QRect(8, 61, 938, 466);
    d.tabOrder = reports::PeriodReportDesign::TabOrder::GridFirst;
    d.enterMovesToNextCell = false;

    d.queryName = QStringLiteral("dsRepartizDiscount");
    d.sql = QStringList{
        QStringLiteral("select *,"),
        QStringLiteral("       cast(:pDataIncep as date) as data_incep,"),
        QStringLiteral("       cast(:pDataSf    as date) as data_sf"),
        QStringLiteral("from view_tarno_rep_disc_doc_poz"),
        QStringLiteral("where data_doc between :pDataIncep and :pDataSf"),
        QStringLiteral("order by data_doc,"),
        QStringLiteral("         tip_doc,"),
        QStringLiteral("         nr_doc,"),
        QStringLiteral("         scv"),
        QStringLiteral(";"),
        QString(),
    };

    struct Col {
        FieldDef field;
        const char *caption;
        int width;
    };
    const Col cols[] = {
        {FieldDef::date(QStringLiteral("data_doc")), "dataDoc", 0},
        {FieldDef::text(QStringLiteral("tip_doc"), 7), "tipDoc", 0},
        {FieldDef::text(QStringLiteral("nr_doc"), 15), "nrDoc", 0},
        {FieldDef::real(QStringLiteral("val_discount_667")), "valDiscount_667", 104},
        {FieldDef::memo(QStringLiteral("poz_val_discount_667")), "pozValDiscount_667", 124},
        {FieldDef::real(QStringLiteral("val_articol_discountabil")), "valArticolDiscountabil", 134},
        {FieldDef::memo(QStringLiteral("poz_val_articol_discountabil")), "pozValArticolDiscountabil", 153},
        {FieldDef::real(QStringLiteral("proc_discount")), "", 91},
        {FieldDef::integer(QStringLiteral("scv")), "", 37},
        {FieldDef::text(QStringLiteral("articol"), 200), "", 200},
        {FieldDef::real(QStringLiteral("cant")), "", 0},
        {FieldDef::real(QStringLiteral("pret")), "", 0},
        {FieldDef::text(QStringLiteral("conts_venit"), 7), "", 78},
        {FieldDef::real(QStringLiteral("val_poz")), "", 0},
        {FieldDef::boolean(QStringLiteral("este_articol_discountabil")), "", 148},
        {FieldDef::real(QStringLiteral("val_discount")), "", 83},
        {FieldDef::real(QStringLiteral("val_discount_667_rec")), "", 138},
        {FieldDef::real(QStringLiteral("val_net")), "", 54},
        {FieldDef::real(QStringLiteral("pret_net")), "", 0},
        {FieldDef::date(QStringLiteral("data_incep")), "", 0},
        {FieldDef::date(QStringLiteral("data_sf")), "", 0},
    };
    for (const Col &c : cols) {
        FieldDef f = c.field;
        f.readOnly = true;
        d.fields.append(f);
        grid::GridColumn g;
        g.fieldName = f.name;
        g.caption = QString::fromLatin1(c.caption);
        g.width = c.width;
        d.columns.append(g);
    }
    d.exportName = QStringLiteral("RepartizareDiscount.xlsx");
    return d;
}

TfRepartizareDiscount::TfRepartizareDiscount(TdmCon *dm, QWidget *parent)
    : reports::PeriodReportWindow(dm, design(), parent), dsRepartizDiscount(reportQuery()) {}
