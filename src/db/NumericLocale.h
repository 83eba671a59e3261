#pragma once

namespace db {

// Sets the C library's numeric locale to "C", so that everything formatting or parsing numbers
// through it (libxlsxwriter's printf of every cell value, width and height; libpq) writes and
// reads 1234.56 whatever the desktop's language. Called right after the application object is
// made, and by every test and benchmark program. What the user reads and types is formatted by
// QLocale, which does not depend on it (see cells/CellFormat.h).
void useFixedNumericLocale();

} // namespace db
