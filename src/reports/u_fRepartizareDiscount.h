#pragma once

#include "PeriodReportWindow.h"

class TdmCon;

// How the invoices' discounts of a period are spread over their lines: the rows come ready
// computed from the company database's view; this window only picks the period, shows the
// rows read-only and exports them.
class TfRepartizareDiscount : public reports::PeriodReportWindow {
    Q_OBJECT
public:
    explicit TfRepartizareDiscount(TdmCon *dm, QWidget *parent = nullptr);

    db::Query *dsRepartizDiscount;

    static reports::PeriodReportDesign design();
};
