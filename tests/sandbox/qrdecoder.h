#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QImage;

// Reads QR codes back with zbar, the way a phone camera would.
class QrDecoder
{
public:
    static QStringList decode(const QImage &image);
    // The "qrcode" reply form: "data:image/png;base64,..." -> the texts of the codes in the PNG.
    // *isPng tells whether the data really was a PNG file.
    static QStringList decodeDataUrl(const QString &dataUrl, bool *isPng);
};
