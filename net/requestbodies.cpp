/*
 * Builds the JSON text sent with the service calls. Each builder fills one object and hands it to
 * serialise(), so the output format is decided in a single place. Arguments are written as given,
 * which leaves it to the caller to pass a valid id, number or price.
 */
#include "net/requestbodies.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

QByteArray serialise(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

} // namespace

namespace RequestBodies {

QByteArray appInfo(const QString &appName)
{
    return serialise({{QStringLiteral("app_name"), appName}});
}

QByteArray versionInfo(int appId)
{
    return serialise({{QStringLiteral("app_id"), appId}});
}

QByteArray newOrder(const QString &mobile, int versionId, double price)
{
    // The price goes out as a JSON number, although replies carry prices as text. QJsonObject
    // sorts its keys, so the order here has no effect.
    return serialise({
        {QStringLiteral("mobile"), mobile},
        {QStringLiteral("version_id"), versionId},
        {QStringLiteral("price"), price},
    });
}

QByteArray aliUrl(const QString &orderNo)
{
    return serialise({{QStringLiteral("order_no"), orderNo}});
}

QByteArray payStatus(const QString &orderNo)
{
    return serialise({{QStringLiteral("order_no"), orderNo}});
}

QByteArray ordersByMobile(const QString &mobile)
{
    return serialise({{QStringLiteral("mobile"), mobile}});
}

QByteArray paymentNotice()
{
    // The service expects the event id as text, not as a number.
    return serialise({{QStringLiteral("eid"), QStringLiteral("10")}});
}

} // namespace RequestBodies
