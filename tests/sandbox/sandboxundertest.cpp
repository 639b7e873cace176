#include "sandboxundertest.h"

#include <QFile>
#include <QJsonDocument>

#include <httplib.h>

namespace {

SandboxUnderTest::Reply toReply(const httplib::Result &result)
{
    SandboxUnderTest::Reply reply;
    // A refused connection or a timeout leaves status at 0, which no HTTP answer can have.
    if (!result)
        return reply;
    reply.status = result->status;
    reply.body = QByteArray::fromStdString(result->body);
    reply.location = QString::fromStdString(result->get_header_value("Location"));
    reply.contentType = QString::fromStdString(result->get_header_value("Content-Type"));
    return reply;
}

} // namespace

QJsonObject SandboxUnderTest::Reply::json() const
{
    // A top-level array gives an empty object too, as does the empty body of a failed request.
    return QJsonDocument::fromJson(body).object();
}

SandboxUnderTest::Reply SandboxUnderTest::post(int port, const QString &path, const QByteArray &body,
                                               const QString &contentType) const
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(10);
    client.set_read_timeout(10);
    return toReply(
        client.Post(path.toStdString().c_str(), body.toStdString(), contentType.toStdString().c_str()));
}

SandboxUnderTest::Reply SandboxUnderTest::get(int port, const QString &path) const
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(10);
    client.set_read_timeout(10);
    return toReply(client.Get(path.toStdString().c_str()));
}

QJsonObject SandboxUnderTest::call(const QString &path, const QJsonObject &body) const
{
    return callRaw(path, QJsonDocument(body).toJson());
}

QJsonObject SandboxUnderTest::callRaw(const QString &path, const QByteArray &body) const
{
    return post(apiPort(), QStringLiteral("/api/soft") + path, body).json();
}

qint64 SandboxUnderTest::memoryMiB(const QByteArray &field) const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(processId()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // A line such as "VmRSS:   20480 kB" gives 20. The colon keeps a longer field name from
        // matching, and the division rounds down.
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong() / 1024;
    }
    return -1;
}
