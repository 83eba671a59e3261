#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

class QFile;

namespace workbook {

// A workbook's zip written part by part into an open file: parts taken as they are (already
// compressed) from another zip, and one part streamed in whose sizes and CRC are known only at
// its end (they go back into its local header, so no data descriptors are needed). Zip64 records
// are written when asked for (the streamed part's sizes and the directory's place may then pass
// 4 GiB); without them a part that outgrows 4 GiB fails with a message rather than making a zip
// no program reads.
//
// It knows nothing of what the parts hold, and reads only small zips (the package around the
// sheet, whose directory it takes whole).
class ZipPackage {
public:
    struct Part {
        QByteArray name;
        quint16 method = 0;
        quint16 time = 0;
        quint16 date = 0;
        quint32 crc = 0;
        quint64 packed = 0;
        quint64 plain = 0;
        QByteArray packedData; // its compressed bytes, as the zip it came from holds them
        quint64 header = 0; // where its local header is, in the zip written
        bool zip64 = false;
    };

    // The parts of a small zip as its directory lists them, each with its compressed bytes;
    // empty with `error` set when it cannot be read.
    static std::vector<Part> partsOf(QFile &zip, QString *error);

    ZipPackage(QFile &out, bool zip64);

    bool copyPart(const Part &part);
    // A deflated part whose data follows through writeStreamed().
    bool beginStreamedPart(const QByteArray &name);
    bool writeStreamed(const char *data, qint64 size);
    bool endStreamedPart(quint32 crc, quint64 plain, quint64 packed);
    // The directory and the end records.
    bool finish();

    QString errorString() const { return m_error; }

private:
    bool put(const char *data, qint64 size);
    bool put(const QByteArray &bytes) { return put(bytes.constData(), bytes.size()); }
    bool fail(const QString &reason);
    QByteArray localHeader(const Part &part) const;

    QFile &m_out;
    const bool m_zip64;
    std::vector<Part> m_parts;
    QString m_error;
};

} // namespace workbook
