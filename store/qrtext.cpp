/*
 * Strips a QR text's prefix; nothing after the comma yields empty.
 */
#include "store/qrtext.h"

namespace QrText {

QString dropPrefix(const QString &qrText)
{
    const int comma = qrText.indexOf(QLatin1Char(','));
    return comma < 0 ? qrText : qrText.mid(comma + 1);
}

} // namespace QrText
