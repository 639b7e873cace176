#include "net/httpclient.h"

#include "net/replylimits.h"
#include "net/requestbodies.h"
#include "net/startatonce.h"
#include "net/storefrontsettings.h"

#include <QDebug>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#if QT_CONFIG(ssl)
#include <QSslError>
#endif
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Kept on the reply object, so that an outcome can be matched to its request.
const char contextProperty[] = "storefrontContext";
// Why a reply was ended by the client rather than by the network; replaces the network's text.
const char cutShortReason[] = "storefrontCutShort";
// Qt's network thread reads no further ahead of us than this.
constexpr qint64 readAheadBytes = 256 * 1024;

QString tooLargeText()
{
    return QStringLiteral("Reply larger than %1 bytes").arg(ReplyLimits::maxReplyBytes);
}

int effectivePort(const QUrl &url)
{
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

// A new order and the payment notice each make something happen at the service; a second copy
// would make it happen twice. (The payment notice is the one call posted outside the service.)
bool mustNotRepeat(const QString &tag)
{
    return tag == ApiPath::newOrder || !QUrl(tag).isRelative();
}

// The body of a call that must not repeat. When a connection ends before the reply has begun,
// Qt's HTTP channel sends the request again on its own (QHttpNetworkConnectionChannel::_q_error and
// handleUnexpectedEOF), after rewinding the body through reset(). Once Qt has read this body the
// request may have reached the service, so the rewind is refused and the call fails instead
// (QNetworkReply::ContentReSendError).
class SentOnceBody : public QIODevice
{
public:
    explicit SentOnceBody(const QByteArray &data)
        : m_data(data)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_data.size(); }
    bool reset() override { return !m_read && QIODevice::reset(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = std::clamp<qint64>(m_data.size() - pos(), 0, maxSize);
        std::memcpy(data, m_data.constData() + pos(), static_cast<size_t>(count));
        m_read = m_read || count > 0;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray m_data;
    bool m_read = false;
};

// Why a body that Qt reports as finished is not whole; empty when it is.
QString incompleteBody(const QNetworkReply *reply, const QByteArray &body)
{
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid()) {
        // Qt 5.15 finishes a reply without error when the connection ends in the middle of its body
        // (QHttpProtocolHandler::_q_receiveReply, socket unconnected while reading data).
        if (body.size() == length.toLongLong())
            return QString();
        return QStringLiteral("Reply cut short: %1 of %2 bytes").arg(body.size()).arg(length.toLongLong());
    }
    // Without a length (chunked, or ended by the close) Qt can finish a body that broke off as if it
    // were whole, and gives no sign of it. Every reply is one JSON document, which a cut leaves
    // unfinished; only a chunked body that lost nothing but its empty last chunk gets through.
    QJsonParseError parsed {};
    QJsonDocument::fromJson(body, &parsed);
    if (parsed.error == QJsonParseError::NoError)
        return QString();
    return QStringLiteral("Reply without a length ended before one whole JSON document (%1 bytes)")
        .arg(body.size());
}

// Qt 5.15 reads a plain-HTTP reply that goes straight to the host from an unbuffered socket, and its
// header section one byte at a time while any byte is waiting, with no bound on its size
// (QHttpNetworkReplyPrivate::readHeader). A peer that keeps the socket full so holds the manager's
// network thread for good: the abort of a call that is over is queued to that thread and never runs,
// the connection stays open and no other call moves. Through a proxy Qt reads into a 64 KB buffer and
// returns to its event loop after each; a DefaultProxy takes that path, and the socket resolves it to
// the same direct connection. With Debian's Qt the header section is then bounded only by the call's
// deadline and transfer timeout (Qt shows nothing of it before its end, so its size cannot be counted
// here); the Qt the project builds bounds it itself (patches/qtbase-bounded-http-header.diff).
class BufferedDirectConnections : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(query);
        const QUrl url = query.url();
        if (url.scheme() != QLatin1String("http") || proxies.isEmpty()
            || proxies.first().type() != QNetworkProxy::NoProxy)
            return proxies;
        // The socket asks again for itself, as a TCP connection to the host: only where that is direct too.
        const QList<QNetworkProxy> forSocket
            = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url.host(), url.port(80)));
        if (!forSocket.isEmpty() && forSocket.first().type() == QNetworkProxy::NoProxy)
            proxies.first() = QNetworkProxy(QNetworkProxy::DefaultProxy);
        return proxies;
    }
};

} // namespace

