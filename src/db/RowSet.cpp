#include "RowSet.h"

#include <QThreadPool>
#include <QTime>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace db {

namespace {

// Below this many rows a column stays encoded whatever it holds: the decision needs a sample
// big enough that values drawn at random from some tens of thousands no longer all look new.
constexpr qsizetype minRowsForPlain = 65536;

// "Mostly distinct": more than three quarters of the rows brought a value not seen before. A
// dictionary costs only its ids on top of a plain buffer even then, while a plain buffer
// wrongly chosen costs the whole text again: so the bar is high.
bool mostlyDistinct(qsizetype newValues, qsizetype rows) { return newValues * 4 > rows * 3; }

bool parseDigits(const char *&p, const char *end, int count, int &out) {
    int v = 0;
    for (int i = 0; i < count; ++i) {
        if (p >= end || *p < '0' || *p > '9')
            return false;
        v = v * 10 + (*p++ - '0');
    }
    out = v;
    return true;
}

// "YYYY-MM-DD" (years of more than four digits allowed, " BC" not) → Julian day.
bool parseIsoDate(const char *&p, const char *end, qint64 &jd) {
    int year = 0;
    int digits = 0;
    while (p < end && *p >= '0' && *p <= '9' && digits < 7) {
        year = year * 10 + (*p++ - '0');
        ++digits;
    }
    int month = 0, day = 0;
    if (digits < 4 || p >= end || *p++ != '-' || !parseDigits(p, end, 2, month) || p >= end || *p++ != '-'
        || !parseDigits(p, end, 2, day))
        return false;
    const QDate d(year, month, day);
    if (!d.isValid())
        return false;
    jd = d.toJulianDay();
    return true;
}

// "HH:MM:SS[.ffffff]" → milliseconds since midnight; a trailing time zone is ignored.
bool parseIsoTime(const char *&p, const char *end, qint64 &ms) {
    int h = 0, m = 0, s = 0;
    if (!parseDigits(p, end, 2, h) || p >= end || *p++ != ':' || !parseDigits(p, end, 2, m) || p >= end
        || *p++ != ':' || !parseDigits(p, end, 2, s))
        return false;
    int frac = 0, scale = 1000;
    if (p < end && *p == '.') {
        ++p;
        while (p < end && *p >= '0' && *p <= '9') {
            if (scale > 1) {
                scale /= 10;
                frac += (*p - '0') * scale;
            }
            ++p;
        }
    }
    ms = ((qint64(h) * 60 + m) * 60 + s) * 1000 + frac;
    return true;
}

QString bytesToString(const char *data, qsizetype len) { return QString::fromUtf8(data, len); }

quint32 hashOf(const char16_t *p, size_t n) { return quint32(qHash(QStringView(p, qsizetype(n)))); }

// Ids are read and written through memcpy: widening reads one width and writes another in the
// same buffer, which typed pointers would let the compiler reorder.
template <typename C> quint32 idAt(const C &c, qsizetype row) {
    switch (c.idWidth) {
    case 1: return c.ids[size_t(row)];
    case 2: {
        quint16 v;
        std::memcpy(&v, c.ids.data() + size_t(row) * 2, sizeof v);
        return v;
    }
    default: {
        quint32 v;
        std::memcpy(&v, c.ids.data() + size_t(row) * 4, sizeof v);
        return v;
    }
    }
}

} // namespace

namespace {
constexpr double powersOfTen[] = {1.0, 10.0, 100.0, 1000.0, 10000.0};
constexpr int maxFloatDigits = 4;

// n / 10^digits gives back exactly v.
bool scaledExactly(double v, int digits, qint32 &n) {
    const double scaled = v * powersOfTen[digits];
    if (!(std::fabs(scaled) <= 2147483647.0))
        return false;
    const qint64 candidate = std::llround(scaled);
    const double back = double(candidate) / powersOfTen[digits];
    if (std::memcmp(&back, &v, sizeof v) != 0) // bitwise: -0 is not 0
        return false;
    n = qint32(candidate);
    return true;
}
} // namespace

