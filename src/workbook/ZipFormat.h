#pragma once

#include <QtGlobal>

// The zip format's record signatures and its little-endian fields, for the zip this program
// writes (ZipPackage) and the one it reads back (WorkbookCheck).
namespace workbook::zip {

inline constexpr quint32 localHeaderSig = 0x04034b50;
inline constexpr quint32 directoryEntrySig = 0x02014b50;
inline constexpr quint32 endOfDirectorySig = 0x06054b50;
inline constexpr quint32 zip64EndSig = 0x06064b50;
inline constexpr quint32 zip64LocatorSig = 0x07064b50;

// The unsigned field of `bytes` bytes at `p`, least significant byte first.
inline quint64 le(const char *p, int bytes) {
    quint64 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | quint8(p[i]);
    return v;
}

} // namespace workbook::zip