HttpClient::HttpClient(QObject *parent)
    : HttpClient(parent, StorefrontSettings::builtIn())
{
}

HttpClient::HttpClient(QObject *parent, const StorefrontSettings &settings)
    : HttpClient(parent, settings.baseUrl, settings.transferTimeoutMs, settings.requestDeadlineMs)
{
}

HttpClient::HttpClient(QObject *parent, const QString &baseUrl, int transferTimeoutMs, int requestDeadlineMs)
    : QObject(parent)
    , networkManager(new QNetworkAccessManager(this))
    , baseUrl(baseUrl)
    , transferTimeoutMs(transferTimeoutMs)
    , requestDeadlineMs(requestDeadlineMs)
{
#ifndef Q_OS_WIN
    // Owned by the manager. Not on Windows, where it does not free the network thread: Qt's Windows
    // event dispatcher handles socket messages until none is queued before it sends posted events
    // again (QEventDispatcherWin32::processEvents), and a fast peer keeps one queued, so the abort
    // still never runs. It would cost something too: Wine drops the close of a connection reset while
    // Qt has its socket deselected, and a buffered read never looks at the socket again, so such a
    // reply would only end at its transfer timeout.
    networkManager->setProxyFactory(new BufferedDirectConnections);
#endif
    connect(networkManager, &QNetworkAccessManager::finished, this, &HttpClient::replyFinished);
#if QT_CONFIG(ssl)
    // Why a service's certificate was refused, for the log file that support reads. Nothing is
    // waived: the reply then fails as a network error like any other.
    connect(networkManager, &QNetworkAccessManager::sslErrors, this,
            [](QNetworkReply *reply, const QList<QSslError> &errors) {
                for (const QSslError &error : errors)
                    qDebug().noquote() << "[WARNING]tls:" << reply->url().authority() << error.errorString();
            });
#endif
}

HttpClient::~HttpClient()
{
    delete networkManager;
}

void HttpClient::sendRequest(const QString &pathOrUrl, const QByteArray &body, const QVariant &context,
                             int deadlineMs)
{
    post(pathOrUrl, body, context, deadlineMs, false);
}

void HttpClient::sendRequestAtOnce(const QString &pathOrUrl, const QByteArray &body, const QVariant &context)
{
    post(pathOrUrl, body, context, 0, true);
}

