// Linked into every test and benchmark program: the C library's numeric locale is "C" from the
// moment the application object is made, as in the program itself (src/app/wQelTarno.cpp).
// Qt calls a start-up function from the application object's constructor, after it has taken
// the desktop's locale, so the suites need no start-up code of their own. A program without an
// application object never leaves the C library's start-up locale, which is "C".
#include "db/NumericLocale.h"

#include <QCoreApplication>

namespace {
void fixNumericLocale() { db::useFixedNumericLocale(); }
} // namespace

Q_COREAPP_STARTUP_FUNCTION(fixNumericLocale)
