/*
 * Lays out a finite double as a sheet cell's number text. std::to_chars gives the shortest digits
 * that read back as the same double, in scientific form, and the function copies them either
 * plainly or with an E exponent.
 */
#include "XmlNumber.h"

#include <charconv>
#include <cstring>

namespace workbook {

std::size_t writeXmlNumber(char *out, double value) {
    char sci[xmlNumberMaxChars];
    const std::to_chars_result r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    // "-d.ddde+XX": the sign, the digits without the point, the decimal exponent.
    const char *p = sci;
    char *o = out;
    if (*p == '-')
        *o++ = *p++;
    char digits[20];
    int n = 0;
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p != '.')
            digits[n++] = *p;
    int exponent = 0;
    // std::from_chars takes no leading '+', so it is stepped over; a '-' is left in and makes the
    // exponent negative.
    std::from_chars(p + 1 + (p[1] == '+'), r.ptr, exponent);
    while (n > 1 && digits[n - 1] == '0')
        --n;
    if (n == 1 && digits[0] == '0') {
        *o++ = '0';
        return std::size_t(o - out);
    }
    // These are the same switch points as %.16G: 1.5e-05 becomes "1.5E-05" and 2e+20 becomes
    // "2E+20".
    if (exponent < -4 || exponent >= 16) {
        *o++ = digits[0];
        if (n > 1) {
            *o++ = '.';
            std::memcpy(o, digits + 1, std::size_t(n - 1));
            o += n - 1;
        }
        *o++ = 'E';
        *o++ = exponent < 0 ? '-' : '+';
        const int e = exponent < 0 ? -exponent : exponent;
        if (e >= 100)
            *o++ = char('0' + e / 100);
        *o++ = char('0' + e / 10 % 10);
        *o++ = char('0' + e % 10);
    } else if (exponent < 0) {
        *o++ = '0';
        *o++ = '.';
        // With exponent -3 (0.0012), two zeros follow the point before the digits "12", giving
        // "0.0012".
        for (int i = -1; i > exponent; --i)
            *o++ = '0';
        std::memcpy(o, digits, std::size_t(n));
        o += n;
    } else {
        const int whole = exponent + 1;
        // 8328.78 has digits 832878 and exponent 3, so four whole digits "8328" are followed by
        // ".78"; 1e+02 is padded with zeros to "100".
        for (int i = 0; i < whole; ++i)
            *o++ = i < n ? digits[i] : '0';
        if (n > whole) {
            *o++ = '.';
            std::memcpy(o, digits + whole, std::size_t(n - whole));
            o += n - whole;
        }
    }
    return std::size_t(o - out);
}

} // namespace workbook
