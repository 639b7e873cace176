/*
 * Answers the storefront's JSON calls from a catalogue and an order store. handle() picks a member
 * function by call path, parses the body once and serialises the envelope object that the function
 * returns. The handlers read their fields first, check the body's error state, and only then look
 * anything up, so a malformed body never reaches the catalogue or the store. Creating an order is
 * the only call here that asks the store to create something; the payment code and status calls
 * share one order lookup.
 */
#include "api/storefrontapi.h"

#include "api/qrpng.h"
#include "api/requestbody.h"
#include "http/envelope.h"
#include "store/catalogue.h"
#include "store/money.h"
#include "store/orderstore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

// The catalogue and the store are held by reference and must outlive this object. The base URL is
// joined with paths that begin with a slash, so it should not end in one.
StorefrontApi::StorefrontApi(const Catalogue &catalogue, OrderStore &store, const QString &publicBaseUrl)
    : m_catalogue(catalogue)
    , m_store(store)
    , m_publicBaseUrl(publicBaseUrl)
{
}

QStringList StorefrontApi::calls()
{
    // These paths must match the comparisons in handle(); a path listed only here would be
    // answered as an unknown call.
    return {QStringLiteral("/app/info/"),         QStringLiteral("/version/info/"),
            QStringLiteral("/order/wxchat_url/"), QStringLiteral("/order/ali_url/"),
            QStringLiteral("/order/pay_status/"), QStringLiteral("/order/mobile/")};
}

QByteArray StorefrontApi::handle(const QString &call, const QByteArray &body)
{
    // The handlers share one signature, so a single member pointer can hold the choice and the
    // body is parsed in one place below.
    QJsonObject (StorefrontApi::*handler)(RequestBody &) = nullptr;
    if (call == QLatin1String("/app/info/"))
        handler = &StorefrontApi::appInfo;
    else if (call == QLatin1String("/version/info/"))
        handler = &StorefrontApi::versionInfo;
    else if (call == QLatin1String("/order/wxchat_url/"))
        handler = &StorefrontApi::newOrder;
    else if (call == QLatin1String("/order/ali_url/"))
        handler = &StorefrontApi::alipayCode;
    else if (call == QLatin1String("/order/pay_status/"))
        handler = &StorefrontApi::payStatus;
    else if (call == QLatin1String("/order/mobile/"))
        handler = &StorefrontApi::ordersOfMobile;
    // An unknown call is answered before the body is looked at, so it gets this failure even when
    // its body is malformed.
    if (!handler)
        return Envelope::failure(Envelope::UnknownCall, QStringLiteral("no such call: %1").arg(call));

    RequestBody request(body);
    if (!request.ok())
        return Envelope::failure(Envelope::BadRequest, request.error());
    // Handlers report their own failures as envelope objects too, so success and failure are
    // serialised alike.
    return QJsonDocument((this->*handler)(request)).toJson(QJsonDocument::Compact);
}

QString StorefrontApi::payPageUrl(const QString &orderNo) const
{
    // Percent-encoding keeps characters such as "/" or "?" in an order number from changing the
    // path: "A/1" becomes "A%2F1".
    return m_publicBaseUrl + QStringLiteral("/sandbox/pay/")
        + QString::fromLatin1(QUrl::toPercentEncoding(orderNo));
}

QString StorefrontApi::resolveLink(const QString &link) const
{
    return link.startsWith(QLatin1Char('/')) ? m_publicBaseUrl + link : link;
}

void StorefrontApi::setOrderCreatedHandler(std::function<void(const OrderRecord &)> handler)
{
    // Replaces the previous handler; an empty function turns the notification off.
    m_orderCreated = std::move(handler);
}

QJsonObject StorefrontApi::appInfo(RequestBody &body)
{
    const QString appName = body.text(QStringLiteral("app_name"));
    if (!body.ok())
        return Envelope::failureObject(Envelope::BadRequest, body.error());
    // A name search: no match is an empty list, not a failure.
    QJsonArray list;
    for (const CatalogueProduct *product : m_catalogue.productsNamed(appName))
        list.append(QJsonObject {{QStringLiteral("id"), product->id},
                                 {QStringLiteral("app_name"), product->appName}});
    return Envelope::successObject({{QStringLiteral("list"), list}});
}