double RowSet::floatAt(const Column &c, qsizetype row) {
    return c.floatNarrow ? double(c.i32[size_t(row)]) / powersOfTen[c.floatDigits] : c.f[size_t(row)];
}

void RowSet::widenFloats(Column &c) {
    if (!c.floatNarrow)
        return;
    c.f.reserve(c.i32.size());
    for (qint32 n : c.i32)
        c.f.push_back(double(n) / powersOfTen[c.floatDigits]);
    decltype(c.i32)().swap(c.i32);
    c.floatNarrow = false;
}

void RowSet::appendFloat(Column &c, double v) {
    if (c.floatNarrow) {
        qint32 n = 0;
        for (int d = c.floatDigits; d <= maxFloatDigits; ++d) {
            if (!scaledExactly(v, d, n))
                continue;
            if (d > c.floatDigits) {
                // More decimals than so far: the values held are scaled up, if they still fit.
                const qint64 factor = qint64(powersOfTen[d - c.floatDigits]);
                bool fits = true;
                for (qint32 old : c.i32)
                    fits = fits && std::llabs(qint64(old) * factor) <= 2147483647;
                if (!fits)
                    break;
                for (qint32 &old : c.i32)
                    old = qint32(qint64(old) * factor);
                c.floatDigits = d;
            }
            c.i32.push_back(n);
            return;
        }
        widenFloats(c);
    }
    c.f.push_back(v);
}

void RowSet::setFields(FieldDefs fields) {
    m_fields = std::move(fields);
    m_columns.assign(m_fields.size(), Column{});
    m_rowCount = 0;
}

