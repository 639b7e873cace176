#include "net/storefrontsettings.h"

#include "buildsettings.h"

StorefrontSettings StorefrontSettings::scaled(double factor) const
{
    // 0 keeps its meaning of none.
    const auto scale = [factor](int ms) { return ms <= 0 ? ms : qMax(1, qRound(ms * factor)); };
    StorefrontSettings times = *this;
    times.pollIntervalMs = scale(pollIntervalMs);
    times.transferTimeoutMs = scale(transferTimeoutMs);
    times.requestDeadlineMs = scale(requestDeadlineMs);
    times.replacedWatchMs = scale(replacedWatchMs);
    times.replacedAskIntervalMs = scale(replacedAskIntervalMs);
    times.catalogueFirstPauseMs = scale(catalogueFirstPauseMs);
    times.catalogueLongestPauseMs = scale(catalogueLongestPauseMs);
    times.failureNoticeMs = scale(failureNoticeMs);
    return times;
}

StorefrontSettings StorefrontSettings::builtIn()
{
    const QString host = QString::fromUtf8(BuildSettings::serviceHost);
    StorefrontSettings settings;
    settings.baseUrl = baseUrlFor(host);
    settings.paymentEventUrl = QString::fromUtf8(BuildSettings::paymentEventUrl);
    if (settings.paymentEventUrl.isEmpty())
        settings.paymentEventUrl = paymentEventUrlFor(host);
    settings.customerServiceUrl = QString::fromUtf8(BuildSettings::customerServiceUrl);
    settings.orderCustomerServiceUrl = QString::fromUtf8(BuildSettings::orderCustomerServiceUrl);
    settings.transferTimeoutMs = BuildSettings::transferTimeoutMs;
    settings.requestDeadlineMs = BuildSettings::requestDeadlineMs;
    return settings;
}

QString StorefrontSettings::builtInScheme()
{
    return QString::fromLatin1(BuildSettings::serviceScheme);
}

QString StorefrontSettings::baseUrlFor(const QString &host, int port, const QString &scheme)
{
    return QStringLiteral("%1://%2:%3/api/soft").arg(scheme, host).arg(port);
}

QString StorefrontSettings::paymentEventUrlFor(const QString &host, const QString &scheme)
{
    return QStringLiteral("%1://%2:9901/hc").arg(scheme, host);
}
