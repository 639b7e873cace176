#pragma once

#include <QImage>
#include <QString>

// The "qrcode" field of the Alipay reply: a prefix up to the first comma, then base64 of an
// image file whose format is told by its content.
namespace QrText {

// Longest base64 text accepted.
constexpr int maxTextLength = 4 * 1024 * 1024;
// Largest image a QR text may declare.
constexpr int maxImageSide = 4096;

// Everything after the first comma; a text without a comma is returned whole.
QString dropPrefix(const QString &qrText);

// Base64 (prefix already dropped) to an image.
// Not base64, not an image, too long or too large: a null image, and `why` says which.
QImage decodeImage(const QString &base64Text, QString *why = nullptr);

} // namespace QrText
