/*
 * Assembles the addresses and time limits the client works with from the build settings. builtIn()
 * fills a whole set, using the two URL helpers, which can also be called alone for another host.
 * No state is kept, so each call builds fresh values.
 */
#include "net/serviceendpoints.h"

#include "buildsettings.h"

ServiceEndpoints ServiceEndpoints::builtIn()
{
    const QString host = QString::fromUtf8(BuildSettings::serviceHost);
    ServiceEndpoints endpoints;
    endpoints.baseUrl = baseUrlFor(host);
    endpoints.paymentEventUrl = QString::fromUtf8(BuildSettings::paymentEventUrl);
    if (endpoints.paymentEventUrl.isEmpty())
        endpoints.paymentEventUrl = paymentEventUrlFor(host);
    endpoints.customerServiceUrl = QString::fromUtf8(BuildSettings::customerServiceUrl);
    endpoints.orderCustomerServiceUrl = QString::fromUtf8(BuildSettings::orderCustomerServiceUrl);
    endpoints.transferTimeoutMs = BuildSettings::transferTimeoutMs;
    endpoints.requestDeadlineMs = BuildSettings::requestDeadlineMs;
    return endpoints;
}

QString ServiceEndpoints::builtInScheme()
{
    return QString::fromLatin1(BuildSettings::serviceScheme);
}

QString ServiceEndpoints::baseUrlFor(const QString &host, int port, const QString &scheme)
{
    // The host is inserted as it is, so an IPv6 address has to come with its brackets.
    return QStringLiteral("%1://%2:%3/api/soft").arg(scheme, host).arg(port);
}

QString ServiceEndpoints::paymentEventUrlFor(const QString &host, const QString &scheme)
{
    return QStringLiteral("%1://%2:9901/hc").arg(scheme, host);
}
