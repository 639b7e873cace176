#pragma once

#include <QByteArray>
#include <QString>

// The JSON bodies of the calls, in QJsonDocument's indented form.
namespace RequestBodies {

QByteArray appInfo(const QString &appName); // "/app/info/"
QByteArray versionInfo(int appId); // "/version/info/"
QByteArray newOrder(const QString &mobile, int versionId, double price); // "/order/wxchat_url/"
QByteArray aliUrl(const QString &orderNo); // "/order/ali_url/"
QByteArray payStatus(const QString &orderNo); // "/order/pay_status/"
QByteArray ordersByMobile(const QString &mobile); // "/order/mobile/"
QByteArray paymentNotice(); // {"eid": "10"}

} // namespace RequestBodies

namespace ApiPath {
inline const QString appInfo = QStringLiteral("/app/info/");
inline const QString versionInfo = QStringLiteral("/version/info/");
inline const QString newOrder = QStringLiteral("/order/wxchat_url/");
inline const QString aliUrl = QStringLiteral("/order/ali_url/");
inline const QString payStatus = QStringLiteral("/order/pay_status/");
inline const QString ordersByMobile = QStringLiteral("/order/mobile/");
} // namespace ApiPath
