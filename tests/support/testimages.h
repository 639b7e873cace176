#pragma once

#include <QByteArray>
#include <QColor>
#include <QSize>
#include <QString>

// A PNG of one colour (black unless given), as a QR code reply would carry it.
QByteArray solidPng(const QSize &size, const QColor &color = Qt::black);
// A small PNG whose header claims `size`: a reader learns the size from it without decoding anything.
QByteArray pngClaiming(const QSize &size);
// The "qrcode" form of image bytes: "data:image/png;base64,...".
QString pngQrText(const QByteArray &bytes);
