/*
 * Draws a QR code as a greyscale PNG in memory and wraps PNG bytes as a data URL. The text is
 * encoded as UTF-8, and an encoder or PNG writer failure yields an empty array.
 */
#include "api/qrpng.h"

#include <QBuffer>
#include <QImage>
#include <qrencode.h>

#include <memory>

QByteArray qrPng(const QString &text, int moduleSize)
{
    const QByteArray utf8 = text.toUtf8();
    // Version 0 lets the encoder pick the symbol size; the smart pointer frees the symbol on every
    // return path.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code)
        return QByteArray();

    // Scanners need a quiet zone of four modules around the symbol.
    const int quietZone = 4;
    const int width = code->width;
    // The quiet zone counts on both sides: 21 modules at 8 pixels give (21 + 8) * 8 = 232 pixels.
    const int side = (width + 2 * quietZone) * moduleSize;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x) {
            // Bit 0 of each module byte is dark or light; the other bits are encoder bookkeeping.
            if (!(code->data[y * width + x] & 1))
                continue;
            for (int dy = 0; dy < moduleSize; ++dy) {
                uchar *line = image.scanLine((y + quietZone) * moduleSize + dy);
                for (int dx = 0; dx < moduleSize; ++dx)
                    line[(x + quietZone) * moduleSize + dx] = 0;
            }
        }
    }

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return QByteArray();
    return png;
}

QString pngDataUrl(const QByteArray &png)
{
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}
