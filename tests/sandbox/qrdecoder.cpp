/*
 * Turns a picture into the texts of its QR codes by handing zbar a plain 8-bit gray copy.
 * decodeDataUrl unpacks the base64 PNG and goes through the same decode(); a picture that cannot
 * be read gives an empty list.
 */
#include "qrdecoder.h"

#include <QImage>

#include <zbar.h>

QStringList QrDecoder::decode(const QImage &image)
{
    QStringList texts;
    if (image.isNull())
        return texts;
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    QByteArray pixels;
    pixels.reserve(gray.width() * gray.height());
    // Scan lines are padded to 4 bytes while zbar expects rows without gaps: a 33-pixel row
    // occupies 36 bytes, of which 33 are copied.
    for (int y = 0; y < gray.height(); ++y)
        pixels.append(reinterpret_cast<const char *>(gray.constScanLine(y)), gray.width());

    // In C++ the header puts its C interface into namespace zbar.
    using namespace zbar;
    zbar_image_scanner_t *scanner = zbar_image_scanner_create();
    // Everything off first, then QR on; the reverse order would switch QR off too.
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_t *zimage = zbar_image_create();
    zbar_image_set_format(zimage, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(zimage, static_cast<unsigned>(gray.width()), static_cast<unsigned>(gray.height()));
    // Without a cleanup handler zbar does not free the data, so pixels must outlive zimage.
    zbar_image_set_data(zimage, pixels.constData(), static_cast<unsigned long>(pixels.size()), nullptr);
    if (zbar_scan_image(scanner, zimage) > 0) {
        for (const zbar_symbol_t *symbol = zbar_image_first_symbol(zimage); symbol;
             symbol = zbar_symbol_next(symbol))
            texts.append(QString::fromUtf8(zbar_symbol_get_data(symbol)));
    }
    zbar_image_destroy(zimage);
    zbar_image_scanner_destroy(scanner);
    return texts;
}

QStringList QrDecoder::decodeDataUrl(const QString &dataUrl, bool *isPng)
{
    const QString prefix = QStringLiteral("data:image/png;base64,");
    // Cuts by length alone; whether the prefix matched is reported only through *isPng.
    const QByteArray bytes = QByteArray::fromBase64(dataUrl.mid(prefix.size()).toLatin1());
    *isPng = dataUrl.startsWith(prefix) && bytes.startsWith("\x89PNG\r\n\x1a\n");
    return decode(QImage::fromData(bytes, "PNG"));
}