QJsonObject StorefrontApi::versionInfo(RequestBody &body)
{
    const qint64 appId = body.integer(QStringLiteral("app_id"));
    if (!body.ok())
        return Envelope::failureObject(Envelope::BadRequest, body.error());
    // Unlike the name search, an id names one product, so a miss is a failure rather than an empty
    // list.
    const CatalogueProduct *product = m_catalogue.product(appId);
    if (!product)
        return Envelope::failureObject(Envelope::NotFound,
                                       QStringLiteral("no product with app_id %1").arg(appId));
    QJsonArray list;
    for (const CatalogueVersion &version : product->versions) {
        list.append(QJsonObject {
            {QStringLiteral("id"), version.id},
            {QStringLiteral("version"), version.version},
            {QStringLiteral("price"), Money::formatCents(version.priceCents)},
            {QStringLiteral("install_desc"), version.installDesc},
            {QStringLiteral("download_link"), resolveLink(version.downloadLink)},
            {QStringLiteral("is_coupon"), version.isCoupon},
            {QStringLiteral("discount_coupon"), Money::formatCents(version.couponCents)},
        });
    }
    return Envelope::successObject({{QStringLiteral("list"), list}});
}

QJsonObject StorefrontApi::newOrder(RequestBody &body)
{
    // All three fields are read before the one check; the first bad field blocks the later reads
    // and supplies the message.
    const QString mobile = body.mobile(QStringLiteral("mobile"));
    const qint64 versionId = body.integer(QStringLiteral("version_id"));
    const double price = body.number(QStringLiteral("price"));
    if (!body.ok())
        return Envelope::failureObject(Envelope::BadRequest, body.error());
    const CatalogueVersion *version = m_catalogue.version(versionId);
    if (!version)
        return Envelope::failureObject(Envelope::NotFound,
                                       QStringLiteral("no version with version_id %1").arg(versionId));

    // The client's price is only a claim: the stored price is always one computed here.
    if (!Money::isAcceptedOrderPrice(price, version->priceCents, version->couponCents)) {
        const QString offered = QString::number(price, 'g', 12);
        QString expected = Money::formatCents(version->priceCents);
        // The coupon price is mentioned only when there is a coupon. With a price of 9900 cents
        // and a coupon of 1000, the message offers 9900 or 8900 cents, both formatted as money.
        if (version->couponCents > 0)
            expected += QStringLiteral(" or, with the coupon, %1")
                            .arg(Money::formatCents(version->priceCents - version->couponCents));
        return Envelope::failureObject(Envelope::PriceRefused,
                                       QStringLiteral("price %1 does not match version \"%2\": expected %3")
                                           .arg(offered, version->version, expected));
    }
    // The dereference relies on the check above having refused any price that cannot be converted
    // to cents.
    const qint64 cents = *Money::centsFromNumber(price);

    const OrderStore::Result created = m_store.create(mobile, *version, cents);
    // Nothing is announced or answered as created unless the store reports Done.
    if (created.outcome != OrderStore::Outcome::Done)
        return Envelope::failureObject(
            Envelope::ServerError, QStringLiteral("the order could not be stored: %1").arg(created.error));
    // The test is needed because calling an empty std::function throws. The handler runs before
    // the reply is built, so a slow one delays the answer.
    if (m_orderCreated)
        m_orderCreated(created.order);
    // The reply takes its number and price from the stored record, not from the request.
    return Envelope::successObject({
        {QStringLiteral("order_no"), created.order.orderNo},
        {QStringLiteral("is_pay"), false},
        {QStringLiteral("qrcode"), qrCodeOf(created.order.orderNo)},
        {QStringLiteral("order_price"), Money::formatCents(created.order.priceCents)},
    });
}

