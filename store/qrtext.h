#pragma once

#include <QString>

// The "qrcode" field of the Alipay reply: a prefix up to the first comma, then base64 of an
// image file (store/qrimage.h decodes it).
namespace QrText {

// Everything after the first comma; a text without a comma is returned whole.
QString dropPrefix(const QString &qrText);

} // namespace QrText
