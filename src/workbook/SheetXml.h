#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace workbook {

class ChunkedDeflate;

// The rows of a sheet's <sheetData> as XML text, written the way libxlsxwriter writes them in
// its constant-memory mode (the same elements, attributes and escapes, cell by cell), so that a
// sheet whose rows come from here holds what one written by libxlsxwriter holds. Numbers take
// their shortest exact text (writeXmlNumber). The text goes to a ChunkedDeflate in pieces of a
// few hundred KiB: nothing holds the whole sheet.
//
// It writes what it is told, in the order told: rows ascending, cells ascending within a row;
// the style indices (`xf`) are libxlsxwriter's for the formats used. Checking limits (rows of a
// sheet, characters of a cell) is the caller's job, as it was with libxlsxwriter.
// A failed write of the deflate sets failed(); what follows is dropped.
class SheetXml {
public:
    explicit SheetXml(ChunkedDeflate &out);

    // Text that goes as it is (the part of the sheet before and after the rows).
    void raw(std::string_view text);

    // A row; `height` in points as libxlsxwriter takes it (15, its default, writes no height);
    // `level` the outline level, 0 for none.
    void beginRow(std::uint32_t row, double height, int level);
    void endRow();

    void blank(std::uint16_t col, int xf);
    void number(std::uint16_t col, double value, int xf);
    // UTF-8 text; an empty one is a blank cell, as with libxlsxwriter.
    void text(std::uint16_t col, std::string_view utf8, int xf);
    void text(std::uint16_t col, QStringView value, int xf);
    // A formula (without "=") with its value as last calculated.
    void formula(std::uint16_t col, std::string_view formula, double cached, int xf);

    // Hands what is buffered to the deflate; returns false once a write failed.
    bool flush();
    bool failed() const { return m_failed; }
    // Bytes of XML written so far.
    std::uint64_t bytes() const { return m_bytes + m_buffer.size(); }

private:
    void cellStart(std::uint16_t col, int xf);
    void maybeFlush();
    void escaped(std::string_view text);

    ChunkedDeflate &m_out;
    std::string m_buffer;
    std::string m_rowText; // the current row's number as text
    std::vector<std::string> m_columnNames; // "A", "B", ... as they are asked for
    std::string m_heightText;
    double m_height = 0;
    QByteArray m_utf8;
    std::uint64_t m_bytes = 0;
    bool m_failed = false;
};

} // namespace workbook
