#include "NumericLocale.h"

#include <clocale>

namespace db {

// On Unix, Qt's application object calls setlocale(LC_ALL, "") while it is made: from then on a
// Romanian desktop (LANG or LC_NUMERIC ro_RO.UTF-8) gives the C library a decimal comma, and a
// workbook would hold "-69,5", which spreadsheet programs cut to -69 or refuse. On Windows the C
// runtime starts in "C" and Qt leaves it there (QLocale::system() reads the regional settings
// itself); it is set there as well, so both platforms run the same start-up and a stray
// setlocale before this call cannot matter. Only LC_NUMERIC: the other categories keep the
// user's settings (character classes for file names, messages).
void useFixedNumericLocale() { std::setlocale(LC_NUMERIC, "C"); }

} // namespace db
