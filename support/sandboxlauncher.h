#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// storefront-sandbox as a child process on ephemeral ports. Its output goes to files in a scratch
// folder, never to a pipe: a caller that blocks (in wait4(), in its own threads) cannot let a pipe
// fill and stall the service.
class SandboxLauncher
{
public:
    SandboxLauncher() = default;
    ~SandboxLauncher();
    SandboxLauncher(const SandboxLauncher &) = delete;
    SandboxLauncher &operator=(const SandboxLauncher &) = delete;

    // The built storefront-sandbox; empty when the build has none.
    static QString executable();

    // Starts it with --port 0 --events-port 0, --db databasePath() unless the arguments name a
    // database, and the arguments; waits for its listening line.
    bool start(const QStringList &arguments = {});
    // SIGTERM, then waits; true when it ended by itself with exit code 0.
    bool stop();

    int apiPort() const { return m_apiPort; }
    int eventsPort() const { return m_eventsPort; }
    qint64 processId() const { return m_process.processId(); }
    QString apiBase() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_apiPort); }
    QString databasePath() const { return m_dir.filePath(QStringLiteral("orders.sqlite")); }
    // All it has written to its standard output so far.
    QByteArray output() const;
    QString failure() const { return m_failure; }

private:
    QByteArray readScratchFile(const QString &name) const;

    QTemporaryDir m_dir;
    QProcess m_process;
    int m_apiPort = 0;
    int m_eventsPort = 0;
    QString m_failure;
};
