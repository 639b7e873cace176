#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// storefront-sandbox as a child process on ephemeral ports.
class SandboxRunner
{
public:
    SandboxRunner() = default;
    ~SandboxRunner();

    // Starts with --port 0 --events-port 0 --db FILE (in a scratch folder) plus arguments and waits
    // for the listening line.
    bool start(const QStringList &arguments);
    void stop();

    int apiPort() const { return m_apiPort; }
    int eventsPort() const { return m_eventsPort; }
    QString databasePath() const { return m_dir.filePath(QStringLiteral("orders.sqlite")); }
    QString failure() const { return m_failure; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_apiPort = 0;
    int m_eventsPort = 0;
    QString m_failure;
};
