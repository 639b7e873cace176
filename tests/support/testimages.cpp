#include "testimages.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>

#include <array>

namespace {

// The CRC-32 that PNG puts after every chunk.
quint32 pngCrc(const QByteArray &bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> entries {};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes)
        crc = table[(crc ^ static_cast<quint8>(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

} // namespace

QByteArray solidPng(const QSize &size, const QColor &color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QString pngQrText(const QByteArray &bytes)
{
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

QByteArray pngClaiming(const QSize &size)
{
    QByteArray png = solidPng(QSize(1, 1));
    // The signature (8 bytes), then the IHDR chunk: length (4), type (4), width (4), height (4), ...
    constexpr int typeAt = 12;
    constexpr int dataBytes = 13;
    qToBigEndian<quint32>(static_cast<quint32>(size.width()), png.data() + typeAt + 4);
    qToBigEndian<quint32>(static_cast<quint32>(size.height()), png.data() + typeAt + 8);
    qToBigEndian<quint32>(pngCrc(png.mid(typeAt, 4 + dataBytes)), png.data() + typeAt + 4 + dataBytes);
    return png;
}
