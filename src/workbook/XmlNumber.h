#pragma once

#include <cstddef>

namespace workbook {

// The text a sheet cell's <v> holds for a finite double: the shortest digits that read back as
// exactly this double (std::to_chars), laid out as the C library's "%.16G" lays them out (plain
// from 0.0001 up to below 1E+16, otherwise a mantissa with "E-05", "E+20"). The double read back
// is the same as from libxlsxwriter's "%.16G" text wherever that one is exact; the text may be
// shorter ("8328.78" where "%.16G" gives "8328.780000000001" for the same double), and a value
// that needs 17 digits keeps them where "%.16G" would round it to another double. Locale-free.
// Writes at most xmlNumberMaxChars characters to `out` (no terminating NUL); returns how many.
// NaN and infinities are the caller's business: a workbook cannot hold them as numbers.
constexpr std::size_t xmlNumberMaxChars = 32;
std::size_t writeXmlNumber(char *out, double value);

} // namespace workbook
