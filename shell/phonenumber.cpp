/*
 * Works on a copy in steps, so that the text as pasted is still at hand when the copy fails the
 * digit check.
 */
#include "shell/phonenumber.h"

#include <QRegularExpression>

namespace PhoneNumber {

QString fromPasted(const QString &text)
{
    QString digits = text;
    // Separators people and address books put into numbers, full-width forms included.
    static const QRegularExpression separators(
        QStringLiteral("[\\s\\x{00A0}\\x{3000}\\-\\x{2010}-\\x{2015}\\x{FF0D}.()\\x{FF08}\\x{FF09}]"));
    digits.remove(separators);
    digits.replace(QChar(0xFF0B), QLatin1Char('+'));

    // A bare 86 goes only at thirteen characters, two plus eleven: 86138001380 has eleven and
    // keeps them all.
    if (digits.startsWith(QLatin1String("+86")))
        digits.remove(0, 3);
    else if (digits.startsWith(QLatin1String("0086")))
        digits.remove(0, 4);
    else if (digits.size() == 13 && digits.startsWith(QLatin1String("86")))
        digits.remove(0, 2);

    static const QRegularExpression allDigits(QStringLiteral("^[0-9]+$"));
    return allDigits.match(digits).hasMatch() ? digits : text;
}

} // namespace PhoneNumber
