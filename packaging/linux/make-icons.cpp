// Draws the program's icon into the hicolor sizes of packaging/linux/icons, and the same images
// into the Windows icon file the program's resources name. Not part of the build:
//   g++ -std=c++20 -fPIC make-icons.cpp -o make-icons $(pkg-config --cflags --libs Qt6Gui)
//   QT_QPA_PLATFORM=offscreen ./make-icons packaging/linux/icons packaging/windows/wQelTarno.ico
// A blue tile with a sheet of rows and a maroon discount badge, drawn on a 256-unit canvas.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QList>
#include <QtEndian>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QList<QPair<int, QByteArray>> pngs;
    for (int n : {16, 24, 32, 48, 64, 128, 256}) {
        QImage img(n, n, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(n / 256.0, n / 256.0);

        QLinearGradient tile(0, 0, 0, 256);
        tile.setColorAt(0, QColor(0x2E6DB4));
        tile.setColorAt(1, QColor(0x1B3F73));
        p.setPen(Qt::NoPen);
        p.setBrush(tile);
        p.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);

        // The sheet with its header band.
        p.setBrush(QColor(0xF7FAFD));
        p.drawRoundedRect(QRectF(44, 40, 168, 176), 10, 10);
        p.setBrush(QColor(0x316AC5));
        p.drawRect(QRectF(44, 62, 168, 30));
        p.drawRoundedRect(QRectF(44, 40, 168, 40), 10, 10);

        // Grid lines, thicker at the small sizes so they survive.
        p.setPen(QPen(QColor(0x9DB7D5), n >= 48 ? 5 : 8));
        for (int y : {122, 152, 182})
            p.drawLine(QLineF(44, y, 212, y));
        p.drawLine(QLineF(108, 92, 108, 216));

        // The discount badge.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x8B0000));
        p.drawEllipse(QPointF(190, 190), 52, 52);
        p.setPen(QPen(Qt::white, 12, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawLine(QLineF(168, 214, 212, 166));
        p.drawEllipse(QPointF(172, 172), 9, 9);
        p.drawEllipse(QPointF(208, 208), 9, 9);
        p.end();

        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(out).arg(n);
        QDir().mkpath(folder);
        if (!img.save(folder + QStringLiteral("/wqeltarno.png")))
            return 1;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "PNG");
        pngs.append({n, png});
    }
    if (argc > 2) {
        // An .ico whose images are PNG streams, as Windows reads them since Vista: a 6-byte
        // header, a 16-byte entry per image (0 stands for 256), then the images.
        QByteArray ico(6 + 16 * pngs.size(), '\0');
        auto put16 = [&](int at, quint16 v) { qToLittleEndian(v, ico.data() + at); };
        auto put32 = [&](int at, quint32 v) { qToLittleEndian(v, ico.data() + at); };
        put16(2, 1);
        put16(4, quint16(pngs.size()));
        for (int i = 0; i < pngs.size(); ++i) {
            const int entry = 6 + 16 * i;
            const auto &[n, png] = pngs.at(i);
            ico[entry] = char(n >= 256 ? 0 : n);
            ico[entry + 1] = char(n >= 256 ? 0 : n);
            put16(entry + 4, 1);
            put16(entry + 6, 32);
            put32(entry + 8, quint32(png.size()));
            put32(entry + 12, quint32(ico.size()));
            ico.append(png);
        }
        QFile file(QString::fromLocal8Bit(argv[2]));
        if (!file.open(QIODevice::WriteOnly) || file.write(ico) != ico.size() || !file.flush())
            return 1;
    }
    return 0;
}
