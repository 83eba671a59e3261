#pragma once

#include "db/FieldDef.h"
#include "grid/DataGrid.h"

#include <QColor>
#include <QDate>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class TdmCon;

namespace db { class Query; }

namespace reports {

class DateBox;

// The whole calendar month before the one `today` lies in (December of the previous year in
// January).
struct Period {
    QDate first;
    QDate last;
};
Period previousMonth(const QDate &today);

// Where report windows take "today" from when they are created. Tests install a fixed day; an
// empty function goes back to the computer's clock.
void setTodayFunction(std::function<QDate()> today);
QDate today();

// What distinguishes one period report from another: its texts, geometry, statement, columns
// and export name. Everything else (the controls and their behaviour) is PeriodReportWindow.
struct PeriodReportDesign {
    enum class TabOrder {
        GridFirst,   // grid, Cauta, start date, end date, export
        SearchFirst, // Cauta, start date, end date, grid, export
    };

    QString formName;           // object name and caption
    QSize clientSize;
    QColor fontColor;           // invalid: the window-text colour
    QString title;              // Label2
    QRect titleBox;
    QPoint searchPos;           // btnCauta
    QRect gridRect;
    TabOrder tabOrder = TabOrder::GridFirst;
    bool enterMovesToNextCell = false;

    QString queryName;
    QStringList sql;            // one entry per statement line
    db::FieldDefs fields;
    QList<grid::GridColumn> columns;
    QString exportName;         // suggested file name
};

// A window that shows one query's rows for a period: two date boxes preset to the previous
// month, "Cauta" to run the query, a read-only grid, the export to a workbook and the link to
// the last exported file. It is created once and hidden rather than closed, so dates, rows and
// the last file stay as the user left them. It does not check the period: a reversed or empty
// one goes to the server as it is.
class PeriodReportWindow : public QWidget {
    Q_OBJECT
public:
    ~PeriodReportWindow() override;

    QLabel *Label2 = nullptr;
    DateBox *cxDateEditIncep = nullptr;
    DateBox *cxDateEditSf = nullptr;
    QPushButton *btnCauta = nullptr;
    QPushButton *btnStop = nullptr; // over btnCauta while a slow search runs
    QPushButton *ButtonExportGrid = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *LabelCaleFisier = nullptr;
    grid::DataGrid *cxGrid1 = nullptr;

    // Handlers; the controls reach them through db::guard, tests may call them directly.
    void btnCautaClick();
    void ButtonExportGridClick();
    void LabelCaleFisierClick();

    const PeriodReportDesign &design() const { return m_design; }

protected:
    PeriodReportWindow(TdmCon *dm, PeriodReportDesign design, QWidget *parent);

    db::Query *reportQuery() const { return m_query; }

private:
    void FormCreate();

    PeriodReportDesign m_design;
    db::Query *m_query = nullptr;
};

} // namespace reports
