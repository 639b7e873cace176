#pragma once

#include <QImage>
#include <QString>

// The "qrcode" field: a prefix up to the first comma, then base64 of an image file.
namespace QrText {

// Longest QR text accepted, and the largest image it may declare.
constexpr int maxTextLength = 4 * 1024 * 1024;
constexpr int maxImageSide = 4096;

// Everything after the first comma; a text without a comma is returned whole.
QString dropPrefix(const QString &qrText);
// Base64 (prefix already dropped) to an image, format detected from the content.
// Not base64, not an image, too long or too large: a null image.
QImage decodeImage(const QString &base64Text);

} // namespace QrText