QJsonObject StorefrontApi::alipayCode(RequestBody &body)
{
    OrderRecord order;
    QJsonObject failure;
    if (!orderOfBody(body, &order, &failure))
        return failure;
    // The code encodes the same pay page as the one newOrder returned, so asking for it again
    // neither creates nor changes an order.
    return Envelope::successObject(
        {{QStringLiteral("order_no"), order.orderNo}, {QStringLiteral("qrcode"), qrCodeOf(order.orderNo)}});
}

QJsonObject StorefrontApi::payStatus(RequestBody &body)
{
    OrderRecord order;
    QJsonObject failure;
    if (!orderOfBody(body, &order, &failure))
        return failure;
    // A paid order reports its payment time; any other status reports the time of the last update.
    return Envelope::successObject({
        {QStringLiteral("order_no"), order.orderNo},
        {QStringLiteral("status"), order.status},
        {QStringLiteral("update_time"), order.status == OrderStore::Paid ? order.paidAt : order.updatedAt},
    });
}

QJsonObject StorefrontApi::ordersOfMobile(RequestBody &body)
{
    const QString mobile = body.mobile(QStringLiteral("mobile"));
    if (!body.ok())
        return Envelope::failureObject(Envelope::BadRequest, body.error());
    QVector<OrderRecord> orders;
    QString error;
    // A failed read is answered as a server error, so it cannot be mistaken for an empty order
    // list.
    if (!m_store.ordersOf(mobile, &orders, &error))
        return Envelope::failureObject(Envelope::ServerError,
                                       QStringLiteral("the orders could not be read: %1").arg(error));
    QJsonArray list;
    for (const OrderRecord &order : orders)
        list.append(orderEntry(order));
    return Envelope::successObject({{QStringLiteral("list"), list}});
}

bool StorefrontApi::orderOfBody(RequestBody &body, OrderRecord *order, QJsonObject *failure)
{
    // On false, *failure is ready to be returned as the reply and *order has not been written.
    const QString orderNo = body.text(QStringLiteral("order_no"));
    if (!body.ok()) {
        *failure = Envelope::failureObject(Envelope::BadRequest, body.error());
        return false;
    }
    return findOrder(orderNo, order, failure);
}

bool StorefrontApi::findOrder(const QString &orderNo, OrderRecord *order, QJsonObject *failure)
{
    const OrderStore::Result found = m_store.find(orderNo);
    // Done and NotFound return from their cases; Failed leaves the switch for the server error
    // below, which keeps a storage problem distinct from an unknown number.
    switch (found.outcome) {
    case OrderStore::Outcome::Done:
        *order = found.order;
        return true;
    case OrderStore::Outcome::NotFound:
        *failure = Envelope::failureObject(Envelope::NotFound,
                                           QStringLiteral("no order with order_no \"%1\"").arg(orderNo));
        return false;
    case OrderStore::Outcome::Failed:
        break;
    }
    *failure = Envelope::failureObject(Envelope::ServerError,
                                       QStringLiteral("the order could not be read: %1").arg(found.error));
    return false;
}

QString StorefrontApi::qrCodeOf(const QString &orderNo) const
{
    // The code carries the pay page's address rather than the bare order number, so scanning it
    // leads to that page.
    return pngDataUrl(qrPng(payPageUrl(orderNo)));
}

QJsonObject StorefrontApi::orderEntry(const OrderRecord &order) const
{
    // The link is resolved when the entry is built, so a stored path starting with a slash follows
    // the current base URL.
    return QJsonObject {
        {QStringLiteral("order_no"), order.orderNo},
        {QStringLiteral("mobile"), order.mobile},
        {QStringLiteral("version_id"), order.versionId},
        {QStringLiteral("version"), order.version},
        {QStringLiteral("created_at"), order.createdAt},
        {QStringLiteral("updated_at"), order.updatedAt},
        {QStringLiteral("order_price"), Money::formatCents(order.priceCents)},
        {QStringLiteral("status"), order.status},
        {QStringLiteral("download_link"), resolveLink(order.downloadLink)},
    };
}
