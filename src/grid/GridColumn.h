#pragma once

#include <QString>

namespace grid {

// A column of a grid, bound by name to a column of the dataset.
struct GridColumn {
    QString fieldName;
    QString caption;      // empty: the header shows fieldName
    int width = 0;        // pixels at 96 DPI; 0: the grid's default width
    bool readOnly = true; // the cell editor does not change the value
    bool visible = true;

    static constexpr int defaultWidth = 64;
    int shownWidth() const { return width > 0 ? width : defaultWidth; }
};

} // namespace grid
