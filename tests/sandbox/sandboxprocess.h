#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

// storefront-sandbox run as a child process on ephemeral ports, with small HTTP helpers.
class SandboxProcess
{
public:
    SandboxProcess() = default;
    ~SandboxProcess();

    // Starts with --port 0 --events-port 0 plus arguments; waits for the listening line.
    bool start(const QStringList &arguments);
    // SIGTERM, then waits; true when the process ended by itself with exit code 0.
    bool stop();

    int apiPort() const { return m_apiPort; }
    int eventsPort() const { return m_eventsPort; }
    qint64 processId() const { return m_process.processId(); }
    QString apiBase() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_apiPort); }
    QByteArray output();
    QString failure() const { return m_failure; }

    struct Reply
    {
        int status = 0; // 0: no HTTP answer at all
        QByteArray body;
        QString location;
        QString contentType;
        QJsonObject json() const;
    };
    Reply post(int port, const QString &path, const QByteArray &body,
               const QString &contentType = QStringLiteral("application/json")) const;
    Reply get(int port, const QString &path) const;
    // A call below /api/soft; the reply envelope, or an empty object when it was not JSON.
    QJsonObject call(const QString &path, const QJsonObject &body) const;
    QJsonObject callRaw(const QString &path, const QByteArray &body) const;

private:
    QProcess m_process;
    QByteArray m_output;
    int m_apiPort = 0;
    int m_eventsPort = 0;
    QString m_failure;
};
