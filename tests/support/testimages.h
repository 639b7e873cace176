#pragma once

#include <QByteArray>
#include <QColor>
#include <QSize>
#include <QString>

// A PNG of one colour (black unless given), as a QR code reply would carry it.
QByteArray solidPng(const QSize &size, const QColor &color = Qt::black);
// The "qrcode" form of image bytes: "data:image/png;base64,...".
QString pngQrText(const QByteArray &bytes);
