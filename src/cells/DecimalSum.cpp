#include "DecimalSum.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

namespace cells {

namespace {


constexpr double doublePowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

Int128 power10(int n) {
    Int128 p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

// The decimal digits of an unsigned value, most significant first ("0" for 0).
QByteArray digitsOf(UInt128 v) {
    if (v == 0)
        return QByteArrayLiteral("0");
    char buf[48];
    int i = int(sizeof buf);
    while (v > 0) {
        buf[--i] = char('0' + int(v % 10));
        v /= 10;
    }
    return QByteArray(buf + i, int(sizeof buf) - i);
}

// Digits with the decimal point `point` digits from the left (may be <= 0 or past the end),
// as a number cell writes it: no leading zeros but one, no trailing zero decimals.
QString plainText(bool negative, const QByteArray &digits, qsizetype point) {
    QByteArray whole, fraction;
    if (point <= 0) {
        whole = "0";
        fraction = QByteArray(-point, '0') + digits;
    } else if (point >= digits.size()) {
        whole = digits + QByteArray(point - digits.size(), '0');
    } else {
        whole = digits.left(point);
        fraction = digits.mid(point);
    }
    qsizetype lead = 0;
    while (lead + 1 < whole.size() && whole[lead] == '0')
        ++lead;
    whole = whole.mid(lead);
    while (!fraction.isEmpty() && fraction.back() == '0')
        fraction.chop(1);
    const bool zero = whole == "0" && fraction.isEmpty();
    QByteArray out = (negative && !zero) ? QByteArrayLiteral("-") : QByteArray();
    out += whole;
    if (!fraction.isEmpty())
        out += '.' + fraction;
    return QString::fromLatin1(out);
}

UInt128 magnitude(Int128 v) { return v < 0 ? UInt128(0) - UInt128(v) : UInt128(v); }

} // namespace

bool DecimalSum::decimalOf(double value, Int128 &units, int &scale) {
    if (!std::isfinite(value))
        return false;
    // Most amounts have a few decimals: try those first, no text needed. A decimal of at most
    // 15 significant digits whose nearest double is `value` is the one it was read from.
    for (int d = 0; d < int(std::size(doublePowers)); ++d) {
        const double scaled = value * doublePowers[d];
        if (!(std::fabs(scaled) < 1e15))
            break;
        const double n = std::nearbyint(scaled);
        if (n / doublePowers[d] == value) {
            units = Int128(qint64(n));
            scale = d;
            return true;
        }
    }
    // Otherwise its text to 15 significant digits, which is that decimal; a double that came
    // from elsewhere (0.1 + 0.2) counts as its cell shows it.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    if (res.ec != std::errc())
        return false;
    // d[.ddd]e±xx
    const char *p = buf;
    const char *end = res.ptr;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    Int128 mantissa = 0;
    int fractionDigits = 0;
    bool inFraction = false;
    for (; p < end && *p != 'e'; ++p) {
        if (*p == '.') {
            inFraction = true;
            continue;
        }
        mantissa = mantissa * 10 + (*p - '0');
        if (inFraction)
            ++fractionDigits;
    }
    int exponent = 0;
    if (p < end && *p == 'e') {
        ++p;
        std::from_chars(p + (*p == '+' ? 1 : 0), end, exponent);
    }
    int s = fractionDigits - exponent;
    if (s < 0) {
        if (-s > 20)
            return false;
        mantissa *= power10(-s);
        s = 0;
    }
    // trailing zeros of the mantissa add no decimals
    while (s > 0 && mantissa % 10 == 0) {
        mantissa /= 10;
        --s;
    }
    if (s > MaxScale)
        return false;
    units = negative ? -mantissa : mantissa;
    scale = s;
    return true;
}

void DecimalSum::addSpecial(Special s) {
    if (m_special == Special::NaN || m_special == s)
        return;
    if (s == Special::NaN) {
        m_special = s;
        return;
    }
    if (s == Special::Overflow) {
        // NaN and infinities are what the server answers whatever the finite values: they win.
        if (m_special == Special::None)
            m_special = s;
        return;
    }
    // an infinity
    if (m_special == Special::None || m_special == Special::Overflow)
        m_special = s;
    else
        m_special = Special::NaN; // +inf and -inf
}

void DecimalSum::addScaled(Int128 units, int scale) {
    if (m_special != Special::None)
        return;
    if (scale < 0 || scale > MaxScale) {
        addSpecial(Special::Overflow);
        return;
    }
    if (scale > m_scale) {
        const Int128 factor = power10(scale - m_scale);
        Int128 widened;
        if (__builtin_mul_overflow(m_units, factor, &widened)) {
            addSpecial(Special::Overflow);
            return;
        }
        m_units = widened;
        m_scale = scale;
    } else if (scale < m_scale) {
        if (__builtin_mul_overflow(units, power10(m_scale - scale), &units)) {
            addSpecial(Special::Overflow);
            return;
        }
    }
    if (__builtin_add_overflow(m_units, units, &m_units))
        addSpecial(Special::Overflow);
}

void DecimalSum::addDouble(double value) {
    if (std::isnan(value)) {
        addSpecial(Special::NaN);
        return;
    }
    if (std::isinf(value)) {
        addSpecial(value > 0 ? Special::PlusInf : Special::MinusInf);
        return;
    }
    Int128 units;
    int scale;
    if (!decimalOf(value, units, scale)) {
        addSpecial(Special::Overflow);
        return;
    }
    addScaled(units, scale);
}

void DecimalSum::add(const DecimalSum &other) {
    if (other.m_special != Special::None) {
        addSpecial(other.m_special);
        return;
    }
    addScaled(other.m_units, other.m_scale);
}

QString DecimalSum::text() const {
    switch (m_special) {
    case Special::NaN: return QStringLiteral("NaN");
    case Special::PlusInf: return QStringLiteral("Infinity");
    case Special::MinusInf: return QStringLiteral("-Infinity");
    case Special::Overflow: return {};
    case Special::None: break;
    }
    const QByteArray digits = digitsOf(magnitude(m_units));
    return plainText(m_units < 0, digits, digits.size() - m_scale);
}

QString DecimalSum::dividedText(qint64 count, int digits) const {
    if (m_special != Special::None || count <= 0)
        return text();
    digits = std::clamp(digits, 1, 30);
    const UInt128 u = magnitude(m_units);
    const UInt128 c = UInt128(count);
    // The quotient's digits: the integer part, then decimals until one digit past the last
    // kept one is known (or the division comes out even).
    const UInt128 whole = u / c;
    UInt128 rest = u % c;
    QByteArray ds = whole == 0 ? QByteArray() : digitsOf(whole);
    qsizetype point = ds.size() - m_scale;
    qsizetype leadingZeros = 0; // zeros before the first significant digit, decimals only
    auto significant = [&] { return ds.size() - leadingZeros; };
    while (rest != 0 && significant() <= digits) {
        rest *= 10;
        const char d = char('0' + int(rest / c));
        rest %= c;
        if (ds.size() == leadingZeros && d == '0')
            ++leadingZeros;
        ds.append(d);
    }
    if (ds.isEmpty())
        return QStringLiteral("0");
    if (significant() > digits) {
        // rounded once, half away from zero, as the server rounds a numeric
        const qsizetype cut = leadingZeros + digits;
        const bool up = ds[cut] >= '5';
        ds.truncate(cut);
        if (up) {
            qsizetype i = ds.size() - 1;
            while (i >= 0 && ds[i] == '9') {
                ds[i] = '0';
                --i;
            }
            if (i >= 0) {
                ds[i] = char(ds[i] + 1);
            } else {
                ds.prepend('1');
                ++point;
            }
        }
        // digits of the integer part past the cut read as zeros: plainText pads up to `point`
    }
    return plainText(m_units < 0, ds, point);
}

double DecimalSum::toDouble() const {
    switch (m_special) {
    case Special::NaN: return std::numeric_limits<double>::quiet_NaN();
    case Special::PlusInf: return std::numeric_limits<double>::infinity();
    case Special::MinusInf: return -std::numeric_limits<double>::infinity();
    case Special::Overflow: return std::numeric_limits<double>::quiet_NaN();
    case Special::None: break;
    }
    // Through the exact text: the nearest double, not a product of two rounded ones.
    const QByteArray t = text().toLatin1();
    double v = 0;
    std::from_chars(t.constData(), t.constData() + t.size(), v);
    return v;
}

} // namespace cells
