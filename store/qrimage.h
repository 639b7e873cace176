#pragma once

#include <QImage>
#include <QString>

// The image of an Alipay QR code: base64 of an image file whose format is told by its content, as the
// "qrcode" field carries it once its prefix is dropped (store/qrtext.h).
namespace QrImage {

// Longest base64 text accepted.
constexpr int maxTextLength = 4 * 1024 * 1024;
// Largest image a QR text may declare.
constexpr int maxImageSide = 4096;

// Base64 (prefix already dropped) to an image.
// Not base64, not an image, too long or too large: a null image, and `why` says which.
QImage decode(const QString &base64Text, QString *why = nullptr);

} // namespace QrImage
