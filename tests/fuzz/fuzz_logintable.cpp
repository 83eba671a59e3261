// Feeds arbitrary bytes to the remembered-login reader. A damaged file may only ever end in
// db::AppError; anything else (a crash, a sanitizer report, another exception, a hang) is a
// fault. A file that loads must also survive the round trip: written and read again, it gives
// the same bytes.
#include "db/AppError.h"
#include "login/LoginTable.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    login::LoginTable table;
    try {
        table.loadFromBytes(bytes);
    } catch (const db::AppError &) {
        if (table.isOpen() || table.rowCount() != 0)
            std::abort(); // a failed load must leave the table closed and empty
        return 0;
    }
    const QByteArray written = table.saveToBytes();
    login::LoginTable again;
    try {
        again.loadFromBytes(written);
    } catch (const db::AppError &) {
        std::abort(); // our own output did not load
    }
    if (again.saveToBytes() != written || again.company() != table.company() || again.username() != table.username())
        std::abort();
    return 0;
}
