#pragma once

#include "net/replylimits.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// One purchasable version of the catalogue.
struct VersionInfo
{
    int id = 0;
    QString version;
    double price = 0;
    QString installDesc;
    QString downloadLink;
    bool isCoupon = false;
    double discountCoupon = 0;
};

// Every reply of the storefront service, read once into what the window acts on. Each reader
// takes the unwrapped payload (Wire::unwrapEnvelope) and applies the field rules of wireformat.h,
// so a failure envelope or a mistyped field reads as empty values. Readers never log.
namespace Replies {

// "/app/info/": the product entries, each of which starts one "/version/info/" request.
struct Product
{
    int appId = 0;
    QString appName;
};
struct ProductList
{
    QList<Product> products; // the first `maxProducts` entries, in list order
    int leftOut = 0; // entries past those, not read
};
ProductList readProductList(const QJsonObject &payload, int maxProducts = ReplyLimits::maxProducts);

// "/version/info/": one element of the list, and the whole list in order.
VersionInfo readVersion(const QJsonObject &entry);
QList<VersionInfo> readVersionList(const QJsonObject &payload);

// "/order/wxchat_url/": the order the service created.
struct NewOrder
{
    QString orderNo; // empty when there is none, or it was refused
    bool isPay = false; // already paid: no code to show
    // An "order_no" holding a control or format character or a line break is no order number: it is
    // refused, kept here for the log only and never sent back.
    QString refusedOrderNo;
};
NewOrder readNewOrder(const QJsonObject &payload);

// "/order/ali_url/": the Alipay QR code, as sent (store/qrtext.h reads it).
struct AlipayCode
{
    QString qrText;
};
AlipayCode readAlipayCode(const QJsonObject &payload);

// "/order/pay_status/". Which order it is about is known from the question alone.
struct PayStatus
{
    int status = 0;
    QString updateTime; // as the service writes it
    bool isPaid() const { return status == paidStatus; }

    static constexpr int paidStatus = 2;
};
PayStatus readPayStatus(const QJsonObject &payload);

// "/order/mobile/": the orders of one phone number.
struct Order
{
    QString orderNo;
    QString mobile;
    QString version;
    QString updatedAt; // as the service writes it
    double orderPrice = 0;
    int status = 0; // 2 is paid, anything else unpaid
    QString downloadLink;

    static constexpr int inPaymentStatus = 1;
    static constexpr int paidStatus = 2;
};
struct OrderList
{
    QList<Order> orders; // the first `maxOrders` listed orders, in list order
    int leftOut = 0; // listed orders past those, not read
};
// Orders still in payment are not the customer's yet: they are neither read nor counted.
OrderList readOrderList(const QJsonObject &payload, int maxOrders = ReplyLimits::maxOrders);

} // namespace Replies
