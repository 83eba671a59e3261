#pragma once

#include "PeriodReportWindow.h"

class TdmCon;

// The quantity-weighted average price of each discountable article over a period, before and
// after discount. The database groups and divides; the window picks the period, shows the
// rows read-only and exports them.
class TfPretMediu : public reports::PeriodReportWindow {
    Q_OBJECT
public:
    explicit TfPretMediu(TdmCon *dm, QWidget *parent = nullptr);

    db::Query *dsPretMediu;

    static reports::PeriodReportDesign design();
};
