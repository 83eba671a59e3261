#include "StorageError.h"

#include "db/AppError.h"

namespace login::storage {

QString errorPrefix(int code) { return QStringLiteral("[LoginStore]-%1. ").arg(code); }

void throwInvalidFormat(qint64 position) {
    throw db::AppError(errorPrefix(719) + QStringLiteral("Invalid JSON storage format. Position [%1]").arg(position));
}

void throwCannotReadObject(const QString &object) {
    throw db::AppError(errorPrefix(712) + QStringLiteral("Cannot read [%1] object").arg(object));
}

} // namespace login::storage
