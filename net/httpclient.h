#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// Posts JSON bodies to the storefront service and reports each outcome tagged with its path.
class HttpClient : public QObject
{
    Q_OBJECT

public:
    explicit HttpClient(QObject *parent = nullptr);
    // baseUrl: "http://HOST:PORT/api/soft" without a trailing slash; the built-in request deadline.
    HttpClient(QObject *parent, const QString &baseUrl, int transferTimeoutMs);
    // requestDeadlineMs: longest time one whole request may take; 0 for none.
    HttpClient(QObject *parent, const QString &baseUrl, int transferTimeoutMs, int requestDeadlineMs);
    ~HttpClient() override;

    void sendRequest(const QString &pathOrUrl, const QByteArray &body);

signals:
    void responseReceived(const QByteArray &response, QString url);
    void errorOccurred(const QString &error, QString url);

private slots:
    void replyFinished(QNetworkReply *reply);

private:
    QString replyTag(const QNetworkReply *reply) const;
    void bound(QNetworkReply *reply);
    void takeBody(QNetworkReply *reply);
    static void cutShort(QNetworkReply *reply, const QString &why);

    QNetworkAccessManager *networkManager;
    QString baseUrl;
    int transferTimeoutMs;
    int requestDeadlineMs;
    // Body bytes read so far, per reply still running.
    QHash<QNetworkReply *, QByteArray> bodies;
};
