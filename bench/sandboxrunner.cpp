/*
 * Launches the sandbox executable with its output sent to files in a scratch folder, then polls
 * the log until its first line gives the two ports. A false return from start() leaves the reason
 * in failure(). stop() ends the child and also runs from the destructor, so the child is asked to
 * end before the scratch folder is removed.
 */
#include "sandboxrunner.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#ifndef SANDBOX_EXECUTABLE
#define SANDBOX_EXECUTABLE ""
#endif

SandboxRunner::~SandboxRunner()
{
    stop();
}

bool SandboxRunner::start(const QStringList &arguments)
{
    const QString executable = QStringLiteral(SANDBOX_EXECUTABLE);
    if (executable.isEmpty()) {
        m_failure = QStringLiteral("built without storefront-sandbox (STOREFRONT_BUILD_SANDBOX=OFF)");
        return false;
    }
    if (!m_dir.isValid()) {
        m_failure = QStringLiteral("no scratch folder");
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    m_process.setProcessEnvironment(environment);
    // The per-request log goes to a file: the benchmarks block in wait4() and must not let a pipe fill.
    const QString logPath = m_dir.filePath(QStringLiteral("sandbox.log"));
    m_process.setStandardOutputFile(logPath);
    m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("sandbox.err")));
    m_process.start(executable,
                    QStringList {QStringLiteral("--port"), QStringLiteral("0"),
                                 QStringLiteral("--events-port"), QStringLiteral("0"), QStringLiteral("--db"),
                                 m_dir.filePath(QStringLiteral("orders.sqlite"))}
                        + arguments);
    if (!m_process.waitForStarted(10000)) {
        m_failure = m_process.errorString();
        return false;
    }
    static const QRegularExpression listening(QStringLiteral(
        "^storefront-sandbox listening api=127\\.0\\.0\\.1:(\\d+) events=127\\.0\\.0\\.1:(\\d+)"));
    const QDeadlineTimer deadline(15000);
    // Gives up early when the child exits, rather than waiting out the 15 seconds. The log is
    // opened afresh every 20 ms because the child may not have written to it yet.
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        QFile log(logPath);
        if (log.open(QIODevice::ReadOnly)) {
            const QByteArray firstLine = log.readLine();
            // A line without its newline may still be half written, with a port number cut short,
            // so it is read again on the next round. A complete line that does not match ends the
            // wait, as it will not change.
            if (firstLine.endsWith('\n')) {
                const QRegularExpressionMatch match = listening.match(QString::fromUtf8(firstLine));
                if (!match.hasMatch())
                    break;
                m_apiPort = match.captured(1).toInt();
                m_eventsPort = match.captured(2).toInt();
                return true;
            }
        }
        QThread::msleep(20);
    }
    m_failure = QStringLiteral("storefront-sandbox printed no listening line");
    return false;
}

// Gives the child 10 seconds to end by itself before killing it; does nothing when it is not
// running, so calling it twice is harmless.
void SandboxRunner::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
