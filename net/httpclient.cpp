#include "net/httpclient.h"

#include "buildsettings.h"
#include "net/serviceendpoints.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <utility>

HttpClient::HttpClient(QObject *parent)
    : HttpClient(parent, ServiceEndpoints::builtIn().baseUrl, BuildSettings::transferTimeoutMs)
{
}

HttpClient::HttpClient(QObject *parent, const QString &baseUrl, int transferTimeoutMs)
    : QObject(parent)
    , networkManager(new QNetworkAccessManager(this))
    , baseUrl(baseUrl)
    , transferTimeoutMs(transferTimeoutMs)
{
    connect(networkManager, &QNetworkAccessManager::finished, this, &HttpClient::replyFinished);
}

HttpClient::~HttpClient()
{
    delete networkManager;
}

namespace {

// Kept on the reply object, so that an outcome can be matched to its request.
const char contextProperty[] = "storefrontContext";

int effectivePort(const QUrl &url)
{
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

} // namespace

void HttpClient::sendRequest(const QString &pathOrUrl, const QByteArray &body, const QVariant &context)
{
    const QString urlText = pathOrUrl.startsWith(QLatin1String("http")) ? pathOrUrl : baseUrl + pathOrUrl;
    QNetworkRequest request(QUrl(urlText, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A server that accepts the connection and never answers must not hold a request open for ever.
    if (transferTimeoutMs > 0)
        request.setTransferTimeout(transferTimeoutMs);
    QNetworkReply *reply = networkManager->post(request, body);
    reply->setProperty(contextProperty, context);
}

void HttpClient::replyFinished(QNetworkReply *reply)
{
    // A receiver may run a nested event loop, in which further replies finish.
    const QVariant outerContext = std::exchange(currentContext, reply->property(contextProperty));
    const QString tag = replyTagFor(reply->url(), baseUrl);
    if (reply->error() == QNetworkReply::NoError) {
        const QByteArray body = reply->readAll();
        emit responseReceived(body, tag);
    } else {
        qDebug() << "[WARNING]urlerror:" << reply->url();
        emit errorOccurred(reply->errorString(), tag);
    }
    currentContext = outerContext;
    reply->deleteLater();
}

QString replyTagFor(const QUrl &replyUrl, const QString &baseUrl)
{
    const QUrl base = QUrl(baseUrl, QUrl::TolerantMode).adjusted(QUrl::NormalizePathSegments);
    const QUrl url = replyUrl.adjusted(QUrl::NormalizePathSegments);
    const QString basePath = base.path();
    const QString path = url.path();
    // QUrl keeps hosts in lower case, so a seller's "Shop.Example.COM" compares equal.
    const bool fromService = !baseUrl.isEmpty() && base.isValid()
        && url.scheme().compare(base.scheme(), Qt::CaseInsensitive) == 0 && url.host() == base.host()
        && effectivePort(url) == effectivePort(base) && path.startsWith(basePath);
    if (!fromService)
        return replyUrl.toString();
    QString tag = path.mid(basePath.size());
    if (url.hasQuery())
        tag += QLatin1Char('?') + url.query();
    return tag;
}
