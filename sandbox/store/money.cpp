/*
 * Converts amounts between decimal text, JSON numbers and whole cents, and compares an offered
 * price with the two allowed ones in cents.
 */
#include "store/money.h"

#include <QRegularExpression>

#include <cmath>

namespace Money {

std::optional<qint64> parseDecimalText(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,12})(?:\\.([0-9]{1,2}))?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const qint64 whole = match.captured(1).toLongLong();
    QString fraction = match.captured(2);
    // Pads to two digits so that "99.5" becomes 99 and "50", thus 9950, and "99" becomes 9900.
    while (fraction.size() < 2)
        fraction.append(QLatin1Char('0'));
    return whole * 100 + fraction.toLongLong();
}

QString formatCents(qint64 cents)
{
    // The sign is split off first because -5 / 100 is 0 and would lose it; -5 comes out as
    // "-0.05".
    const QString sign = cents < 0 ? QStringLiteral("-") : QString();
    const qint64 magnitude = cents < 0 ? -cents : cents;
    return QStringLiteral("%1%2.%3")
        .arg(sign)
        .arg(magnitude / 100)
        .arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

std::optional<qint64> centsFromNumber(double value)
{
    if (!std::isfinite(value) || value < 0 || value > 1e12)
        return std::nullopt;
    // 89.8 with rounding noise lands next to 8980 and passes; 89.805 gives about 8980.5 and is
    // refused.
    const double scaled = value * 100.0;
    const double rounded = std::round(scaled);
    // The client subtracts the coupon in floating point (99.9 - 10.1 and the like): allow that noise only.
    if (std::fabs(scaled - rounded) > 1e-6)
        return std::nullopt;
    return static_cast<qint64>(rounded);
}

bool isAcceptedOrderPrice(double offered, qint64 listCents, qint64 couponCents)
{
    const std::optional<qint64> cents = centsFromNumber(offered);
    if (!cents)
        return false;
    return *cents == listCents || *cents == listCents - couponCents;
}

} // namespace Money
