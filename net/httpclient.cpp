#include "net/httpclient.h"

#include "buildsettings.h"
#include "net/serviceendpoints.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>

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

void HttpClient::sendRequest(const QString &pathOrUrl, const QByteArray &body)
{
    const QString urlText = pathOrUrl.startsWith(QLatin1String("http")) ? pathOrUrl : baseUrl + pathOrUrl;
    QNetworkRequest request(QUrl(urlText, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A server that accepts the connection and never answers must not hold a request open for ever.
    if (transferTimeoutMs > 0)
        request.setTransferTimeout(transferTimeoutMs);
    networkManager->post(request, body);
}

bool HttpClient::isPending(const QString &pathOrUrl) const
{
    // Replies are the manager's children until they have been reported and deleted.
    const QList<QNetworkReply *> replies = networkManager->findChildren<QNetworkReply *>();
    return std::any_of(replies.cbegin(), replies.cend(), [this, &pathOrUrl](const QNetworkReply *reply) {
        return !reply->isFinished() && replyTag(reply) == pathOrUrl;
    });
}

void HttpClient::replyFinished(QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::NoError) {
        const QByteArray body = reply->readAll();
        emit responseReceived(body, replyTag(reply));
    } else {
        qDebug() << "[WARNING]urlerror:" << reply->url();
        emit errorOccurred(reply->errorString(), replyTag(reply));
    }
    reply->deleteLater();
}

QString HttpClient::replyTag(const QNetworkReply *reply) const
{
    QString tag = reply->url().toString();
    if (!baseUrl.isEmpty())
        tag.remove(baseUrl, Qt::CaseSensitive);
    return tag;
}