int RowSet::indexOf(QStringView name) const {
    for (int i = 0; i < m_fields.size(); ++i)
        if (QStringView(m_fields[i].name).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void RowSet::reserve(qsizetype rows) {
    for (int i = 0; i < columnCount(); ++i) {
        Column &c = m_columns[i];
        c.nulls.reserve(size_t(rows + 63) / 64);
        switch (m_fields[i].type) {
        case FieldType::Float:
            if (c.floatNarrow)
                c.i32.reserve(rows);
            else
                c.f.reserve(rows);
            break;
        case FieldType::LargeInt:
        case FieldType::DateTime: c.i64.reserve(rows); break;
        case FieldType::Integer:
        case FieldType::Date: c.i32.reserve(rows); break;
        case FieldType::Boolean: c.b.reserve(rows); break;
        default:
            if (c.encoded)
                c.ids.reserve(size_t(rows) * size_t(c.idWidth));
            else
                c.ends.reserve(rows);
            break;
        }
    }
}

namespace {
template <typename V> void squeezeVector(V &v) {
    // Copying costs time: only worth it when at least an eighth is spare.
    if (v.capacity() - v.size() > v.size() / 8)
        v.shrink_to_fit();
}
} // namespace

void RowSet::squeeze() {
    for (int col = 0; col < columnCount(); ++col)
        squeezeColumn(col);
}

void RowSet::squeezeColumn(int col) {
    Column &c = m_columns[size_t(col)];
    if (isTextType(m_fields[col].type) && c.encoded) {
        // The rows are all in: the final word on whether the dictionary pays. The lookup
        // table is only needed for appending; it is rebuilt if that ever happens.
        if (c.count >= minRowsForPlain && mostlyDistinct(qsizetype(c.ends.size()), c.count))
            makePlain(c);
        std::vector<quint64>().swap(c.table);
    }
    squeezeVector(c.nulls);
    squeezeVector(c.f);
    squeezeVector(c.i64);
    squeezeVector(c.i32);
    squeezeVector(c.b);
    squeezeVector(c.chars);
    squeezeVector(c.ends);
    squeezeVector(c.ids);
}

void RowSet::releaseInBackground(RowSet rows) {
    if (rows.m_rowCount == 0 && rows.memoryBytes() < (qsizetype(1) << 20))
        return;
    auto held = std::make_shared<RowSet>(std::move(rows));
    QThreadPool::globalInstance()->start([held = std::move(held)]() mutable { held.reset(); });
}

void RowSet::clear() {
    // Fresh columns: assigning empty ones would keep every buffer's capacity, and a closed
    // dataset would go on holding its rows' memory.
    std::vector<Column> fresh(size_t(m_fields.size()));
    m_columns.swap(fresh);
    m_rowCount = 0;
}

QStringView RowSet::text(qsizetype row, int col) const {
    const Column &c = m_columns[col];
    if (!isTextType(m_fields[col].type)) {
        return {};
    }
    const qsizetype at = c.encoded ? qsizetype(textId(row, col)) : row;
    const qint64 begin = at == 0 ? 0 : c.ends[size_t(at) - 1];
    return QStringView(c.chars.data() + begin, c.ends[size_t(at)] - begin);
}

quint32 RowSet::textId(qsizetype row, int col) const { return idAt(m_columns[col], row); }

QStringView RowSet::distinctText(int col, qsizetype id) const {
    const Column &c = m_columns[col];
    const qint64 begin = id == 0 ? 0 : c.ends[size_t(id) - 1];
    return QStringView(c.chars.data() + begin, c.ends[size_t(id)] - begin);
}

void RowSet::pushNullBit(Column &c, bool null) {
    const size_t bit = size_t(c.count++);
    if ((bit & 63) == 0)
        c.nulls.push_back(0);
    if (null)
        c.nulls[bit >> 6] |= quint64(1) << (bit & 63);
}

void RowSet::setId(Column &c, qsizetype row, quint32 id) {
    switch (c.idWidth) {
    case 1: c.ids[size_t(row)] = std::uint8_t(id); break;
    case 2: {
        const quint16 v = quint16(id);
        std::memcpy(c.ids.data() + size_t(row) * 2, &v, sizeof v);
        break;
    }
    default: std::memcpy(c.ids.data() + size_t(row) * 4, &id, sizeof id); break;
    }
}


void RowSet::rebuildTable(Column &c) {
    size_t size = 64;
    while (size < c.ends.size() * 2 + 2)
        size *= 2;
    std::vector<quint64> old;
    old.swap(c.table);
    c.table.assign(size, 0);
    const size_t mask = size - 1;
    auto place = [&c, mask](quint64 slot) {
        size_t s = size_t(slot >> 32) & mask;
        while (c.table[s] != 0)
            s = (s + 1) & mask;
        c.table[s] = slot;
    };
    if (!old.empty()) {
        // Growing: each slot carries its value's hash, so no value is read or hashed again
        // (at half a million values this is what keeps the fetch's slice short).
        for (const quint64 slot : old)
            if (slot != 0)
                place(slot);
        return;
    }
    for (size_t id = 0; id < c.ends.size(); ++id) {
        const size_t begin = id == 0 ? 0 : size_t(c.ends[id - 1]);
        const quint32 h = hashOf(c.chars.data() + begin, size_t(c.ends[id]) - begin);
        place((quint64(h) << 32) | (id + 1));
    }
}

quint32 RowSet::intern(Column &c, size_t from) {
    const char16_t *value = c.chars.data() + from;
    const size_t len = c.chars.size() - from;
    auto sameAs = [&](size_t id) {
        const size_t begin = id == 0 ? 0 : size_t(c.ends[id - 1]);
        return size_t(c.ends[id]) - begin == len && std::equal(value, value + len, c.chars.data() + begin);
    };
    // Sorted results repeat the previous row's value in runs: no hashing for those.
    if (c.lastId >= 0 && sameAs(size_t(c.lastId))) {
        c.chars.resize(from);
        return quint32(c.lastId);
    }
    const quint32 h = hashOf(value, len);
    if (c.table.empty() || (c.ends.size() + 1) * 2 > c.table.size())
        rebuildTable(c);
    const size_t mask = c.table.size() - 1;
    size_t s = h & mask;
    while (const quint64 slot = c.table[s]) {
        const size_t id = size_t(slot & 0xFFFFFFFFu) - 1;
        if (quint32(slot >> 32) == h && sameAs(id)) {
            c.chars.resize(from);
            c.lastId = qint32(id);
            return quint32(id);
        }
        s = (s + 1) & mask;
    }
    const quint32 id = quint32(c.ends.size());
    c.ends.push_back(qint64(c.chars.size()));
    c.table[s] = (quint64(h) << 32) | (id + 1);
    c.lastId = qint32(id);
    if (len == 0)
        c.emptyId = qint32(id);
    // Wider ids once the pool outgrows the current width: one copy, as rarely as doubling.
    const int need = id < 0x100 ? 1 : id < 0x10000 ? 2 : 4;
    if (need > c.idWidth) {
        // In place from the last row back: a row's wider slot never covers an unread narrower one.
        const qsizetype rows = qsizetype(c.ids.size()) / c.idWidth;
        c.ids.reserve(c.ids.capacity() / size_t(c.idWidth) * size_t(need));
        c.ids.resize(size_t(rows) * size_t(need));
        const int old = c.idWidth;
        for (qsizetype r = rows - 1; r >= 0; --r) {
            c.idWidth = old;
            const quint32 v = idAt(c, r);
            c.idWidth = need;
            setId(c, r, v);
        }
        c.idWidth = need;
    }
    return id;
}

void RowSet::finishText(Column &c, size_t from) {
    if (!c.encoded) {
        c.ends.push_back(qint64(c.chars.size()));
        return;
    }
    const quint32 id = intern(c, from);
    const size_t at = c.ids.size();
    c.ids.resize(at + size_t(c.idWidth));
    setId(c, qsizetype(at) / c.idWidth, id);
    maybeMakePlain(c);
}

// Checked each time the row count doubles, on the rows since the previous check, so that a
// column that turns unique half-way is caught, one that starts unique and then repeats is not,
// and the checks and the one conversion cost no more than the appending itself.
void RowSet::maybeMakePlain(Column &c) {
    const qsizetype n = c.count;
    if ((n & (n - 1)) != 0)
        return;
    const qsizetype fresh = qsizetype(c.ends.size()) - c.distinctAtCheck;
    if (n >= minRowsForPlain && mostlyDistinct(fresh, n / 2)) {
        makePlain(c);
        return;
    }
    c.distinctAtCheck = qsizetype(c.ends.size());
}

void RowSet::makePlain(Column &c) {
    const qsizetype rows = qsizetype(c.ids.size()) / c.idWidth;
    decltype(c.chars) chars;
    decltype(c.ends) ends;
    size_t total = 0;
    for (qsizetype r = 0; r < rows; ++r) {
        const quint32 id = idAt(c, r);
        total += size_t(c.ends[id] - (id == 0 ? 0 : c.ends[id - 1]));
    }
    chars.reserve(total + total / 2);
    ends.reserve(size_t(rows) + size_t(rows) / 2);
    for (qsizetype r = 0; r < rows; ++r) {
        const quint32 id = idAt(c, r);
        const qint64 begin = id == 0 ? 0 : c.ends[id - 1];
        chars.insert(chars.end(), c.chars.begin() + begin, c.chars.begin() + c.ends[id]);
        ends.push_back(qint64(chars.size()));
    }
    c.encoded = false;
    c.chars.swap(chars);
    c.ends.swap(ends);
    decltype(c.ids)().swap(c.ids);
    c.idWidth = 1;
    std::vector<quint64>().swap(c.table);
    c.lastId = -1;
    c.emptyId = -1;
}

qint64 RowSet::int64(qsizetype row, int col) const {
    const Column &c = m_columns[col];
    switch (m_fields[col].type) {
    case FieldType::Integer:
    case FieldType::Date: return c.i32[row];
    case FieldType::Boolean: return c.b[row];
    case FieldType::Float: {
        // Out-of-range and NaN values have no integer; converting them is undefined behaviour.
        const double v = floatAt(c, row);
        if (std::isnan(v))
            return 0;
        if (v >= 9223372036854775807.0)
            return std::numeric_limits<qint64>::max();
        if (v <= -9223372036854775808.0)
            return std::numeric_limits<qint64>::min();
        return qint64(v);
    }
    default: return c.i64.empty() ? 0 : c.i64[row];
    }
}

double RowSet::real(qsizetype row, int col) const {
    const Column &c = m_columns[col];
    switch (m_fields[col].type) {
    case FieldType::Float: return floatAt(c, row);
    case FieldType::Integer: return c.i32[row];
    case FieldType::LargeInt: return double(c.i64[row]);
    default: return 0.0;
    }
}

QDate RowSet::date(qsizetype row, int col) const {
    if (isNull(row, col))
        return {};
    if (m_fields[col].type == FieldType::DateTime)
        return DateTimeKey::date(m_columns[col].i64[row]);
    return QDate::fromJulianDay(m_columns[col].i32[row]);
}

QDateTime RowSet::dateTime(qsizetype row, int col) const {
    if (isNull(row, col))
        return {};
    if (m_fields[col].type == FieldType::Date)
        return QDateTime(date(row, col), QTime(0, 0));
    return DateTimeKey::dateTime(m_columns[col].i64[row]);
}

QVariant RowSet::value(qsizetype row, int col) const {
    if (isNull(row, col))
        return {};
    switch (m_fields[col].type) {
    case FieldType::WideString:
    case FieldType::WideMemo:
    case FieldType::Unknown: return string(row, col);
    case FieldType::Integer: return int32(row, col);
    case FieldType::LargeInt: return int64(row, col);
    case FieldType::Float: return real(row, col);
    case FieldType::Boolean: return boolean(row, col);
    case FieldType::Date: return date(row, col);
    case FieldType::DateTime: return dateTime(row, col);
    }
    return {};
}

QString RowSet::asString(qsizetype row, int col) const {
    if (isNull(row, col))
        return {};
    switch (m_fields[col].type) {
    case FieldType::WideString:
    case FieldType::WideMemo:
    case FieldType::Unknown: return string(row, col);
    case FieldType::Integer: return QString::number(int32(row, col));
    case FieldType::LargeInt: return QString::number(int64(row, col));
    case FieldType::Float: return QString::number(real(row, col), 'g', 15);
    case FieldType::Boolean: return boolean(row, col) ? QStringLiteral("True") : QStringLiteral("False");
    case FieldType::Date: return date(row, col).toString(Qt::ISODate);
    case FieldType::DateTime: {
        // From its parts: a local time in a daylight-saving gap is an invalid QDateTime, whose
        // own text is empty, yet it is the server's value.
        const QDateTime dt = dateTime(row, col);
        return dt.date().toString(Qt::ISODate) + QLatin1Char(' ') + dt.time().toString(QStringLiteral("HH:mm:ss"));
    }
    }
    return {};
}

qint64 RowSet::asInteger(qsizetype row, int col) const {
    if (isNull(row, col))
        return 0;
    const FieldType t = m_fields[col].type;
    if (isTextType(t))
        return text(row, col).trimmed().toLongLong();
    return int64(row, col);
}

void RowSet::pushDefault(int col) {
    Column &c = m_columns[col];
    switch (m_fields[col].type) {
    case FieldType::Float: appendFloat(c, 0.0); break;
    case FieldType::LargeInt:
    case FieldType::DateTime: c.i64.push_back(0); break;
    case FieldType::Integer:
    case FieldType::Date: c.i32.push_back(0); break;
    case FieldType::Boolean: c.b.push_back(0); break;
    default:
        if (c.encoded && c.emptyId >= 0) {
            // NULL is frequent: no hashing for it once "" has an id
            const size_t at = c.ids.size();
            c.ids.resize(at + size_t(c.idWidth));
            setId(c, qsizetype(at) / c.idWidth, quint32(c.emptyId));
            maybeMakePlain(c);
        } else {
            finishText(c, c.chars.size());
        }
        break;
    }
}

void RowSet::appendNull(int col) {
    pushNullBit(m_columns[col], true);
    pushDefault(col);
}

// Appends UTF-8 as UTF-16 without an intermediate QString; malformed bytes become U+FFFD.
void RowSet::appendUtf8(Column &c, const char *data, qsizetype len) {
    auto &out = c.chars;
    const size_t from = out.size();
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    const auto *end = p + len;
    // Grow geometrically: reserving exactly what each value needs makes every append copy the
    // whole column, which turns a big fetch quadratic.
    if (out.capacity() < out.size() + size_t(len))
        out.reserve(std::max(out.size() + size_t(len), out.capacity() * 2));
    while (p < end) {
        const unsigned char b0 = *p;
        if (b0 < 0x80) {
            out.push_back(b0);
            ++p;
            continue;
        }
        char32_t cp = 0xFFFD;
        int need = 0;
        char32_t min = 0;
        if ((b0 & 0xE0) == 0xC0) { cp = b0 & 0x1F; need = 1; min = 0x80; }
        else if ((b0 & 0xF0) == 0xE0) { cp = b0 & 0x0F; need = 2; min = 0x800; }
        else if ((b0 & 0xF8) == 0xF0) { cp = b0 & 0x07; need = 3; min = 0x10000; }
        else { out.push_back(0xFFFD); ++p; continue; }
        if (end - p <= need) { out.push_back(0xFFFD); ++p; continue; }
        bool ok = true;
        for (int i = 1; i <= need; ++i) {
            if ((p[i] & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            ++p;
            continue;
        }
        p += need + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    finishText(c, from);
}

namespace {

// The double a decimal text beyond a double's range rounds to: ±infinity when its magnitude
// is too large, zero (with the text's sign) when too small. Only called for texts from_chars read whole and found
// out of range, so the magnitude is far from 1 either way and its order of ten decides.
double outOfRangeDouble(const char *p, const char *end) {
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+'))
        ++p;
    qint64 order = 0; // the power of ten of the first digit that is not zero
    bool seenDigit = false, afterPoint = false;
    for (; p < end && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            afterPoint = true;
        } else if (!seenDigit && *p == '0') {
            if (afterPoint)
                --order;
        } else if (!seenDigit) {
            seenDigit = true;
            if (afterPoint)
                --order;
        } else if (!afterPoint) {
            ++order;
        }
    }
    qint64 exponent = 0;
    if (p < end) {
        ++p;
        const bool down = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+'))
            ++p;
        for (; p < end; ++p)
            exponent = std::min<qint64>(exponent * 10 + (*p - '0'), qint64(1) << 40);
        if (down)
            exponent = -exponent;
    }
    if (!seenDigit || order + exponent < 0)
        return negative ? -0.0 : 0.0; // as the rounding of the text gives it
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
}

} // namespace

void RowSet::appendPgText(int col, const char *data, qsizetype len) {
    Column &c = m_columns[col];
    const char *p = data;
    const char *end = data + len;
    bool ok = true;
    switch (m_fields[col].type) {
    case FieldType::WideString:
    case FieldType::WideMemo:
    case FieldType::Unknown:
        pushNullBit(c, false);
        appendUtf8(c, data, len);
        return;
    case FieldType::Integer: {
        qint32 v = 0;
        ok = std::from_chars(p, end, v).ec == std::errc();
        if (ok) { pushNullBit(c, false); c.i32.push_back(v); return; }
        break;
    }
    case FieldType::LargeInt: {
        qint64 v = 0;
        ok = std::from_chars(p, end, v).ec == std::errc();
        if (ok) { pushNullBit(c, false); c.i64.push_back(v); return; }
        break;
    }
    case FieldType::Float: {
        double v = 0;
        auto r = std::from_chars(p, end, v);
        if (r.ec == std::errc::result_out_of_range && r.ptr == end) {
            // A numeric beyond a double's range (1e400, -1e-400): from_chars leaves the value
            // alone, and Qt's and the C library's conversions report it as failed.
            v = outOfRangeDouble(p, end);
        } else if (r.ec != std::errc()) {
            const QString s = bytesToString(data, len);
            if (s == QLatin1String("Infinity")) v = std::numeric_limits<double>::infinity();
            else if (s == QLatin1String("-Infinity")) v = -std::numeric_limits<double>::infinity();
            else if (s == QLatin1String("NaN")) v = std::numeric_limits<double>::quiet_NaN();
            else ok = false;
        }
        if (ok) { pushNullBit(c, false); appendFloat(c, v); return; }
        break;
    }
    case FieldType::Boolean:
        pushNullBit(c, false);
        c.b.push_back(len > 0 && (data[0] == 't' || data[0] == 'T' || data[0] == '1') ? 1 : 0);
        return;
    case FieldType::Date: {
        qint64 jd = 0;
        if (parseIsoDate(p, end, jd) && p == end) { pushNullBit(c, false); c.i32.push_back(qint32(jd)); return; }
        break;
    }
    case FieldType::DateTime: {
        qint64 jd = 0, ms = 0;
        if (parseIsoDate(p, end, jd)) {
            if (p < end && (*p == ' ' || *p == 'T')) {
                ++p;
                if (!parseIsoTime(p, end, ms))
                    break;
            }
            pushNullBit(c, false);
            c.i64.push_back(DateTimeKey::of(jd, ms));
            return;
        }
        break;
    }
    }
    // A value the column type cannot hold ("infinity" dates, BC years, ...) reads as NULL.
    appendNull(col);
}

void RowSet::appendValue(int col, const QVariant &value) {
    if (!value.isValid() || value.isNull()) {
        appendNull(col);
        return;
    }
    Column &c = m_columns[col];
    pushNullBit(c, false);
    switch (m_fields[col].type) {
    case FieldType::Float: appendFloat(c, value.toDouble()); break;
    case FieldType::LargeInt: c.i64.push_back(value.toLongLong()); break;
    case FieldType::DateTime: {
        c.i64.push_back(DateTimeKey::of(value.toDateTime()));
        break;
    }
    case FieldType::Integer: c.i32.push_back(value.toInt()); break;
    case FieldType::Date: c.i32.push_back(qint32(value.toDate().toJulianDay())); break;
    case FieldType::Boolean: c.b.push_back(value.toBool() ? 1 : 0); break;
    default: {
        const QString s = value.toString();
        const size_t from = c.chars.size();
        c.chars.insert(c.chars.end(), s.utf16(), s.utf16() + s.size());
        finishText(c, from);
        break;
    }
    }
}

void RowSet::finishRow() { ++m_rowCount; }

qsizetype RowSet::appendNullRow() {
    for (int col = 0; col < columnCount(); ++col)
        appendNull(col);
    return m_rowCount++;
}

void RowSet::assign(qsizetype row, int col, const QVariant &value) {
    Column &c = m_columns[col];
    const bool null = !value.isValid() || value.isNull();
    const quint64 bit = quint64(1) << (size_t(row) & 63);
    if (null)
        c.nulls[size_t(row) >> 6] |= bit;
    else
        c.nulls[size_t(row) >> 6] &= ~bit;
    switch (m_fields[col].type) {
    case FieldType::Float:
        widenFloats(c); // an edit of one row: the column need not stay narrow
        c.f[row] = null ? 0.0 : value.toDouble();
        break;
    case FieldType::LargeInt: c.i64[row] = null ? 0 : value.toLongLong(); break;
    case FieldType::DateTime: {
        c.i64[row] = null ? 0 : DateTimeKey::of(value.toDateTime());
        break;
    }
    case FieldType::Integer: c.i32[row] = null ? 0 : value.toInt(); break;
    case FieldType::Date: c.i32[row] = null ? 0 : qint32(value.toDate().toJulianDay()); break;
    case FieldType::Boolean: c.b[row] = (!null && value.toBool()) ? 1 : 0; break;
    default: {
        const QString s = null ? QString() : value.toString();
        if (c.encoded) {
            const size_t from = c.chars.size();
            c.chars.insert(c.chars.end(), s.utf16(), s.utf16() + s.size());
            setId(c, row, intern(c, from));
            break;
        }
        const qint64 begin = row == 0 ? 0 : c.ends[row - 1];
        const qint64 oldLen = c.ends[row] - begin;
        const qint64 delta = qint64(s.size()) - oldLen;
        c.chars.erase(c.chars.begin() + begin, c.chars.begin() + begin + oldLen);
        c.chars.insert(c.chars.begin() + begin, s.utf16(), s.utf16() + s.size());
        for (size_t r = size_t(row); r < c.ends.size(); ++r)
            c.ends[r] += delta;
        break;
    }
    }
}

void RowSet::setValue(qsizetype row, int col, const QVariant &value) { assign(row, col, value); }

void RowSet::removeRow(qsizetype row) {
    for (int col = 0; col < columnCount(); ++col) {
        Column &c = m_columns[col];
        // Every later null bit moves down by one.
        const size_t w = size_t(row) >> 6;
        const quint64 below = (quint64(1) << (size_t(row) & 63)) - 1;
        quint64 &first = c.nulls[w];
        first = (first & below) | ((first >> 1) & ~below);
        for (size_t i = w; i + 1 < c.nulls.size(); ++i) {
            c.nulls[i] |= c.nulls[i + 1] << 63;
            c.nulls[i + 1] >>= 1;
        }
        --c.count;
        if ((size_t(c.count) & 63) == 0)
            c.nulls.pop_back();
        switch (m_fields[col].type) {
        case FieldType::Float:
            if (c.floatNarrow)
                c.i32.erase(c.i32.begin() + row);
            else
                c.f.erase(c.f.begin() + row);
            break;
        case FieldType::LargeInt:
        case FieldType::DateTime: c.i64.erase(c.i64.begin() + row); break;
        case FieldType::Integer:
        case FieldType::Date: c.i32.erase(c.i32.begin() + row); break;
        case FieldType::Boolean: c.b.erase(c.b.begin() + row); break;
        default: {
            if (c.encoded) {
                c.ids.erase(c.ids.begin() + row * c.idWidth, c.ids.begin() + (row + 1) * c.idWidth);
                break;
            }
            const qint64 begin = row == 0 ? 0 : c.ends[row - 1];
            const qint64 len = c.ends[row] - begin;
            c.chars.erase(c.chars.begin() + begin, c.chars.begin() + begin + len);
            c.ends.erase(c.ends.begin() + row);
            for (size_t r = size_t(row); r < c.ends.size(); ++r)
                c.ends[r] -= len;
            break;
        }
        }
    }
    --m_rowCount;
}

qsizetype RowSet::memoryBytes() const {
    qsizetype total = 0;
    for (const Column &c : m_columns) {
        total += qsizetype(c.nulls.capacity() * sizeof(quint64) + c.ids.capacity() + c.table.capacity() * sizeof(quint64) + c.f.capacity() * sizeof(double) + c.i64.capacity() * sizeof(qint64)
                           + c.i32.capacity() * sizeof(qint32) + c.b.capacity() + c.chars.capacity() * sizeof(char16_t)
                           + c.ends.capacity() * sizeof(qint64));
    }
    return total;
}

} // namespace db
