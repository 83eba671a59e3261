// Saves every window of the program as a user sees it, the grids filled with sample rows: the main
// window before and after login, the login dialog, the two reports and the articles window.
// Usage: window_screenshots <folder>
// The files are named after the window and the device pixel ratio (fPretMediu@2x.png), so runs
// with QT_SCALE_FACTOR=1, 1.5 and 2 sit side by side. No database is needed.
#include "app/QelTarnoObjects.h"
#include "ui/ErrorDisplay.h"
#include "ui/QelApplication.h"
#include "ui/u_dmCon.h"
#include "app/u_fMenuQelTarno.h"

#include "articles/u_fArticoleDiscountabile.h"
#include "db/Query.h"
#include "db/RowSet.h"
#include "grid/DataGrid.h"
#include "login/u_frmLogin.h"
#include "reports/u_fPretMediu.h"
#include "reports/u_fRepartizareDiscount.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QLabel>
#include <QLineEdit>

namespace {

const char *const articles[] = {"Apa minerala Borsec 2L", "Cafea boabe Jacobs 1kg", "Ciocolata neagra 70% 100g",
                                "Biscuiti cu unt 200g", "Ulei floarea soarelui 1L", "Faina alba 000 1kg",
                                "Zahar tos 1kg", "Orez bob lung 500g", "Paste fainoase penne 500g", "Suc portocale 1L"};

// Rows of the grid's declared columns, with values that look like the real ones.
db::RowSet sampleRows(const db::FieldDefs &fields, int count) {
    db::RowSet rows(fields);
    for (int r = 0; r < count; ++r) {
        for (int c = 0; c < fields.size(); ++c) {
            const db::FieldDef &f = fields[c];
            const QString name = f.name;
            QVariant v;
            switch (f.type) {
            case db::FieldType::WideString:
            case db::FieldType::WideMemo:
            case db::FieldType::Unknown:
                if (name.contains(QLatin1String("articol")))
                    v = QString::fromLatin1(articles[(r * 7 + c) % 10]);
                else if (name.contains(QLatin1String("tip")))
                    v = QStringLiteral("FF");
                else if (name.contains(QLatin1String("ean")) || name.contains(QLatin1String("cod")))
                    v = QString::number(5941234500000LL + r * 131);
                else if (name.contains(QLatin1String("cont")))
                    v = QStringLiteral("707");
                else
                    v = QString::number(100200 + r / 3);
                break;
            case db::FieldType::Integer:
            case db::FieldType::LargeInt: v = r % 7 + 1; break;
            case db::FieldType::Float: v = double((r * 7919 + c * 104729) % 100000) / 100.0; break;
            case db::FieldType::Boolean: v = (r + c) % 3 != 0; break;
            case db::FieldType::Date:
            case db::FieldType::DateTime: v = QDate(2025, 3, 1).addDays(r % 28); break;
            }
            rows.appendValue(c, v);
        }
        rows.finishRow();
    }
    return rows;
}

void fillGrids(QWidget *window, int count) {
    for (grid::DataGrid *g : window->findChildren<grid::DataGrid *>()) {
        auto *ds = qobject_cast<db::Query *>(g->dataset());
        if (!ds)
            continue;
        const db::FieldDefs fields = ds->declaredFields();
        if (fields.isEmpty())
            continue;
        ds->openWith(sampleRows(fields, count));
    }
}

} // namespace

int main(int argc, char **argv) {
    ui::QelApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(dir);

    QelTarnoObjects o([] { return new TdmCon(); });
    auto save = [&](QWidget *w, const QString &name) {
        w->show();
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        const qreal ratio = w->devicePixelRatioF();
        const QString suffix = ratio == 1 ? QString() : QStringLiteral("@%1x").arg(ratio);
        w->grab().save(dir + QLatin1Char('/') + name + suffix + QStringLiteral(".png"));
        w->hide();
    };

    save(o.fMenuQelTarno, QStringLiteral("fMenuQelTarno"));

    o.frmLogin->findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(QStringLiteral("Demo Distributie SRL"));
    o.frmLogin->findChild<QLineEdit *>(QStringLiteral("Edit2"))->setText(QStringLiteral("demo"));
    o.frmLogin->findChild<QLineEdit *>(QStringLiteral("Edit3"))->setText(QStringLiteral("demo2025"));
    save(o.frmLogin, QStringLiteral("frmLogin"));

    // The menu as a successful login leaves it.
    TfMenuQelTarno *m = o.fMenuQelTarno;
    m->PanelLogin->hide();
    m->PanelMenu->show();
    m->resize(m->width() + 1, m->height());
    m->resize(m->width() - 1, m->height());
    m->LabelDataBase->setText(QStringLiteral("qel_demo"));
    m->LabelDataBase->adjustSize();
    m->LabelUser->setText(QStringLiteral("User demo"));
    m->LabelUser->adjustSize();
    save(m, QStringLiteral("fMenuQelTarno-menu"));

    fillGrids(o.fRepartizareDiscount, 40);
    save(o.fRepartizareDiscount, QStringLiteral("fRepartizareDiscount"));
    fillGrids(o.fPretMediu, 40);
    save(o.fPretMediu, QStringLiteral("fPretMediu"));
    fillGrids(o.fArticoleDiscountabile, 40);
    save(o.fArticoleDiscountabile, QStringLiteral("fArticoleDiscountabile"));
    return 0;
}
