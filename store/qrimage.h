#pragma once

#include <QImage>
#include <QString>

// The picture inside a "qrcode" field (net/qrtext.h reads the field).
namespace QrText {

// Largest image a QR text may declare.
constexpr int maxImageSide = 4096;

// Base64 (prefix already dropped) to an image, format detected from the content.
// Not base64, not an image, too long or too large: a null image, and `why` says which.
QImage decodeImage(const QString &base64Text, QString *why = nullptr);

} // namespace QrText
