#include "u_fArticoleDiscountabile.h"

#include "db/Activity.h"
#include "db/AppError.h"
#include "db/Query.h"
#include "grid/DataGrid.h"
#include "ui/Anchors.h"
#include "ui/FormSetup.h"
#include "ui/OperationUi.h"
#include "ui/u_dmCon.h"

#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

// The arrow lives in a static library's resources, which must be registered by hand.
static void initArticlesResources() { Q_INIT_RESOURCE(articles); }

using db::FieldDef;

namespace {

const QColor kMaroon(0x80, 0x00, 0x00);

QLabel *makeCaption(QWidget *parent, const QString &name, const QString &text, QRect box) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(ui::formFont(QStringLiteral("Segoe UI"), 10, true));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, kMaroon);
    label->setPalette(p);
    ui::place(label, box.x(), box.y(), box.width(), box.height());
    ui::autoSizeLabel(label);
    return label;
}

grid::GridColumn column(const QString &name, int width) {
    grid::GridColumn c;
    c.fieldName = name;
    c.width = width;
    c.readOnly = true;
    return c;
}

} // namespace

TfArticoleDiscountabile::TfArticoleDiscountabile(TdmCon *dm, QWidget *parent) : QWidget(parent, Qt::Window) {
    initArticlesResources();
    setObjectName(QStringLiteral("fArticoleDiscountabile"));
    ui::setUpForm(this, QStringLiteral("fArticoleDiscountabile"), QSize(1288, 610),
                     ui::formFont(QStringLiteral("Segoe UI"), 9));

    dsArticole = new db::Query(QStringLiteral("dsArticole"), dm->conQel, this);
    dsArticole->setSql({
        QStringLiteral("select articol,"),
        QStringLiteral("       da_nu_stocabil,"),
        QStringLiteral("       cod_ean,"),
        QStringLiteral("       cod_bare,"),
        QStringLiteral("       cod_art"),
        QStringLiteral("from articol"),
        QStringLiteral("where da_nu_stocabil"),
        QStringLiteral("  and not discontinued"),
        QStringLiteral("order by articol"),
        QStringLiteral("; "),
        QStringLiteral("  "),
    });
    dsArticole->declareFields({
        FieldDef::text(QStringLiteral("articol"), 200, true),
        FieldDef::boolean(QStringLiteral("da_nu_stocabil"), true),
        FieldDef::text(QStringLiteral("cod_ean"), 20),
        FieldDef::text(QStringLiteral("cod_bare"), 20),
        FieldDef::text(QStringLiteral("cod_art"), 20),
    });
    dsArticole->setReadOnly(true);

    dsArticoleDiscountabile = new db::Query(QStringLiteral("dsArticoleDiscountabile"), dm->conQel, this);
    dsArticoleDiscountabile->setSql({
        QStringLiteral("select articol_discountabil"),
        QStringLiteral("from articol_discountabil"),
        QStringLiteral("order by articol_discountabil"),
        QStringLiteral(";"),
    });
    dsArticoleDiscountabile->declareFields({FieldDef::text(QStringLiteral("articol_discountabil"), 200, true)});
    dsArticoleDiscountabile->setUpdatingTable(QStringLiteral("articol_discountabil"));

    ButtonCauta = new QPushButton(QStringLiteral("Cauta"), this);
    ButtonCauta->setObjectName(QStringLiteral("ButtonCauta"));
    ButtonCauta->setAutoDefault(false);
    ui::place(ButtonCauta, 8, 10, 75, 25);
    btnStop = ui::makeStopButton(ButtonCauta, QStringLiteral("btnStop"));

    Label1 = makeCaption(this, QStringLiteral("Label1"), QStringLiteral("Articole"), QRect(8, 38, 48, 17));

    // Both grids allow editing, inserting and deleting (a grid allows none of them unless told),
    // and deleting asks first. Nothing can change on the left because its query is read-only;
    // on the right the only column is read-only in its editor, so rows can only be deleted.
    grid::GridDataOptions options;
    options.editing = true;
    options.inserting = true;
    options.deleting = true;
    options.deletingConfirmation = true;

    cxGrid1 = new grid::DataGrid(this);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    ui::place(cxGrid1, 8, 56, 696, 546);
    cxGrid1->setStyleSheetDef(&dm->GridTableViewStyleSheetDevExpress);
    cxGrid1->setDataOptions(options);
    cxGrid1->setEnterMovesToNextCell(true);
    cxGrid1->setDataset(dsArticole);
    cxGrid1->setColumns({
        column(QStringLiteral("articol"), 318),
        column(QStringLiteral("da_nu_stocabil"), 90),
        column(QStringLiteral("cod_ean"), 90),
        column(QStringLiteral("cod_bare"), 90),
        column(QStringLiteral("cod_art"), 90),
    });

    ImageMuta = new QLabel(this);
    ImageMuta->setObjectName(QStringLiteral("ImageMuta"));
    // Both drawings in one icon: on a screen scaled above 1 the 64 px one is taken, so the arrow
    // stays sharp there.
    QIcon arrow;
    arrow.addFile(QStringLiteral(":/articles/images/arrow-right.png"));
    arrow.addFile(QStringLiteral(":/articles/images/arrow-right@2x.png"));
    ImageMuta->setPixmap(arrow.pixmap(QSize(32, 32), devicePixelRatioF()));
    ImageMuta->setAlignment(Qt::AlignCenter);
    ImageMuta->setToolTip(QStringLiteral("Muta in articole discountabile"));
    ui::place(ImageMuta, 710, 56, 40, 33);
    ui::onClick(ImageMuta, this, &TfArticoleDiscountabile::ImageMutaClick);

    Label2 = makeCaption(this, QStringLiteral("Label2"), QStringLiteral("Articole discountabile"), QRect(756, 33, 135, 17));

    cxGrid2 = new grid::DataGrid(this);
    cxGrid2->setObjectName(QStringLiteral("cxGrid2"));
    ui::place(cxGrid2, 756, 56, 516, 546);
    cxGrid2->setStyleSheetDef(&dm->GridTableViewStyleSheetDevExpress);
    cxGrid2->setDataOptions(options);
    cxGrid2->setEnterMovesToNextCell(true);
    cxGrid2->setDataset(dsArticoleDiscountabile);
    cxGrid2->setColumns({column(QStringLiteral("articol_discountabil"), 489)});
    // the users' own arrangements, if kept
    cxGrid1->setLayoutName(objectName() + QStringLiteral(".cxGrid1"));
    cxGrid2->setLayoutName(objectName() + QStringLiteral(".cxGrid2"));

    ui::setAnchors(cxGrid1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    ui::setAnchors(ImageMuta, Qt::TopEdge | Qt::RightEdge);
    ui::setAnchors(Label2, Qt::TopEdge | Qt::RightEdge);
    ui::setAnchors(cxGrid2, Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);

    ui::setTabOrder({cxGrid1, cxGrid2, ButtonCauta});

    ui::onClick(ButtonCauta, this, &TfArticoleDiscountabile::ButtonCautaClick);
}

TfArticoleDiscountabile::~TfArticoleDiscountabile() = default;

void TfArticoleDiscountabile::ButtonCautaClick() {
    db::Activity::Scope search; // one search for both lists: one Esc stops both
    {
        ui::SearchFeedback feedback(btnStop, cxGrid1);
        dsArticole->refreshOrOpen();
    }
    ui::SearchFeedback feedback(btnStop, cxGrid2);
    dsArticoleDiscountabile->refreshOrOpen();
}

void TfArticoleDiscountabile::ImageMutaClick() {
    if (dsArticole->rowCount() == 0)
        throw db::AppError(QStringLiteral("Apasati butonul \"Cauta\""));
    const QVariant articol = dsArticole->fieldValue(QStringLiteral("articol"));
    dsArticoleDiscountabile->append();
    dsArticoleDiscountabile->setFieldValue(QStringLiteral("articol_discountabil"), articol);
    dsArticoleDiscountabile->post();
}

