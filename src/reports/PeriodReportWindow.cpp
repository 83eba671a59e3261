#include "PeriodReportWindow.h"

#include "DateBox.h"

#include "db/AppError.h"
#include "db/Query.h"
#include "ui/Anchors.h"
#include "ui/FormSetup.h"
#include "ui/OperationUi.h"
#include "ui/u_dmCon.h"
#include "workbook/GridExport.h"

#include <QLabel>
#include <QPushButton>

namespace reports {

namespace {
std::function<QDate()> &todayFunction() {
    static std::function<QDate()> f;
    return f;
}

const QColor kMaroon(0x80, 0x00, 0x00);

// Labels take the layout's box; one whose text would not fit it grows instead of cutting it.
QLabel *makeLabel(QWidget *parent, const QString &name, const QString &text, QRect box) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    ui::place(label, box.x(), box.y(), box.width(), box.height());
    ui::autoSizeLabel(label);
    return label;
}

void setTextColor(QWidget *w, QPalette::ColorRole role, const QColor &color) {
    QPalette p = w->palette();
    p.setColor(role, color);
    w->setPalette(p);
}
} // namespace

Period previousMonth(const QDate &today) {
    const QDate firstOfMonth(today.year(), today.month(), 1);
    const QDate lastOfPrevious = firstOfMonth.addDays(-1);
    const QDate first(lastOfPrevious.year(), lastOfPrevious.month(), 1);
    return {first, QDate(first.year(), first.month(), first.daysInMonth())};
}

void setTodayFunction(std::function<QDate()> today) { todayFunction() = std::move(today); }

QDate today() {
    const auto &f = todayFunction();
    return f ? f() : QDate::currentDate();
}

PeriodReportWindow::PeriodReportWindow(TdmCon *dm, PeriodReportDesign design, QWidget *parent)
    : QWidget(parent, Qt::Window), m_design(std::move(design)) {
    const PeriodReportDesign &d = m_design;
    setObjectName(d.formName);
    ui::setUpForm(this, d.formName, d.clientSize, ui::formFont(QStringLiteral("Segoe UI"), 9));
    if (d.fontColor.isValid())
        setTextColor(this, QPalette::WindowText, d.fontColor);

    m_query = new db::Query(d.queryName, dm->conQel, this);
    m_query->setSql(d.sql);
    m_query->declareFields(d.fields);
    m_query->setReadOnly(true);

    Label2 = new QLabel(d.title, this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFont(ui::formFont(QStringLiteral("Segoe UI"), 10, true));
    setTextColor(Label2, QPalette::WindowText, kMaroon);
    ui::place(Label2, d.titleBox.x(), d.titleBox.y(), d.titleBox.width(), d.titleBox.height());
    ui::autoSizeLabel(Label2);

    cxDateEditIncep = new DateBox(this);
    cxDateEditIncep->setObjectName(QStringLiteral("cxDateEditIncep"));
    cxDateEditIncep->setHint(QStringLiteral("data incep"));
    ui::place(cxDateEditIncep, 8, 32, 81, 23);

    cxDateEditSf = new DateBox(this);
    cxDateEditSf->setObjectName(QStringLiteral("cxDateEditSf"));
    cxDateEditSf->setHint(QStringLiteral("data sf"));
    ui::place(cxDateEditSf, 96, 32, 81, 23);

    btnCauta = new QPushButton(QStringLiteral("Cauta"), this);
    btnCauta->setObjectName(QStringLiteral("btnCauta"));
    ui::place(btnCauta, d.searchPos.x(), d.searchPos.y(), 75, 25);
    btnStop = ui::makeStopButton(btnCauta, QStringLiteral("btnStop"));

    ButtonExportGrid = new QPushButton(QStringLiteral("Export grid (Excel)"), this);
    ButtonExportGrid->setObjectName(QStringLiteral("ButtonExportGrid"));
    ui::place(ButtonExportGrid, 281, 30, 112, 25);

    Label1 = makeLabel(this, QStringLiteral("Label1"), QStringLiteral("Ultimul fisier:"), QRect(400, 35, 70, 15));
    setTextColor(Label1, QPalette::WindowText, Qt::black);

    LabelCaleFisier = makeLabel(this, QStringLiteral("LabelCaleFisier"), QString(), QRect(475, 35, 0, 0));
    QFont underlined = LabelCaleFisier->font();
    underlined.setUnderline(true);
    LabelCaleFisier->setFont(underlined);
    LabelCaleFisier->setCursor(Qt::PointingHandCursor);
    ui::onClick(LabelCaleFisier, this, &PeriodReportWindow::LabelCaleFisierClick);

    cxGrid1 = new grid::DataGrid(this);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    ui::place(cxGrid1, d.gridRect.x(), d.gridRect.y(), d.gridRect.width(), d.gridRect.height());
    cxGrid1->setStyleSheetDef(&dm->GridTableViewStyleSheetDevExpress);
    cxGrid1->setDataOptions(grid::GridDataOptions{}); // read-only: no editing, inserting, deleting
    cxGrid1->setEnterMovesToNextCell(d.enterMovesToNextCell);
    cxGrid1->setDataset(m_query);
    cxGrid1->setColumns(d.columns);
    cxGrid1->setLayoutName(d.formName + QStringLiteral(".cxGrid1")); // the user's own arrangement, if kept
    ui::setAnchors(cxGrid1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);

    if (d.tabOrder == PeriodReportDesign::TabOrder::GridFirst)
        ui::setTabOrder({cxGrid1, btnCauta, cxDateEditIncep, cxDateEditSf, ButtonExportGrid});
    else
        ui::setTabOrder({btnCauta, cxDateEditIncep, cxDateEditSf, cxGrid1, ButtonExportGrid});
    ui::setDefaultButton(this, btnCauta);

    ui::onClick(btnCauta, this, &PeriodReportWindow::btnCautaClick);
    ui::onClick(ButtonExportGrid, this, &PeriodReportWindow::ButtonExportGridClick);

    FormCreate();
}

PeriodReportWindow::~PeriodReportWindow() = default;

void PeriodReportWindow::FormCreate() {
    const Period p = previousMonth(today());
    cxDateEditIncep->setDate(p.first);
    cxDateEditSf->setDate(p.last);
}

// An emptied box is no date at all: it binds NULL, never an empty text.
static QVariant dateParam(const QDate &date) { return date.isValid() ? QVariant(date) : QVariant(); }

void PeriodReportWindow::btnCautaClick() {
    m_query->setParam(QStringLiteral("pDataIncep"), dateParam(cxDateEditIncep->date()));
    m_query->setParam(QStringLiteral("pDataSf"), dateParam(cxDateEditSf->date()));
    ui::SearchFeedback feedback(btnStop, cxGrid1);
    m_query->refreshOrOpen();
}

void PeriodReportWindow::ButtonExportGridClick() {
    const ui::ShowWhenSlow stop(btnStop, QStringLiteral("Opreste exportul (Esc)")); // stops like a search
    workbook::exportGrid(*cxGrid1, *LabelCaleFisier, m_design.exportName);
    LabelCaleFisier->adjustSize();
}

void PeriodReportWindow::LabelCaleFisierClick() { workbook::openLastFile(*LabelCaleFisier); }

} // namespace reports
