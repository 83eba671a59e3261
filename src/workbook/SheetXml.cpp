/*
 * Builds a sheet's row XML in one string buffer and hands it to the ChunkedDeflate once it reaches
 * flushBytes. Apart from the public flush(), only raw() and endRow() check the size, so the buffer
 * is cut only after a whole row or a raw piece. beginRow() stores the row number's text, which
 * each cellStart() of that row joins to cached column letters, so beginRow() must come before the
 * row's cells. After a failed write the buffer keeps being discarded.
 */
#include "SheetXml.h"

#include "ChunkedDeflate.h"
#include "XmlNumber.h"

#include <charconv>

namespace workbook {

namespace {

// 256 KiB.
constexpr size_t flushBytes = size_t(256) << 10;
constexpr double defaultRowHeight = 15; // libxlsxwriter's: a row of this height carries none

// Bijective base 26: col 0 gives n = 1, "A"; col 27 gives n = 28, 'A' + 27 % 26 = "B", then n = 27
// / 26 = 1 prepends "A": "AB".
std::string columnName(unsigned col) {
    std::string name;
    for (unsigned n = col + 1; n > 0; n = (n - 1) / 26)
        name.insert(name.begin(), char('A' + (n - 1) % 26));
    return name;
}

// The six characters the C locale's isspace() accepts, tested directly.
bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

} // namespace

// Reserved past flushBytes because the size is checked only after a row or a raw piece, so the
// buffer runs over the limit by up to one row.
SheetXml::SheetXml(ChunkedDeflate &out) : m_out(out) { m_buffer.reserve(flushBytes + 4096); }

void SheetXml::raw(std::string_view text) {
    m_buffer.append(text);
    maybeFlush();
}

void SheetXml::beginRow(std::uint32_t row, double height, int level) {
    char digits[16];
    // Sheet rows are 1-based: row 0 is written r="1". The text is kept for every cell reference of
    // this row.
    m_rowText.assign(digits, std::to_chars(digits, digits + sizeof digits, row + 1).ptr);
    m_buffer += "<row r=\"";
    m_buffer += m_rowText;
    m_buffer += '"';
    if (height != defaultRowHeight) {
        // The height's text is rebuilt only when the height changes; the empty check covers the
        // first custom row, whose height may equal the initial m_height of 0.
        if (height != m_height || m_heightText.empty()) { // every row has the same height
            char number[xmlNumberMaxChars];
            m_height = height;
            m_heightText.assign(number, writeXmlNumber(number, height));
        }
        m_buffer += " ht=\"";
        m_buffer += m_heightText;
        m_buffer += "\" customHeight=\"1\"";
    }
    if (level > 0) {
        m_buffer += " outlineLevel=\"";
        m_buffer += char('0' + level);
        m_buffer += '"';
    }
    m_buffer += '>';
}

void SheetXml::endRow() {
    m_buffer += "</row>";
    maybeFlush();
}

void SheetXml::cellStart(std::uint16_t col, int xf) {
    // Names are built once, up to the widest column asked for, and reused by every row.
    while (m_columnNames.size() <= col)
        m_columnNames.push_back(columnName(unsigned(m_columnNames.size())));
    m_buffer += "<c r=\"";
    m_buffer += m_columnNames[col];
    m_buffer += m_rowText;
    m_buffer += '"';
    // Style 0 writes no s attribute.
    if (xf != 0) {
        char digits[16];
        m_buffer += " s=\"";
        m_buffer.append(digits, std::to_chars(digits, digits + sizeof digits, xf).ptr);
        m_buffer += '"';
    }
}

void SheetXml::blank(std::uint16_t col, int xf) {
    if (xf == 0)
        return; // libxlsxwriter writes nothing for a blank without a format
    cellStart(col, xf);
    m_buffer += "/>";
}

void SheetXml::number(std::uint16_t col, double value, int xf) {
    cellStart(col, xf);
    char digits[xmlNumberMaxChars];
    m_buffer += "><v>";
    m_buffer.append(digits, writeXmlNumber(digits, value));
    m_buffer += "</v></c>";
}

void SheetXml::text(std::uint16_t col, QStringView value, int xf) {
    // Qt's conversion, as the text reached libxlsxwriter before (lone surrogates included)
    m_utf8 = value.toUtf8();
    text(col, std::string_view(m_utf8.constData(), size_t(m_utf8.size())), xf);
}

void SheetXml::text(std::uint16_t col, std::string_view utf8, int xf) {
    if (utf8.empty()) {
        blank(col, xf);
        return;
    }
    cellStart(col, xf);
    m_buffer += " t=\"inlineStr\"><is><t";
    // Leading or trailing white space is kept by an attribute; a control character at either end
    // has become "_x000B_" by then and needs none.
    const auto escapedEnd = [](char c) { return isCSpace(c) && c != '\v' && c != '\f' && c != '\r'; };
    // " abc" or "abc\n" gets xml:space, while "\rabc" does not: its '\r' is written as "_x000D_".
    if (escapedEnd(utf8.front()) || escapedEnd(utf8.back()))
        m_buffer += " xml:space=\"preserve\"";
    m_buffer += '>';
    escaped(utf8);
    m_buffer += "</t></is></c>";
}

void SheetXml::formula(std::uint16_t col, std::string_view formula, double cached, int xf) {
    cellStart(col, xf);
    m_buffer += "><f>";
    escaped(formula);
    char digits[xmlNumberMaxChars];
    m_buffer += "</f><v>";
    m_buffer.append(digits, writeXmlNumber(digits, cached));
    m_buffer += "</v></c>";
}

// As libxlsxwriter escapes cell text: control characters other than tab and line feed as
// "_x00HH_", then the XML's own &, < and >.
void SheetXml::escaped(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Bytes of multi-byte UTF-8 sequences are all 0x80 or above, so they stay in the plain run
        // and are copied together later.
        if (c >= 0x20 && c != '&' && c != '<' && c != '>')
            continue;
        if (c == '\t' || c == '\n')
            continue;
        // Copies the plain run before this byte; the byte itself is replaced below.
        m_buffer.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '&': m_buffer += "&amp;"; break;
        case '<': m_buffer += "&lt;"; break;
        case '>': m_buffer += "&gt;"; break;
        default:
            m_buffer += "_x00";
            // A vertical tab (0x0B) becomes "_x000B_".
            m_buffer += hex[c >> 4];
            m_buffer += hex[c & 15];
            m_buffer += '_';
        }
    }
    m_buffer.append(text.data() + plain, text.size() - plain);
}

void SheetXml::maybeFlush() {
    if (m_buffer.size() >= flushBytes)
        flush();
}

bool SheetXml::flush() {
    // After a failure the buffer is still cleared and counted in m_bytes, so bytes() goes on
    // growing though nothing more reaches the deflate.
    if (!m_failed && !m_buffer.empty() && !m_out.write(m_buffer.data(), m_buffer.size()))
        m_failed = true;
    m_bytes += m_buffer.size();
    m_buffer.clear();
    return !m_failed;
}

} // namespace workbook
