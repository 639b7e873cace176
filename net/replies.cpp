#include "net/replies.h"

#include "net/wireformat.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>

namespace Replies {

namespace {

const QString listKey = QStringLiteral("list");

} // namespace

ProductList readProductList(const QJsonObject &payload, int maxProducts)
{
    ProductList read;
    // Only the first entries are read: past them a list is an attack on the window and the service.
    for (const QJsonObject &entry : Wire::readList(payload, listKey, maxProducts)) {
        // An element that is not an object still yields a product, with id 0 and no name, and uses
        // up one place of the limit.
        Product product;
        product.appId = Wire::readInt(entry, QStringLiteral("id"));
        product.appName = Wire::readText(entry, QStringLiteral("app_name"));
        read.products.append(product);
    }
    // A negative limit counts as 0 here, as it does in Wire::readList. With a limit of 20, 25
    // entries leave 5 and 3 entries leave 0; with a limit of -1, 3 entries leave all 3.
    read.leftOut = std::max(0, Wire::listLength(payload, listKey) - std::max(0, maxProducts));
    return read;
}

VersionInfo readVersion(const QJsonObject &entry)
{
    VersionInfo info;
    info.id = Wire::readInt(entry, QStringLiteral("id"));
    info.version = Wire::readText(entry, QStringLiteral("version"));
    info.price = Wire::readDecimalText(entry, QStringLiteral("price"));
    info.installDesc = Wire::readText(entry, QStringLiteral("install_desc"));
    info.downloadLink = Wire::readText(entry, QStringLiteral("download_link"));
    info.isCoupon = Wire::readBool(entry, QStringLiteral("is_coupon"));
    info.discountCoupon = Wire::readDecimalText(entry, QStringLiteral("discount_coupon"));
    return info;
}

QList<VersionInfo> readVersionList(const QJsonObject &payload)
{
    QList<VersionInfo> versions;
    for (const QJsonObject &entry : Wire::readList(payload, listKey))
        versions.append(readVersion(entry));
    return versions;
}

NewOrder readNewOrder(const QJsonObject &payload)
{
    NewOrder order;
    const QString orderNo = Wire::readText(payload, QStringLiteral("order_no"));
    if (Wire::hasControlCharacters(orderNo))
        order.refusedOrderNo = orderNo;
    else
        order.orderNo = orderNo;
    order.isPay = Wire::readBool(payload, QStringLiteral("is_pay"));
    return order;
}

AlipayCode readAlipayCode(const QJsonObject &payload)
{
    AlipayCode code;
    code.qrText = Wire::readText(payload, QStringLiteral("qrcode"));
    return code;
}

PayStatus readPayStatus(const QJsonObject &payload)
{
    PayStatus answer;
    answer.status = Wire::readInt(payload, QStringLiteral("status"));
    answer.updateTime = Wire::readText(payload, QStringLiteral("update_time"));
    return answer;
}

OrderList readOrderList(const QJsonObject &payload, int maxOrders)
{
    OrderList read;
    const QJsonValue list = payload.value(listKey);
    if (!list.isArray())
        return read;
    // The array is walked here and not through Wire::readList with a limit, because orders in
    // payment must be skipped before the limit applies. With a limit of 2, the statuses 1, 2, 0, 2
    // give two orders and a leftOut of 1.
    for (const QJsonValue &element : list.toArray()) {
        const QJsonObject entry = element.isObject() ? element.toObject() : QJsonObject();
        // A missing or mistyped status reads as 0, so such an entry is kept as an unpaid order.
        const int status = Wire::readInt(entry, QStringLiteral("status"));
        if (status == Order::inPaymentStatus)
            continue;
        // Past the limit only the count is kept: thousands of rows would freeze the window.
        if (read.orders.size() >= maxOrders) {
            ++read.leftOut;
            continue;
        }
        Order order;
        order.orderNo = Wire::readText(entry, QStringLiteral("order_no"));
        order.mobile = Wire::readText(entry, QStringLiteral("mobile"));
        order.version = Wire::readText(entry, QStringLiteral("version"));
        order.updatedAt = Wire::readText(entry, QStringLiteral("updated_at"));
        order.orderPrice = Wire::readDecimalText(entry, QStringLiteral("order_price"));
        order.status = status;
        order.downloadLink = Wire::readText(entry, QStringLiteral("download_link"));
        read.orders.append(order);
    }
    return read;
}

} // namespace Replies
