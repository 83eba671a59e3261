/*
 * Writes a workbook zip into an open file and reads the parts of a small one. partsOf loads a zip
 * whole and returns its entries with their compressed bytes; copyPart writes each one unchanged
 * behind a new local header. A single streamed part is framed by beginStreamedPart, writeStreamed
 * and endStreamedPart, and its real sizes and CRC are rewritten into its header in place. finish
 * appends the directory and end records built from m_parts. The first failure is kept in m_error,
 * and every later writing call returns false.
 */
#include "ZipPackage.h"

#include "ZipFormat.h"

#include <QFile>

namespace workbook {

namespace {

using namespace zip;

// A 32-bit size or offset holding this value means the real value sits in the Zip64 extra field.
constexpr quint64 max32 = 0xFFFFFFFF;
// partsOf holds the whole file in memory, so only zips up to 64 MiB are read.
constexpr qint64 maxSmallZip = qint64(64) << 20;

// Appends least significant byte first: add(h, 0x04034b50, 4) gives 50 4b 03 04.
void add(QByteArray &out, quint64 v, int bytes) {
    for (int i = 0; i < bytes; ++i, v >>= 8)
        out += char(v & 0xFF);
}

} // namespace

std::vector<ZipPackage::Part> ZipPackage::partsOf(QFile &zip, QString *error) {
    const QString damaged = QStringLiteral("The package around the sheet is damaged");
    std::vector<Part> parts;
    const qint64 size = zip.size();
    if (size < 22 || size > maxSmallZip || !zip.seek(0)) {
        *error = damaged;
        return {};
    }
    const QByteArray all = zip.readAll();
    if (all.size() != size) {
        *error = zip.errorString();
        return {};
    }
    qint64 eocd = -1;
    // Searches backward from the last place a 22-byte record fits, at most one maximal comment
    // back; the hit nearest the end is taken.
    for (qint64 i = size - 22; i >= 0 && i >= size - 22 - 0xFFFF; --i)
        if (le(all.constData() + i, 4) == endOfDirectorySig) {
            eocd = i;
            break;
        }
    if (eocd < 0) {
        *error = damaged;
        return {};
    }
    const char *e = all.constData() + eocd;
    const quint64 entries = le(e + 10, 2), dirSize = le(e + 12, 4), dirOffset = le(e + 16, 4);
    if (dirOffset + dirSize > quint64(eocd)) {
        *error = damaged;
        return {};
    }
    quint64 pos = dirOffset;
    for (quint64 n = 0; n < entries; ++n) {
        if (pos + 46 > quint64(eocd) || le(all.constData() + pos, 4) != directoryEntrySig) {
            *error = damaged;
            return {};
        }
        const char *c = all.constData() + pos;
        Part p;
        p.method = quint16(le(c + 10, 2));
        p.time = quint16(le(c + 12, 2));
        p.date = quint16(le(c + 14, 2));
        p.crc = quint32(le(c + 16, 4));
        p.packed = le(c + 20, 4);
        p.plain = le(c + 24, 4);
        const quint64 nameLen = le(c + 28, 2), extraLen = le(c + 30, 2), commentLen = le(c + 32, 2);
        const quint64 local = le(c + 42, 4);
        // The entry's name must end before the end record, and its local header must lie inside
        // the file.
        if (pos + 46 + nameLen > quint64(eocd) || local + 30 > quint64(size)) {
            *error = damaged;
            return {};
        }
        p.name = QByteArray(c + 46, qsizetype(nameLen));
        const char *l = all.constData() + local;
        // Data starts after the local header's own name and extra field, whose lengths can differ
        // from the directory's.
        const quint64 data = local + 30 + le(l + 26, 2) + le(l + 28, 2);
        // Entries whose sizes overflowed to Zip64 are refused, since their real sizes are never
        // read here.
        if (le(l, 4) != localHeaderSig || data + p.packed > quint64(size) || p.packed == max32 || p.plain == max32) {
            *error = damaged;
            return {};
        }
        p.packedData = all.mid(qsizetype(data), qsizetype(p.packed));
        parts.push_back(p);
        pos += 46 + nameLen + extraLen + commentLen;
    }
    return parts;
}

ZipPackage::ZipPackage(QFile &out, bool zip64) : m_out(out), m_zip64(zip64) {}

bool ZipPackage::fail(const QString &reason) {
    if (m_error.isEmpty())
        m_error = reason;
    return false;
}

// A write that stops short (a disk filling up mid-way) says nothing of why; the next one fails
// with the system's reason.
bool ZipPackage::put(const char *data, qint64 size) {
    if (!m_error.isEmpty())
        return false;
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop continues; a return of 0 or -1
        // records the system's reason.
        const qint64 n = m_out.write(data, size);
        if (n <= 0)
            return fail(m_out.errorString());
        data += n;
        size -= n;
    }
    return true;
}

