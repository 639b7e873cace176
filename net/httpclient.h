#pragma once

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
    // baseUrl: "http://HOST:PORT/api/soft" without a trailing slash.
    HttpClient(QObject *parent, const QString &baseUrl, int transferTimeoutMs);
    ~HttpClient() override;

    void sendRequest(const QString &pathOrUrl, const QByteArray &body);
    // Whether a request to this path (or full URL) has been sent and its outcome not yet reported.
    bool isPending(const QString &pathOrUrl) const;

signals:
    void responseReceived(const QByteArray &response, QString url);
    void errorOccurred(const QString &error, QString url);

private slots:
    void replyFinished(QNetworkReply *reply);

private:
    QString replyTag(const QNetworkReply *reply) const;

    QNetworkAccessManager *networkManager;
    QString baseUrl;
    int transferTimeoutMs;
};
