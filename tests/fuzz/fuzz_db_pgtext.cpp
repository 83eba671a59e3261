// Server text values (as a damaged or hostile server might send them) into typed columns.
#include "db/RowSet.h"

#include <QStringDecoder>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    const auto type = db::FieldType(data[0] % 9);
    const char *text = reinterpret_cast<const char *>(data + 1);
    const qsizetype len = qsizetype(size - 1);

    db::RowSet rows({db::FieldDef{QStringLiteral("v"), type}, db::FieldDef{QStringLiteral("w"), db::FieldType::WideMemo}});
    for (int i = 0; i < 3; ++i) {
        rows.appendPgText(0, text, len);
        rows.appendPgText(1, text, len);
        rows.finishRow();
    }
    for (qsizetype r = 0; r < rows.rowCount(); ++r) {
        (void)rows.asString(r, 0);
        (void)rows.asInteger(r, 0);
        (void)rows.value(r, 0);
    }
    // Valid UTF-8 arrives unchanged.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString expected = decoder(QByteArrayView(text, len));
    if (!decoder.hasError() && rows.text(2, 1) != expected)
        std::abort();
    rows.removeRow(1);
    if (rows.rowCount() != 2 || (!decoder.hasError() && rows.text(1, 1) != expected))
        std::abort();
    return 0;
}