QByteArray ZipPackage::localHeader(const Part &part) const {
    QByteArray h;
    add(h, localHeaderSig, 4);
    // 45 is the version needed for Zip64 records. With them, both 32-bit sizes are max32 and a
    // 20-byte extra field (id 1, length 16) carries the plain size, then the packed size.
    add(h, part.zip64 ? 45 : 20, 2);
    add(h, 0, 2); // no flags: sizes are in the header, names are ASCII
    add(h, part.method, 2);
    add(h, part.time, 2);
    add(h, part.date, 2);
    add(h, part.crc, 4);
    add(h, part.zip64 ? max32 : part.packed, 4);
    add(h, part.zip64 ? max32 : part.plain, 4);
    add(h, quint64(part.name.size()), 2);
    add(h, part.zip64 ? 20 : 0, 2);
    h += part.name;
    if (part.zip64) {
        add(h, 1, 2);
        add(h, 16, 2);
        add(h, part.plain, 8);
        add(h, part.packed, 8);
    }
    return h;
}

bool ZipPackage::copyPart(const Part &part) {
    Part p = part;
    // The directory entry written by finish points at this offset.
    p.header = quint64(m_out.pos());
    // Only the metadata is kept; the compressed bytes are already in the file.
    p.packedData.clear();
    if (!put(localHeader(p)) || !put(part.packedData))
        return false;
    m_parts.push_back(p);
    return true;
}

bool ZipPackage::beginStreamedPart(const QByteArray &name) {
    Part p;
    p.name = name;
    // Method 8 is deflate. The header goes out now with a zero CRC and zero sizes. endStreamedPart
    // rewrites it at the same length, because the name and the zip64 choice do not change. No
    // copyPart may come before endStreamedPart, which updates m_parts.back().
    p.method = 8;
    p.date = (0 << 9) | (1 << 5) | 1; // 1980-01-01, as the other parts
    p.zip64 = m_zip64;
    p.header = quint64(m_out.pos());
    m_parts.push_back(p);
    return put(localHeader(p));
}

bool ZipPackage::writeStreamed(const char *data, qint64 size) { return put(data, size); }

bool ZipPackage::endStreamedPart(quint32 crc, quint64 plain, quint64 packed) {
    if (!m_error.isEmpty())
        return false;
    Part &p = m_parts.back();
    // Without Zip64, a size equal to max32 would read as the overflow marker, so that size fails
    // as well.
    if (!p.zip64 && (plain >= max32 || packed >= max32))
        return fail(QStringLiteral("The sheet is larger than a workbook without large-file records holds"));
    p.crc = crc;
    p.plain = plain;
    p.packed = packed;
    // The position is restored so that finish appends the directory after the part's data.
    const qint64 end = m_out.pos();
    if (!m_out.seek(qint64(p.header)))
        return fail(m_out.errorString());
    if (!put(localHeader(p)))
        return false;
    if (!m_out.seek(end))
        return fail(m_out.errorString());
    return true;
}

