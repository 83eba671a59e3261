// libpq failure texts into the messages users see: never a crash, never an empty message.
#include "db/Connection.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static db::Connection connection(QStringLiteral("conFuzz"), db::ConnectionSettings{});
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const db::AppError error = connection.translateError(text);
    if (!text.trimmed().isEmpty() && error.message().isNull())
        std::abort();
    return 0;
}
