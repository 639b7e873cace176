/*
 * Runs the sandbox service as a child process and talks to it over HTTP on the loopback address.
 * start() must succeed first, since it learns both ports from the line the service prints once it
 * listens; call() and callRaw() then use the API port, while post() and get() take a port from the
 * caller. Standard output gathers in m_output through output(), which start() also uses to look
 * for that line. stop() ends the service and tells whether it exited properly.
 */
#include "sandboxprocess.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <httplib.h>

namespace {

// No result means that no HTTP reply came back, for instance on a refused connection or a timeout;
// the caller then gets a default Reply.
SandboxProcess::Reply toReply(const httplib::Result &result)
{
    SandboxProcess::Reply reply;
    if (!result)
        return reply;
    reply.status = result->status;
    reply.body = QByteArray::fromStdString(result->body);
    reply.location = QString::fromStdString(result->get_header_value("Location"));
    reply.contentType = QString::fromStdString(result->get_header_value("Content-Type"));
    return reply;
}

} // namespace

// Covers tests that end without stop(), and a start() that gave up while the process was still
// running.
SandboxProcess::~SandboxProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool SandboxProcess::start(const QStringList &arguments)
{
    // Output of an earlier run must go, or its listening line would match at once and yield the
    // old ports.
    m_output.clear();
    m_apiPort = m_eventsPort = 0;
    // The service has no display; it must not need a platform plug-in.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral(SANDBOX_EXECUTABLE),
                    QStringList {QStringLiteral("--port"), QStringLiteral("0"),
                                 QStringLiteral("--events-port"), QStringLiteral("0")}
                        + arguments);
    if (!m_process.waitForStarted(10000)) {
        m_failure = m_process.errorString();
        return false;
    }
    static const QRegularExpression listening(
        QStringLiteral(
            "^storefront-sandbox listening api=127\\.0\\.0\\.1:(\\d+) events=127\\.0\\.0\\.1:(\\d+)$"),
        QRegularExpression::MultilineOption);
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        // Matched against all output so far, so a line that arrives in pieces is still found. The
        // match comes before the state check, so output printed just before an exit still counts.
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output()));
        if (match.hasMatch()) {
            m_apiPort = match.captured(1).toInt();
            m_eventsPort = match.captured(2).toInt();
            return true;
        }
        if (m_process.state() == QProcess::NotRunning)
            break;
        m_process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
    m_failure = QStringLiteral("no listening line; output: %1 errors: %2")
                    .arg(QString::fromUtf8(output()), QString::fromUtf8(m_process.readAllStandardError()));
    return false;
}

// True only for a run that was still alive, ended within 10 seconds of being asked to and returned
// exit code 0. A service that had already exited gives false, as does one that had to be killed.
bool SandboxProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return false;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
        return false;
    }
    output();
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

// Reading drains the process's buffer, so the pieces are added up here; the result is everything
// printed since start().
QByteArray SandboxProcess::output()
{
    m_output += m_process.readAllStandardOutput();
    return m_output;
}

// Invalid JSON, an empty body and a top-level array all give an empty object, so check status
// where the difference matters.
QJsonObject SandboxProcess::Reply::json() const
{
    return QJsonDocument::fromJson(body).object();
}

// Each call uses a client of its own, so no connection is carried over from one request to the
// next.
SandboxProcess::Reply SandboxProcess::post(int port, const QString &path, const QByteArray &body,
                                           const QString &contentType) const
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(10);
    client.set_read_timeout(10);
    return toReply(
        client.Post(path.toStdString().c_str(), body.toStdString(), contentType.toStdString().c_str()));
}

SandboxProcess::Reply SandboxProcess::get(int port, const QString &path) const
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(10);
    client.set_read_timeout(10);
    return toReply(client.Get(path.toStdString().c_str()));
}

QJsonObject SandboxProcess::call(const QString &path, const QJsonObject &body) const
{
    return callRaw(path, QJsonDocument(body).toJson());
}

// Takes the body as bytes, so that a test can also send text that is not valid JSON. Only the JSON
// of the reply is returned: a failed request looks like an empty object.
QJsonObject SandboxProcess::callRaw(const QString &path, const QByteArray &body) const
{
    return post(m_apiPort, QStringLiteral("/api/soft") + path, body).json();
}
