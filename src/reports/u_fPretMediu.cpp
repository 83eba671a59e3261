#include "u_fPretMediu.h"

using db::FieldDef;

reports::PeriodReportDesign TfPretMediu::design() {
    reports::PeriodReportDesign d;
    d.formName = QStringLiteral("fPretMediu");
    d.clientSize = QSize(914, 519);
    d.fontColor = QColor(); // the window-text colour
    d.title = QStringLiteral("Pret mediu ponderat in perioada, pentru articolele discountabile");
    d.titleBox = QRect(8, 8, 399, 17);
    d.searchPos = QPoint(184, 30);
    d.gridRect = QRect(8, 63, 886, 442);
    d.tabOrder = reports::PeriodReportDesign::TabOrder::SearchFirst;
    d.enterMovesToNextCell = true;

    d.queryName = QStringLiteral("dsPretMediu");
    // The period columns are the parameters themselves: the server infers their type from the
    // comparison with data_doc.
    d.sql = QStringList{
        QStringLiteral("select *,"),
        QStringLiteral("       val_poz_per     / nullif(cant_per, 0) as pret_mediu_per,"),
        QStringLiteral("       val_poz_net_per / nullif(cant_per, 0) as pret_net_mediu_per,"),
        QStringLiteral("       :pDataIncep as data_incep,"),
        QStringLiteral("       :pDataSf    as data_sf"),
        QStringLiteral("from"),
        QStringLiteral("("),
        QStringLiteral("select articol,"),
        QStringLiteral("       sum(cant)                       as cant_per,"),
        QStringLiteral("       sum(val_poz)                    as val_poz_per,"),
        QStringLiteral("       sum(coalesce(val_net, val_poz)) as val_poz_net_per"),
        QStringLiteral("from view_tarno_rep_disc_doc_poz"),
        QStringLiteral("where data_doc between :pDataIncep and :pDataSf"),
        QStringLiteral("  and este_articol_discountabil"),
        QStringLiteral("group by articol"),
        QStringLiteral("order by articol"),
        QStringLiteral(") as a"),
        QStringLiteral(";"),
        QString(),
    };

    struct Col {
        FieldDef field;
        int width;
    };
    const Col cols[] = {
        {FieldDef::text(QStringLiteral("articol"), 200), 300},
        {FieldDef::real(QStringLiteral("cant_per")), 74},
        {FieldDef::real(QStringLiteral("val_poz_per")), 77},
        {FieldDef::real(QStringLiteral("val_poz_net_per")), 99},
        {FieldDef::real(QStringLiteral("pret_mediu_per")), 97},
        {FieldDef::real(QStringLiteral("pret_net_mediu_per")), 87},
        {FieldDef::date(QStringLiteral("data_incep")), 0},
        {FieldDef::date(QStringLiteral("data_sf")), 0},
    };
    for (const Col &c : cols) {
        FieldDef f = c.field;
        f.readOnly = true;
        d.fields.append(f);
        grid::GridColumn g;
        g.fieldName = f.name;
        g.width = c.width;
        d.columns.append(g);
    }
    d.exportName = QStringLiteral("PretMediu.xlsx");
    return d;
}

TfPretMediu::TfPretMediu(TdmCon *dm, QWidget *parent)
    : reports::PeriodReportWindow(dm, design(), parent), dsPretMediu(reportQuery()) {}
