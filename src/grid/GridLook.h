#pragma once

#include "GridStyleSheet.h"

#include <QColor>
#include <QFont>

class QWidget;

namespace grid {

// The colours and fonts a grid actually draws with: the style sheet's where it sets them, the
// widget's palette and font where it leaves them unset.
struct GridLook {
    QColor background;
    QColor evenBackground, evenText;
    QColor oddBackground, oddText;
    QColor selectionBackground, selectionText;
    QColor inactiveBackground, inactiveText;
    QColor indicatorBackground;
    QColor headerBackground, headerText;
    QFont headerFont;
    QColor groupBackground, groupText;
    QColor groupByBackground, groupByText;
    QColor filterBoxBackground, filterBoxText;
    QColor gridLine;
    QColor edge; // lines between header sections and around the indicator

    static GridLook resolve(const GridStyleSheet *sheet, const QWidget *widget);
};

} // namespace grid
