#pragma once

#include <QString>

// The "qrcode" field: a prefix up to the first comma, then base64 of an image file.
// Turning it into a picture is the payment page's business (store/qrimage.h).
namespace QrText {

// Longest QR text accepted.
constexpr int maxTextLength = 4 * 1024 * 1024;

// Everything after the first comma; a text without a comma is returned whole.
QString dropPrefix(const QString &qrText);

} // namespace QrText
