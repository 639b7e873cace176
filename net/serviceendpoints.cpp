#include "net/serviceendpoints.h"

#include "buildsettings.h"

ServiceEndpoints ServiceEndpoints::builtIn()
{
    ServiceEndpoints endpoints;
    endpoints.baseUrl = baseUrlFor(QString::fromUtf8(BuildSettings::serviceHost));
    endpoints.paymentEventUrl = QString::fromUtf8(BuildSettings::paymentEventUrl);
    endpoints.customerServiceUrl = QString::fromUtf8(BuildSettings::customerServiceUrl);
    endpoints.orderCustomerServiceUrl = QString::fromUtf8(BuildSettings::orderCustomerServiceUrl);
    endpoints.transferTimeoutMs = BuildSettings::transferTimeoutMs;
    return endpoints;
}

QString ServiceEndpoints::baseUrlFor(const QString &host, int port)
{
    return QStringLiteral("http://%1:%2/api/soft").arg(host).arg(port);
}
