#pragma once

#include <QString>
#include <QtGlobal>

namespace cells {

// 128-bit integers (GCC and Clang, MinGW included): a sum of 64-bit values that cannot overflow.
__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

// An exact sum of decimal numbers, as the server's SUM over a numeric column gives it: the
// values are held as one 128-bit integer of units at the largest scale (decimals) seen so far,
// never as a running double, so a million amounts add up to the cent whatever their order.
//
// Doubles are read back as the decimal the server sent: a value that came from a decimal text
// of at most 15 significant digits is that text's nearest double, and no other such text has
// the same nearest double, so the double's 15 significant digits are the text.
// A double from anywhere else counts as those 15 digits, as its cell shows it. NaN and the
// infinities follow the server's rules (NaN wins; +inf and -inf make NaN). A sum
// whose units no longer fit (about 38 digits, decimals included) is not made up: it says so
// (overflowed()) and shows no digits.
//
// It counts nothing itself and knows nothing of locales: text() is the C notation.
class DecimalSum {
public:
    static constexpr int MaxScale = 30;

    // units / 10^scale, scale 0..MaxScale.
    void addScaled(Int128 units, int scale);
    void addDouble(double value);
    void add(const DecimalSum &other);

    bool isNaN() const { return m_special == Special::NaN; }
    bool isInfinite() const { return m_special == Special::PlusInf || m_special == Special::MinusInf; }
    bool overflowed() const { return m_special == Special::Overflow; }
    bool isFinite() const { return m_special == Special::None; }
    bool isZero() const { return isFinite() && m_units == 0; }
    int scale() const { return m_scale; }

    // The exact value: "-1234.5", "0", "NaN", "Infinity", "-Infinity"; trailing zero decimals
    // are left out, as a number cell shows them. "" once overflowed.
    QString text() const;
    // The value divided by `count` (> 0), rounded once, half away from zero, to `digits`
    // significant digits (as a number cell shows a value), in the same notation.
    QString dividedText(qint64 count, int digits = 15) const;
    // The nearest double (for a workbook's cached value, and for ordering).
    double toDouble() const;

    // A double as the decimal it was read from: units / 10^scale. False for NaN, infinities
    // and values whose decimal needs more than MaxScale decimals or 38 digits.
    static bool decimalOf(double value, Int128 &units, int &scale);

private:
    enum class Special { None, NaN, PlusInf, MinusInf, Overflow };
    void addSpecial(Special s);

    Int128 m_units = 0;
    int m_scale = 0;
    Special m_special = Special::None;
};

} // namespace cells
