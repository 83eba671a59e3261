#pragma once

#include <QFont>

namespace grid {

class GridModel;

// The width that shows a column's caption and every value it shows without cutting, as the
// grid draws them (cell text 2 px in from each side, caption 4 px). Over a large result the
// values are measured over a sample: the rows in view, every row of a text column's distinct
// values when there are not too many of them, and an even spread of SampleRows shown records.
// The width is capped at MaxWidth (a long memo must not push every other column out of view).
// It measures; the caller resizes.
class ColumnFitter {
public:
    static constexpr int MaxWidth = 640;
    static constexpr qsizetype SampleRows = 20000;
    static constexpr qsizetype MaxDistinct = 100000;

    ColumnFitter(const GridModel &model, const QFont &cellFont, const QFont &captionFont);

    // `firstViewRow`..`lastViewRow` (view rows, inclusive) are measured whatever the sample.
    int width(int column, int firstViewRow = -1, int lastViewRow = -1) const;

private:
    const GridModel &m_model;
    QFont m_cellFont;
    QFont m_captionFont;
};

} // namespace grid
