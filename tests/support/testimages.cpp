/*
 * Builds image data in memory, without temporary files: a filled image encoded to PNG, and bytes
 * wrapped as base64 text without checking that they are a PNG.
 */
#include "testimages.h"

#include <QBuffer>
#include <QImage>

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
