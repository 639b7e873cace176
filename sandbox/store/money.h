#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Amounts are kept in whole cents so that price checks are exact.
namespace Money {

// "99", "99.5", "99.00" -> cents; at most two decimals, no sign, no exponent.
std::optional<qint64> parseDecimalText(const QString &text);

// 9900 -> "99.00"
QString formatCents(qint64 cents);

// A JSON number as cents, when it names a whole number of cents (within rounding noise of a double).
std::optional<qint64> centsFromNumber(double value);

// An order may be priced at the list price or at the list price less the coupon, nothing else.
bool isAcceptedOrderPrice(double offered, qint64 listCents, qint64 couponCents);

} // namespace Money
