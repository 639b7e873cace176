#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

class QNetworkAccessManager;
class QNetworkReply;
class QUrl;
struct StorefrontSettings;

// Posts JSON bodies to the storefront service and reports each outcome tagged with its path.
class HttpClient : public QObject
{
    Q_OBJECT

public:
    // The built-in service.
    explicit HttpClient(QObject *parent = nullptr);
    // The service and the two times of these settings.
    HttpClient(QObject *parent, const StorefrontSettings &settings);
    // baseUrl: "http://HOST:PORT/api/soft" without a trailing slash. transferTimeoutMs: longest time a
    // request may go without data moving; requestDeadlineMs: longest time one whole request may take;
    // 0 for none.
    HttpClient(QObject *parent, const QString &baseUrl, int transferTimeoutMs, int requestDeadlineMs = 0);
    ~HttpClient() override;

    // context: anything the caller needs to know which request an outcome answers; it comes back
    // through replyContext() while that outcome's signal is being emitted. deadlineMs: a shorter
    // bound than the client's own for this whole request, after which it fails; 0 for none.
    void sendRequest(const QString &pathOrUrl, const QByteArray &body, const QVariant &context = QVariant(),
                     int deadlineMs = 0);
    // As sendRequest(), but the request is handed to Qt's network thread now, body included, rather
    // than at the next turn of the event loop: it goes on the wire as soon as its connection is up,
    // while this thread is still busy. For calls that may be sent twice.
    void sendRequestAtOnce(const QString &pathOrUrl, const QByteArray &body,
                           const QVariant &context = QVariant());

    // The context of the request whose outcome is being reported; null outside the two signals.
    QVariant replyContext() const { return currentContext; }
    // Whether a request to this path (or full URL) has been sent and its outcome not yet reported.
    bool isPending(const QString &pathOrUrl) const;

signals:
    void responseReceived(const QByteArray &response, QString url);
    void errorOccurred(const QString &error, QString url);

private slots:
    void replyFinished(QNetworkReply *reply);

private:
    void post(const QString &pathOrUrl, const QByteArray &body, const QVariant &context, int deadlineMs,
              bool atOnce);
    void bound(QNetworkReply *reply, int deadlineMs);
    void takeBody(QNetworkReply *reply);
    static void cutShort(QNetworkReply *reply, const QString &why);

    QNetworkAccessManager *networkManager;
    QString baseUrl;
    int transferTimeoutMs;
    int requestDeadlineMs;
    // Body bytes read so far, per reply still running.
    QHash<QNetworkReply *, QByteArray> bodies;
    QVariant currentContext;
};

// The tag of a reply: its path below the service's base path when it comes from the service
// (whatever the case of the host or the spelling of the URL), else the URL's full text.
QString replyTagFor(const QUrl &replyUrl, const QString &baseUrl);
