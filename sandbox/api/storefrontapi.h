#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

class Catalogue;
class OrderStore;
class RequestBody;
struct OrderRecord;

// The calls below "/api/soft": a JSON body in, an envelope out. No HTTP here, so it can be driven directly.
class StorefrontApi
{
public:
    // publicBaseUrl: how buyers reach this service, "http://HOST:PORT" or a proxy's
    // "https://HOST/PREFIX", used in QR codes and links.
    StorefrontApi(const Catalogue &catalogue, OrderStore &store, const QString &publicBaseUrl);

    static QStringList calls();

    // call is the path below "/api/soft", such as "/app/info/"; the reply is the serialised envelope.
    QByteArray handle(const QString &call, const QByteArray &body);

    QString payPageUrl(const QString &orderNo) const;
    // Catalogue links that start with "/" are pages of this service.
    QString resolveLink(const QString &link) const;

    // Told about every order that was created.
    void setOrderCreatedHandler(std::function<void(const OrderRecord &)> handler);

private:
    QJsonObject appInfo(RequestBody &body);
    QJsonObject versionInfo(RequestBody &body);
    QJsonObject newOrder(RequestBody &body);
    QJsonObject alipayCode(RequestBody &body);
    QJsonObject payStatus(RequestBody &body);
    QJsonObject ordersOfMobile(RequestBody &body);
    // The order or a failure envelope in *failure.
    // The order named by the body's "order_no"; otherwise false and the failure to answer.
    bool orderOfBody(RequestBody &body, OrderRecord *order, QJsonObject *failure);
    bool findOrder(const QString &orderNo, OrderRecord *order, QJsonObject *failure);
    QString qrCodeOf(const QString &orderNo) const;
    QJsonObject orderEntry(const OrderRecord &order) const;

    const Catalogue &m_catalogue;
    OrderStore &m_store;
    QString m_publicBaseUrl;
    std::function<void(const OrderRecord &)> m_orderCreated;
};
