#pragma once

#include "CellFormat.h"
#include "DecimalSum.h"
#include "LayoutStop.h"

#include "db/FieldDef.h"

#include <QList>
#include <QString>

#include <vector>

namespace db { class RowSet; }

namespace cells {

// Totals of columns over the records a grid shows and over each of its groups: how many values
// (NULLs left out, as the server's COUNT(column) does), their exact sum (DecimalSum), and the
// rows holding the least and the greatest value in the grid's own order (so a Min or Max reads
// exactly as its cell). One pass over the records per column; groups are added up from their
// innermost groups outwards, so grouping costs no extra pass.
//
// It works on a snapshot of the records (pointers into the model's vectors, which nothing
// changes while a layout's wait is on) and can run on a worker thread: the stop request is
// looked at every 65,536 rows. It knows nothing of widgets; GridTotals decides when to run it.
class ColumnTotals {
public:
    enum class Kind { None, Sum, Min, Max, Count, Average };

    // The kinds offered for a column of this type, in menu order (None last).
    static QList<Kind> kindsFor(db::FieldType type);
    static bool isNumberType(db::FieldType type);
    // "Sum", "Min", ...: the menu's and the layout file's word.
    static QString kindName(Kind kind);
    static Kind kindFromName(QStringView name); // None for anything else

    struct Value {
        qint64 count = 0;      // non-NULL values
        DecimalSum sum;        // numbers only
        qsizetype minRow = -1; // a row holding the least value; -1 without values
        qsizetype maxRow = -1;
    };

    // The records: dataset rows index[0..count), or rows 0..count-1 when index is null.
    struct Records {
        const qsizetype *index = nullptr;
        qsizetype count = 0;
    };
    // A group as GridModel lays it out: [begin, end) of the records; parents come before their
    // children. Only innermost groups (leaf) are scanned.
    struct Group {
        qsizetype begin = 0;
        qsizetype end = 0;
        int parent = -1;
        bool leaf = true;
    };

    struct Result {
        int columnCount = 0;
        std::vector<Value> totals;  // one per column asked for
        std::vector<Value> groups;  // group g, column c at g * columnCount + c
        const Value &group(int g, int c) const { return groups[size_t(g) * size_t(columnCount) + size_t(c)]; }
    };

    // `columns` are dataset columns (-1: nothing to total).
    static Result compute(const db::RowSet &rows, const std::vector<int> &columns, Records records,
                          const std::vector<Group> &groups, const LayoutStop *stop = nullptr);

    // The total as the column shows its values ("" when there is nothing to show).
    static QString text(Kind kind, const Value &value, const db::RowSet &rows, int col, const CellFormat &format);
    // The total as a number, for a workbook's cached value (NaN when it is no number: text
    // columns' Min and Max, or no values).
    static double number(Kind kind, const Value &value, const db::RowSet &rows, int col);
    // C notation ("-1234.5") into the locale's ("-1234,5"), no group separators.
    static QString localized(const QString &cText, const QLocale &locale);
};

} // namespace cells
