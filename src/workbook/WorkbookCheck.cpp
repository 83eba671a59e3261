#include "WorkbookCheck.h"

#include "ZipFormat.h"

#include <QFile>

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace workbook {

namespace {

using namespace zip;

constexpr qint64 maxDirectoryBytes = qint64(256) << 20;

QByteArray readAt(QFile &f, qint64 offset, qint64 size) {
    if (offset < 0 || size < 0 || offset > f.size() || size > f.size() - offset || !f.seek(offset))
        return {};
    QByteArray out = f.read(size);
    return out.size() == size ? out : QByteArray();
}


bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool sameName(const char *b, const char *e, const char *name) {
    const size_t n = std::strlen(name);
    return size_t(e - b) == n && std::memcmp(b, name, n) == 0;
}

// The numbers a workbook writer formats, read from an XML part as it is inflated in pieces.
// Only what sits between '<' and '>' and the text of a numeric cell's <v> is looked at: every
// '<' in well-formed XML starts markup, so the scan jumps from one to the next. A piece may end
// inside a tag or a value; that short tail is kept and completed from the next piece.
class NumberScan {
public:
    // The first number text that is not an XML Schema double; empty while all are.
    const QByteArray &bad() const { return m_bad; }

    void feed(const char *p, qsizetype n) {
        if (!m_bad.isEmpty())
            return;
        qsizetype at = 0;
        if (!m_carry.isEmpty()) {
            // Markup of interest is short; a tail that does not end within this many more bytes
            // is damage, not a number.
            constexpr qsizetype maxMarkup = 4096;
            const qsizetype kept = m_carry.size();
            const qsizetype take = std::min(n, maxMarkup);
            m_carry.append(p, take);
            const qsizetype used = scan(m_carry.constData(), m_carry.size());
            if (used <= kept) {
                if (take < n || m_carry.size() > maxMarkup) {
                    m_bad = m_carry.left(64);
                    return;
                }
                m_carry.remove(0, used);
                return;
            }
            m_carry.clear();
            at = used - kept;
        }
        const qsizetype used = at + scan(p + at, n - at);
        if (used < n)
            m_carry = QByteArray(p + used, n - used);
    }

private:
    // Reads complete markup from `p`; returns where the first incomplete piece starts (or n).
    qsizetype scan(const char *p, qsizetype n) {
        const char *q = p;
        const char *const end = p + n;
        while (m_bad.isEmpty()) {
            const char *lt = static_cast<const char *>(std::memchr(q, '<', size_t(end - q)));
            if (!lt)
                return n;
            const char *nameEnd = lt + 1;
            while (nameEnd < end && !isSpace(*nameEnd) && *nameEnd != '>' && *nameEnd != '/')
                ++nameEnd;
            if (nameEnd == end)
                return lt - p;
            const char *name = lt + 1;
            const Kind kind = kindOf(name, nameEnd);
            if (kind == Kind::Other) {
                q = nameEnd;
                continue;
            }
            const char *gt = static_cast<const char *>(std::memchr(nameEnd, '>', size_t(end - nameEnd)));
            if (!gt)
                return lt - p;
            if (kind == Kind::Value) {
                if (!m_numericCell || gt[-1] == '/') {
                    q = gt + 1;
                    continue;
                }
                const char *valueEnd = static_cast<const char *>(std::memchr(gt + 1, '<', size_t(end - gt - 1)));
                if (!valueEnd)
                    return lt - p;
                if (!isXmlSchemaDouble(QByteArrayView(gt + 1, valueEnd)))
                    m_bad = QByteArray(gt + 1, std::min<qsizetype>(valueEnd - gt - 1, 64));
                q = valueEnd;
                continue;
            }
            if (kind == Kind::Cell)
                m_numericCell = isNumericCell(nameEnd, gt);
            else
                attributes(kind, nameEnd, gt);
            q = gt + 1;
        }
        return n;
    }

    enum class Kind { Other, Cell, Value, Numbers, FontSize };

    // By the first letter and the length: this runs for every tag of the sheet.
    static Kind kindOf(const char *b, const char *e) {
        const qsizetype len = e - b;
        if (len == 0)
            return Kind::Other;
        switch (*b) {
        case 'c':
            if (len == 1)
                return Kind::Cell;
            return sameName(b, e, "col") ? Kind::Numbers : Kind::Other;
        case 'v': return len == 1 ? Kind::Value : Kind::Other;
        case 'r': return sameName(b, e, "row") ? Kind::Numbers : Kind::Other;
        case 's':
            if (sameName(b, e, "sz"))
                return Kind::FontSize;
            return sameName(b, e, "sheetFormatPr") ? Kind::Numbers : Kind::Other;
        case 'p': return sameName(b, e, "pageMargins") ? Kind::Numbers : Kind::Other;
        default: return Kind::Other;
        }
    }

    // Whether a cell's start tag gives it a type other than number ("s", "str", "inlineStr",
    // "b", "e"): only a number's <v> holds a number.
    static bool isNumericCell(const char *a, const char *gt) {
        for (;;) {
            const char *t = static_cast<const char *>(std::memchr(a, 't', size_t(gt - a)));
            if (!t || gt - t < 4)
                return true;
            if (isSpace(t[-1]) && t[1] == '=' && (t[2] == '"' || t[2] == '\''))
                return t[3] == 'n' && t[4] == t[2];
            a = t + 1;
        }
    }

    static bool isNumberAttribute(Kind kind, const char *b, const char *e) {
        if (kind == Kind::FontSize)
            return sameName(b, e, "val");
        for (const char *name : {"ht", "width", "defaultRowHeight", "defaultColWidth", "left", "right", "top", "bottom",
                                 "header", "footer"})
            if (sameName(b, e, name))
                return true;
        return false;
    }

    // The attributes of one start tag, between its name and its '>'.
    void attributes(Kind kind, const char *a, const char *gt) {
        while (a < gt) {
            while (a < gt && (isSpace(*a) || *a == '/'))
                ++a;
            const char *nameBegin = a;
            while (a < gt && *a != '=' && !isSpace(*a))
                ++a;
            const char *nameEnd = a;
            while (a < gt && (isSpace(*a) || *a == '='))
                ++a;
            if (a >= gt || (*a != '"' && *a != '\''))
                return;
            const char quote = *a++;
            const char *valueEnd = static_cast<const char *>(std::memchr(a, quote, size_t(gt - a)));
            if (!valueEnd)
                return;
            const QByteArrayView value(a, valueEnd);
            if (isNumberAttribute(kind, nameBegin, nameEnd) && !isXmlSchemaDouble(value)) {
                const QByteArrayView shown = value.first(std::min<qsizetype>(value.size(), 64));
                m_bad = QByteArray(nameBegin, nameEnd - nameBegin) + "=\"" + shown.toByteArray() + '"';
                return;
            }
            a = valueEnd + 1;
        }
    }

    QByteArray m_carry;
    QByteArray m_bad;
    bool m_numericCell = false;
};

// Inflates one entry and checks it against the directory: its size, its CRC, and for an XML
// part that the root element is closed at the end. libxlsxwriter copies its temporary part files
// into the zip without noticing when a full disk cut them short, and the zip's own checksums
// then agree with the cut text: only the text's end shows it.
bool entryIsWhole(QFile &f, quint64 local, quint64 packed, quint64 unpacked, quint32 crc, int method, const QByteArray &name,
                  NumberScan *numbers) {
    const QByteArray header = readAt(f, qint64(local), 30);
    if (header.isEmpty() || le(header.constData(), 4) != localHeaderSig)
        return false;
    const qint64 dataStart = qint64(local) + 30 + qint64(le(header.constData() + 26, 2)) + qint64(le(header.constData() + 28, 2));
    if (dataStart > f.size() || packed > quint64(f.size() - dataStart) || !f.seek(dataStart))
        return false;
    if (method != 0 && method != Z_DEFLATED)
        return false;
    const bool xml = name.endsWith(".xml") || name.endsWith(".rels");
    if (!xml)
        numbers = nullptr;
    z_stream z{};
    if (method == Z_DEFLATED && inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return false;
    struct End {
        z_stream *z;
        bool on;
        ~End() {
            if (on)
                inflateEnd(z);
        }
    } end{&z, method == Z_DEFLATED};

    constexpr qint64 chunk = 1 << 20;
    QByteArray in, out(chunk, Qt::Uninitialized);
    QByteArray head, tail;
    quint64 left = packed, produced = 0;
    uLong sum = crc32(0L, Z_NULL, 0);
    bool streamEnd = false;
    auto take = [&](const char *p, qsizetype n) {
        sum = crc32(sum, reinterpret_cast<const Bytef *>(p), uInt(n));
        produced += quint64(n);
        if (numbers)
            numbers->feed(p, n);
        if (head.size() < 4096)
            head.append(p, std::min<qsizetype>(n, 4096 - head.size()));
        tail.append(p, n);
        if (tail.size() > 512)
            tail.remove(0, tail.size() - 512);
    };
    while (left > 0 && !streamEnd) {
        in = f.read(qint64(std::min<quint64>(left, chunk)));
        if (in.isEmpty())
            return false;
        left -= quint64(in.size());
        if (method == 0) {
            take(in.constData(), in.size());
            continue;
        }
        z.next_in = reinterpret_cast<Bytef *>(in.data());
        z.avail_in = uInt(in.size());
        while (z.avail_in > 0 && !streamEnd) {
            z.next_out = reinterpret_cast<Bytef *>(out.data());
            z.avail_out = uInt(out.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END)
                return false;
            take(out.constData(), out.size() - qsizetype(z.avail_out));
            streamEnd = rc == Z_STREAM_END;
        }
    }
    // The stream must end exactly where the directory says the entry ends: a reader that
    // trusts the directory's size would otherwise read past it or stop short.
    if ((method == Z_DEFLATED && (!streamEnd || quint64(z.total_in) != packed)) || left != 0 || produced != unpacked || sum != crc)
        return false;
    if (!xml)
        return true;
    // The root element: the first tag that is not a declaration or comment.
    qsizetype at = 0;
    while ((at = head.indexOf('<', at)) >= 0 && at + 1 < head.size() && (head[at + 1] == '?' || head[at + 1] == '!'))
        ++at;
    if (at < 0 || at + 1 >= head.size())
        return false;
    qsizetype nameEnd = at + 1;
    while (nameEnd < head.size() && !QChar::isSpace(uchar(head[nameEnd])) && head[nameEnd] != '>' && head[nameEnd] != '/')
        ++nameEnd;
    const QByteArray root = head.mid(at + 1, nameEnd - at - 1);
    const QByteArray text = tail.trimmed();
    if (text.endsWith("</" + root + ">"))
        return true;
    // An empty root closes itself: then it is the last tag of the text.
    return text.endsWith("/>") && produced == quint64(head.size()) && head.lastIndexOf('<') == at;
}

} // namespace

bool isXmlSchemaDouble(QByteArrayView text) {
    qsizetype b = 0, e = text.size();
    while (b < e && isSpace(text[b]))
        ++b;
    while (e > b && isSpace(text[e - 1]))
        --e;
    const QByteArrayView t = text.sliced(b, e - b);
    qsizetype i = 0;
    const qsizetype n = t.size();
    auto digits = [&] {
        const qsizetype from = i;
        while (i < n && t[i] >= '0' && t[i] <= '9')
            ++i;
        return i - from;
    };
    if (i < n && (t[i] == '+' || t[i] == '-'))
        ++i;
    qsizetype mantissa = digits();
    if (i < n && t[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return t == "INF" || t == "-INF" || t == "+INF" || t == "NaN";
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == n;
}

QString workbookProblem(const QString &path, qint64 sheetDataBytes, bool checkNumbers) {
    const QString incomplete = QStringLiteral("The written workbook is incomplete");
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return f.errorString();
    const qint64 size = f.size();
    if (size < 22)
        return incomplete;

    // The end-of-directory record: the last 22 bytes, or earlier when a comment follows it.
    const qint64 tailSize = std::min<qint64>(size, 22 + 0xFFFF);
    const QByteArray tail = readAt(f, size - tailSize, tailSize);
    if (tail.isEmpty())
        return incomplete;
    qint64 eocd = -1;
    for (qint64 i = tailSize - 22; i >= 0; --i) {
        if (le(tail.constData() + i, 4) == endOfDirectorySig && i + 22 + qint64(le(tail.constData() + i + 20, 2)) == tailSize) {
            eocd = size - tailSize + i;
            break;
        }
    }
    if (eocd < 0)
        return incomplete;
    const char *e = tail.constData() + (eocd - (size - tailSize));
    quint64 entries = le(e + 10, 2);
    quint64 dirSize = le(e + 12, 4);
    quint64 dirOffset = le(e + 16, 4);
    qint64 dirEnd = eocd;
    if (entries == 0xFFFF || dirSize == 0xFFFFFFFF || dirOffset == 0xFFFFFFFF) {
        const QByteArray locator = readAt(f, eocd - 20, 20);
        if (locator.isEmpty() || le(locator.constData(), 4) != zip64LocatorSig)
            return incomplete;
        const qint64 at = qint64(le(locator.constData() + 8, 8));
        const QByteArray rec = readAt(f, at, 56);
        if (rec.isEmpty() || le(rec.constData(), 4) != zip64EndSig || at >= eocd - 20)
            return incomplete;
        entries = le(rec.constData() + 32, 8);
        dirSize = le(rec.constData() + 40, 8);
        dirOffset = le(rec.constData() + 48, 8);
        dirEnd = at;
    }
    if (dirSize > quint64(maxDirectoryBytes) || dirOffset > quint64(dirEnd) || dirOffset + dirSize != quint64(dirEnd))
        return incomplete;
    const QByteArray dir = readAt(f, qint64(dirOffset), qint64(dirSize));
    if (dir.size() != qint64(dirSize))
        return incomplete;

    bool types = false, book = false, sheet = false;
    qint64 pos = 0;
    quint64 seen = 0;
    while (pos < dir.size()) {
        if (dir.size() - pos < 46 || le(dir.constData() + pos, 4) != directoryEntrySig)
            return incomplete;
        const char *c = dir.constData() + pos;
        quint64 packed = le(c + 20, 4), unpacked = le(c + 24, 4), local = le(c + 42, 4);
        const qint64 nameLen = qint64(le(c + 28, 2)), extraLen = qint64(le(c + 30, 2)), commentLen = qint64(le(c + 32, 2));
        if (dir.size() - pos - 46 < nameLen + extraLen + commentLen)
            return incomplete;
        const QByteArray name(c + 46, nameLen);
        // Zip64 sizes and offset, in that order, for the fields that overflowed.
        for (const char *x = c + 46 + nameLen, *xEnd = x + extraLen; xEnd - x >= 4;) {
            const quint64 id = le(x, 2), len = le(x + 2, 2);
            if (quint64(xEnd - x - 4) < len)
                return incomplete;
            if (id == 1) {
                const char *v = x + 4, *vEnd = v + len;
                for (quint64 *field : {&unpacked, &packed, &local}) {
                    if (*field != 0xFFFFFFFF)
                        continue;
                    if (vEnd - v < 8)
                        return incomplete;
                    *field = le(v, 8);
                    v += 8;
                }
            }
            x += 4 + len;
        }
        if (local > dirOffset || packed > dirOffset - local || dirOffset - local - packed < 30 + quint64(nameLen))
            return incomplete;
        NumberScan numbers;
        if (!entryIsWhole(f, local, packed, unpacked, quint32(le(c + 16, 4)), int(le(c + 10, 2)), name,
                          checkNumbers ? &numbers : nullptr))
            return incomplete;
        if (!numbers.bad().isEmpty())
            return QStringLiteral("The written workbook holds a number spreadsheet programs cannot read (%1 in %2)")
                .arg(QString::fromUtf8(numbers.bad()), QString::fromUtf8(name));
        types |= name == "[Content_Types].xml";
        book |= name == "xl/workbook.xml";
        if (name == "xl/worksheets/sheet1.xml") {
            sheet = true;
            if (qint64(unpacked) < sheetDataBytes)
                return incomplete;
        }
        pos += 46 + nameLen + extraLen + commentLen;
        ++seen;
    }
    if (seen != entries || !types || !book || !sheet)
        return incomplete;
    return {};
}

} // namespace workbook
