// Statement texts through the ":name" → "$n" translation.
#include "db/Query.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QString sql = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const db::ParsedStatement parsed = db::parseParameters(sql);
    // Every name found gets its placeholder, and a name is never empty.
    for (qsizetype i = 0; i < parsed.names.size(); ++i) {
        if (parsed.names[i].isEmpty() || !parsed.text.contains(QLatin1Char('$') + QString::number(i + 1)))
            std::abort();
    }
    // Nothing is added but placeholders: the text can only grow by the digits of "$n".
    if (parsed.names.isEmpty() && parsed.text != sql)
        std::abort();
    return 0;
}
