#pragma once

#include <QString>

// The storage layer's own errors, raised by the remembered-login file's reader and table.
namespace login::storage {

// "[LoginStore]-<code>. " — the prefix of the storage layer's own errors.
QString errorPrefix(int code);
[[noreturn]] void throwInvalidFormat(qint64 position);          // 719
[[noreturn]] void throwCannotReadObject(const QString &object); // 712

} // namespace login::storage