bool ZipPackage::finish() {
    if (!m_error.isEmpty())
        return false;
    const quint64 dirOffset = quint64(m_out.pos());
    QByteArray dir;
    for (const Part &p : m_parts) {
        QByteArray extra;
        const bool bigSizes = p.zip64;
        // An offset beyond 4 GiB needs the extra field even when the part's sizes fit.
        const bool bigOffset = p.header >= max32;
        if (bigSizes || bigOffset) {
            QByteArray fields;
            if (bigSizes) {
                // Only the overflowed fields are written, in the order plain size, packed size,
                // offset, as readers of the extra field expect.
                add(fields, p.plain, 8);
                add(fields, p.packed, 8);
            }
            if (bigOffset)
                add(fields, p.header, 8);
            add(extra, 1, 2);
            add(extra, quint64(fields.size()), 2);
            extra += fields;
        }
        const bool wide = bigSizes || bigOffset;
        add(dir, directoryEntrySig, 4);
        add(dir, wide ? 45 : 20, 2); // made by: MS-DOS attributes
        add(dir, wide ? 45 : 20, 2);
        add(dir, 0, 2);
        add(dir, p.method, 2);
        add(dir, p.time, 2);
        add(dir, p.date, 2);
        add(dir, p.crc, 4);
        add(dir, bigSizes ? max32 : p.packed, 4);
        add(dir, bigSizes ? max32 : p.plain, 4);
        add(dir, quint64(p.name.size()), 2);
        add(dir, quint64(extra.size()), 2);
        add(dir, 0, 2); // comment
        add(dir, 0, 2); // disk
        add(dir, 0, 2); // internal attributes
        add(dir, 0, 4); // external attributes
        add(dir, bigOffset ? max32 : p.header, 4);
        dir += p.name;
        dir += extra;
    }
    if (!put(dir))
        return false;
    const quint64 dirSize = quint64(dir.size());
    const quint64 count = m_parts.size();
    // A count of 0xFFFF is itself the overflow marker, so it already needs Zip64.
    const bool bigEnd = dirOffset >= max32 || dirSize >= max32 || count >= 0xFFFF;
    if (!m_zip64 && bigEnd)
        return fail(QStringLiteral("The workbook is larger than a zip without large-file records holds"));
    QByteArray end;
    if (m_zip64) {
        // The Zip64 end record starts right after the directory, and the locator that follows it
        // stores that offset.
        const quint64 zip64End = dirOffset + dirSize;
        add(end, zip64EndSig, 4);
        // 44 is the record's size without its first 12 bytes: 56 - 12.
        add(end, 44, 8);
        add(end, 45, 2);
        add(end, 45, 2);
        add(end, 0, 4);
        add(end, 0, 4);
        add(end, count, 8);
        add(end, count, 8);
        add(end, dirSize, 8);
        add(end, dirOffset, 8);
        add(end, zip64LocatorSig, 4);
        add(end, 0, 4);
        add(end, zip64End, 8);
        add(end, 1, 4);
    }
    add(end, endOfDirectorySig, 4);
    add(end, 0, 2);
    add(end, 0, 2);
    // When anything overflowed, the classic record holds only markers and readers take the values
    // from the Zip64 record. Otherwise it holds the real values, even when Zip64 records were
    // written.
    add(end, bigEnd ? 0xFFFF : count, 2);
    add(end, bigEnd ? 0xFFFF : count, 2);
    add(end, bigEnd ? max32 : dirSize, 4);
    add(end, bigEnd ? max32 : dirOffset, 4);
    add(end, 0, 2);
    if (!put(end))
        return false;
    // Buffered bytes are flushed now, so a full disk is reported here and not left unseen.
    if (!m_out.flush())
        return fail(m_out.errorString());
    return true;
}

} // namespace workbook
