#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

namespace grid {

// One area's look: unset members leave the grid's own default.
struct GridStyle {
    std::optional<QColor> background;
    std::optional<QColor> textColor;
    std::optional<QFont> font;
};

// The style sheet a grid draws with, one style per area.
struct GridStyleSheet {
    QString caption;
    GridStyle background;   // empty area
    GridStyle content;
    GridStyle contentEven;  // first, third, ... data row
    GridStyle contentOdd;
    GridStyle filterBox;
    GridStyle incSearch;
    GridStyle footer;
    GridStyle group;
    GridStyle groupByBox;
    GridStyle header;
    GridStyle inactive;     // selection without focus
    GridStyle indicator;
    GridStyle preview;
    GridStyle selection;
};

// The style sheet with caption "DevExpress": the colours and fonts every grid of the program uses.
GridStyleSheet devExpressStyleSheet();

// "MS Sans Serif" at the given size, falling back to a similar sans serif where it is missing.
QFont sansSerifFont(int pointSize, bool bold);

} // namespace grid
