// Feeds arbitrary bytes to the grids' layout file reader. Whatever the file holds, reading it
// may only give a layout or none: never a crash, an exception or a hang. A layout that reads
// must keep its promises (names given, widths in range) and survive being written into the same
// file and read back; writing into a damaged file must give one that reads.
#include "grid/GridLayoutFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using grid::GridLayoutFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString user = QStringLiteral("ana");
    const QString name = QStringLiteral("fTest.cxGrid1");
    const std::optional<GridLayoutFile::Layout> layout = GridLayoutFile::parse(bytes, user, name);
    if (layout) {
        for (const GridLayoutFile::Column &c : layout->columns)
            if (c.fieldName.isEmpty() || c.width < 0 || c.width > GridLayoutFile::MaxWidth)
                std::abort();
        for (const QString &g : layout->groupColumns)
            if (g.isEmpty())
                std::abort();
    }
    const GridLayoutFile::Layout mine{{{QStringLiteral("cant"), 120, false}, {QStringLiteral("obs"), 0, true}},
                                      {QStringLiteral("tip_doc")},
                                      {{QStringLiteral("val_poz"), QStringLiteral("Sum")}},
                                      QStringLiteral("cant")};
    const QByteArray written = GridLayoutFile::withLayout(bytes, user, name, mine);
    if (GridLayoutFile::parse(written, user, name) != mine)
        std::abort();
    if (layout) {
        const QByteArray kept = GridLayoutFile::withLayout(bytes, user, name, layout);
        if (GridLayoutFile::parse(kept, user, name) != layout)
            std::abort();
    }
    if (GridLayoutFile::parse(GridLayoutFile::withLayout(written, user, name, std::nullopt), user, name))
        std::abort(); // forgotten
    return 0;
}
