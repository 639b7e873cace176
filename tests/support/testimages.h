#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

// A black PNG of the given size, as a QR code reply would carry it.
QByteArray solidPng(const QSize &size);
// The "qrcode" form of image bytes: "data:image/png;base64,...".
QString pngQrText(const QByteArray &bytes);
