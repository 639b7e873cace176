/*
 * Turns base64 text into an image in stages, checking a cheap limit before each costly step: text
 * length before decoding, declared size before pixels are read. Every failure leaves through one
 * lambda, which pairs the null image with its reason.
 */
#include "store/qrimage.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

namespace QrImage {

// `why` is written only on failure; after success it keeps its earlier content.
QImage decode(const QString &base64Text, QString *why)
{
    const auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return QImage();
    };
    if (base64Text.isEmpty())
        return refuse(QStringLiteral("no code"));
    if (base64Text.size() > maxTextLength)
        return refuse(QStringLiteral("code longer than %1 characters").arg(maxTextLength));

    // Line breaks inside base64 are common; anything else outside the alphabet is refused below.
    QByteArray encoded;
    encoded.reserve(base64Text.size());
    for (const QChar c : base64Text) {
        // Plain narrowing would turn U+0141 into 0x41, a valid 'A'; '?' is outside the alphabet,
        // so strict decoding refuses the text.
        if (!c.isSpace())
            encoded.append(c.unicode() < 0x80 ? char(c.unicode()) : '?');
    }
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        encoded, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Text of whitespace alone passes the first check but decodes to no bytes.
    if (!decoded || decoded.decoded.isEmpty())
        return refuse(QStringLiteral("code is not base64"));

    QByteArray data = decoded.decoded;
    // The buffer reads `data` in place, so `data` must outlive the reader.
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("code could not be read"));
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);

    // The header may claim any size; decoding such an image would allocate whatever it asks for.
    const QSize declared = reader.size();
    const auto tooLarge = [&refuse](const QSize &size) {
        return refuse(QStringLiteral("image of %1 x %2 is larger than %3 x %3")
                          .arg(size.width())
                          .arg(size.height())
                          .arg(maxImageSide));
    };
    // Also refuses a format whose size cannot be told before decoding.
    if (!declared.isValid())
        return refuse(QStringLiteral("code is not an image: %1").arg(reader.errorString()));
    if (declared.width() > maxImageSide || declared.height() > maxImageSide)
        return tooLarge(declared);

    const QImage image = reader.read();
    if (image.isNull())
        return refuse(QStringLiteral("code is not an image: %1").arg(reader.errorString()));
    // Measures the decoded image too, so the limit does not rest on the header alone.
    if (image.width() > maxImageSide || image.height() > maxImageSide)
        return tooLarge(image.size());
    return image;
}

} // namespace QrImage
