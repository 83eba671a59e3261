#pragma once

#include <QList>
#include <QString>

#include <vector>

class QMimeData;

namespace db { class Dataset; }

namespace grid {

class GridModel;

// What a copy from the grid puts on the clipboard, for spreadsheets and mail alike: the chosen
// cells of the chosen rows, in the order shown, as tab-separated text under one line of the
// columns' captions, and the same as an HTML table whose cells carry their values in a
// locale-free form beside the shown text (sdval/sdnum for LibreOffice, x:num and a class with
// mso-number-format for Excel), so that numbers paste as numbers, dates as dates and texts such
// as "00123" stay texts. A group row is one line: its caption.
//
// It reads only the rows it is given; choosing them (and refusing too many) is the grid's job.
class GridClipboard {
public:
    // Copies of more rows than this are refused: a copy holds the window while it gathers the
    // rows (about a second at this many rows of a 21-column report), the HTML takes some 3 KiB
    // a row, and a spreadsheet takes long to paste it. Exporting has no such limit.
    static constexpr qsizetype MaxRows = 20000;

    // rows: view rows in shown order; columns: model columns in shown order.
    GridClipboard(const GridModel &model, std::vector<int> rows, QList<int> columns);

    QString text() const;
    QString html() const;
    QMimeData *mimeData() const; // both of the above; the caller owns it

private:
    void write(QString *text, QString *html) const;
    void appendCell(QString &html, int column, qsizetype record, const QString &shown, const db::Dataset *ds) const;

    const GridModel &m_model;
    std::vector<int> m_rows;
    QList<int> m_columns;
};

} // namespace grid
