#include "store/qrimage.h"

#include "net/qrtext.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

namespace QrText {

QImage decodeImage(const QString &base64Text)
{
    if (base64Text.size() > maxTextLength)
        return QImage();

    // Line breaks inside base64 are common; anything else outside the alphabet is refused below.
    QByteArray encoded;
    encoded.reserve(base64Text.size());
    for (const QChar c : base64Text) {
        if (!c.isSpace())
            encoded.append(c.unicode() < 0x80 ? char(c.unicode()) : '?');
    }
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        encoded, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return QImage();

    QByteArray data = decoded.decoded;
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);

    // The header may claim any size; decoding such an image would allocate whatever it asks for.
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.width() > maxImageSide || declared.height() > maxImageSide)
        return QImage();

    const QImage image = reader.read();
    if (image.isNull() || image.width() > maxImageSide || image.height() > maxImageSide)
        return QImage();
    return image;
}

} // namespace QrText
