/*
 * Parses a link and hands it to the desktop only if it passes one shared web check.
 */
#include "links/externalurl.h"

#include <QDebug>
#include <QDesktopServices>
#include <QUrl>

namespace {

bool isWeb(const QUrl &url)
{
    const QString scheme = url.scheme();
    const bool web = scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
        || scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    return web && url.isValid() && !url.host().isEmpty();
}

} // namespace

bool isWebUrl(const QString &text)
{
    return isWeb(QUrl(text, QUrl::TolerantMode));
}

bool openServiceUrl(const QString &text)
{
    const QUrl url(text, QUrl::TolerantMode);
    if (!isWeb(url)) {
        qDebug() << "[WARNING]refused to open link:" << text;
        return false;
    }
    QDesktopServices::openUrl(url);
    return true;
}
