#pragma once

#include <QString>
#include <QVector>

struct VersionInfo;

namespace Pricing {

// Rounded to whole cents, so that 99.9 less 10 goes out as 89.9.
double roundToCents(double amount);
// The list price, less the coupon discount once the coupon applies; in yuan, rounded to cents.
double orderPrice(const VersionInfo &version, bool couponAccepted);
// "¥" + the price in general notation (six significant digits) + "元 / 永久激活".
QString priceText(double orderPrice);
// The coupon offered on close: the chosen version's discount, else the first
// catalogue entry's, else 0.
double couponAmount(const VersionInfo &selected, const QVector<VersionInfo> &versions);

} // namespace Pricing