void HttpClient::post(const QString &pathOrUrl, const QByteArray &body, const QVariant &context,
                      int deadlineMs, bool atOnce)
{
    const QString urlText = pathOrUrl.startsWith(QLatin1String("http")) ? pathOrUrl : baseUrl + pathOrUrl;
    QNetworkRequest request(QUrl(urlText, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A server that accepts the connection and never answers must not hold a request open for ever.
    if (transferTimeoutMs > 0)
        request.setTransferTimeout(transferTimeoutMs);
    // Left to itself Qt asks for gzip and inflates a whole read at a time, out of our sight: a 1 MB
    // reply could become gigabytes. Replies are small JSON; they are taken as sent.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply *reply = nullptr;
    bool started = false;
    if (mustNotRepeat(replyTagFor(request.url(), baseUrl))) {
        auto *device = new SentOnceBody(body);
        reply = networkManager->post(request, device);
        device->setParent(reply);
    } else {
        reply = networkManager->post(request, body);
        started = atOnce && startAtOnce(reply, body.size());
    }
    reply->setProperty(contextProperty, context);
    if (requestDeadlineMs > 0 && (deadlineMs <= 0 || requestDeadlineMs < deadlineMs))
        deadlineMs = requestDeadlineMs;
    // Started here, the network thread may read the reply before the event loop turns again.
    if (started)
        reply->setReadBufferSize(readAheadBytes);
    bound(reply, deadlineMs);
}

void HttpClient::bound(QNetworkReply *reply, int deadlineMs)
{
    bodies.insert(reply, QByteArray());
    // Qt's network thread only learns of a read limit once the request has started there, and it
    // must know before the body flows: a fast peer otherwise keeps that thread reading without a
    // pause, and the data piles up before a single readyRead reaches us. Queued behind the start.
    QMetaObject::invokeMethod(
        reply, [reply] { reply->setReadBufferSize(readAheadBytes); }, Qt::QueuedConnection);
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply] {
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        if (!encoding.isEmpty() && encoding != "identity")
            cutShort(reply,
                     QStringLiteral("Reply encoded as %1, which was not asked for")
                         .arg(QString::fromLatin1(encoding)));
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { takeBody(reply); });
    // The transfer timeout only notices silence; a peer that trickles a byte now and then is
    // stopped by this. Precise: a caller may count on the request being over at its deadline, and a
    // coarse timer may fire 5 % late.
    if (deadlineMs > 0) {
        QTimer::singleShot(deadlineMs, Qt::PreciseTimer, reply, [reply, deadline = deadlineMs] {
            cutShort(reply, QStringLiteral("No reply within %1 ms").arg(deadline));
        });
    }
}

void HttpClient::takeBody(QNetworkReply *reply)
{
    auto body = bodies.find(reply);
    if (body == bodies.end())
        return;
    // These are the bytes the client works with: nothing is decoded on the way. No more than is
    // there: QIODevice::read(n) allocates n bytes first, 8 MiB for every readyRead.
    const qint64 room = ReplyLimits::maxReplyBytes + 1 - body.value().size();
    body.value() += reply->read(qMin(room, reply->bytesAvailable()));
    if (body.value().size() > ReplyLimits::maxReplyBytes)
        cutShort(reply, tooLargeText());
}

void HttpClient::cutShort(QNetworkReply *reply, const QString &why)
{
    if (reply->isFinished())
        return;
    reply->setProperty(cutShortReason, why);
    reply->abort();
}

bool HttpClient::isPending(const QString &pathOrUrl) const
{
    // Replies are the manager's children until they have been reported and deleted.
    const QList<QNetworkReply *> replies = networkManager->findChildren<QNetworkReply *>();
    return std::any_of(replies.cbegin(), replies.cend(), [this, &pathOrUrl](const QNetworkReply *reply) {
        return !reply->isFinished() && replyTagFor(reply->url(), baseUrl) == pathOrUrl;
    });
}

void HttpClient::replyFinished(QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::NoError)
        takeBody(reply);
    const QByteArray body = bodies.take(reply);
    QString reason = reply->property(cutShortReason).toString();
    if (reason.isEmpty() && body.size() > ReplyLimits::maxReplyBytes)
        reason = tooLargeText();
    // Redirects are not followed. Qt 5.15 hands a 307 or 308 of a call that may repeat over as a
    // reply, and fails one that must not as a call it could not send again: neither is the service's.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reason.isEmpty() && (status == 307 || status == 308)) {
        const QString target = reply->header(QNetworkRequest::LocationHeader).toUrl().toString();
        reason = QStringLiteral("Redirect refused: HTTP %1").arg(status)
            + (target.isEmpty() ? QString() : QStringLiteral(" to ") + target);
    }
    if (reason.isEmpty() && reply->error() == QNetworkReply::NoError)
        reason = incompleteBody(reply, body);
    // Qt gives no text of its own for this one.
    if (reason.isEmpty() && reply->error() == QNetworkReply::ContentReSendError)
        reason = QStringLiteral("Connection lost after the call went out; not sent a second time");
    // A receiver may run a nested event loop, in which further replies finish.
    const QVariant outerContext = std::exchange(currentContext, reply->property(contextProperty));
    const QString tag = replyTagFor(reply->url(), baseUrl);
    if (reply->error() == QNetworkReply::NoError && reason.isEmpty()) {
        emit responseReceived(body, tag);
    } else {
        qDebug() << "[WARNING]urlerror:" << reply->url();
        const QString why = reason.isEmpty() ? reply->errorString() : reason;
        // For support: what went wrong, not only where.
        qDebug() << "[WARNING]urlerror reason:" << why;
        emit errorOccurred(why, tag);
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
