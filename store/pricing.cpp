#include "store/pricing.h"

#include "net/replies.h"

#include <QCoreApplication>

#include <charconv>
#include <cmath>
#include <string>

namespace Pricing {

double roundToCents(double amount)
{
    // Beyond this the type has no cents left to round, and NaN/inf pass through.
    if (!std::isfinite(amount) || std::fabs(amount) >= 1e15)
        return amount;
    const double magnitude = std::fabs(amount);
    if (magnitude < 0.001)
        return 0.0;

    // Round the shortest decimal text of the value, not its binary expansion: 1.005 is
    // stored a hair below 1.005 but means 1.005, and 89.90000000000001 means 89.9.
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::fixed);
    if (written.ec != std::errc())
        return std::round(amount * 100) / 100;
    const std::string digits(text, written.ptr);

    const std::size_t point = digits.find('.');
    const std::string whole = digits.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : digits.substr(point + 1);
    fraction.append(3, '0');

    long long cents = std::stoll(whole) * 100 + (fraction[0] - '0') * 10 + (fraction[1] - '0');
    if (fraction[2] >= '5')
        ++cents; // half away from zero: the sign is applied afterwards

    const std::string rounded
        = std::to_string(cents / 100) + '.' + char('0' + cents % 100 / 10) + char('0' + cents % 10);
    double result = 0;
    std::from_chars(rounded.data(), rounded.data() + rounded.size(), result);
    return amount < 0 ? -result : result;
}

double orderPrice(const VersionInfo &version, bool couponAccepted)
{
    const double price = couponAccepted ? version.price - version.discountCoupon : version.price;
    return roundToCents(price);
}

QString priceText(double orderPrice)
{
    // Shown on the payment page.
    return QCoreApplication::translate("OrderForm", "¥%1元 / 永久激活")
        .arg(QString::number(orderPrice, 'g', 6));
}

double couponAmount(const VersionInfo &selected, const QVector<VersionInfo> &versions)
{
    if (selected.discountCoupon != 0)
        return selected.discountCoupon;
    // Closed before the catalogue arrived: nothing to fall back on.
    if (versions.isEmpty())
        return 0;
    return versions.first().discountCoupon;
}

} // namespace Pricing
