#pragma once

#include <QByteArray>
#include <QString>

struct OrderRecord;

// The small HTML pages a buyer sees after scanning an order's QR code.
namespace PayPage {

// Order, version and amount; while the order is unpaid, a "确认支付" form that posts the pay token back to
// formAction (an address relative to the page, or a whole one).
QByteArray orderPage(const OrderRecord &order, const QString &formAction, const QString &token);
// A page with one message, for unknown orders and the like.
QByteArray messagePage(const QString &title, const QString &message);

} // namespace PayPage
