#pragma once

#include <QByteArray>
#include <QString>

// A QR code of text as a PNG file; empty when the text does not fit a QR code.
QByteArray qrPng(const QString &text, int moduleSize = 8);
// "data:image/png;base64," followed by the PNG in base64: the form of the "qrcode" reply field.
QString pngDataUrl(const QByteArray &png);
