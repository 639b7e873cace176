/*
 * Runs the service as a child process and learns its ports from what it prints. start() asks for
 * port 0 twice, sends the output to scratch files and polls them through waitUntil() until the
 * listening line appears; only then are the ports set. stop() asks for an orderly end and reports
 * whether it got one, while the destructor kills a child that still runs.
 */
#include "sandboxlauncher.h"

#include "boundedwait.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <algorithm>

#ifndef SANDBOX_EXECUTABLE
#define SANDBOX_EXECUTABLE ""
#endif

namespace {

const QString outputFile = QStringLiteral("sandbox.out");
const QString errorFile = QStringLiteral("sandbox.err");

} // namespace

// Also covers a child left by a start() that timed out. The wait lets it end before m_dir,
// destroyed after m_process, removes its files.
SandboxLauncher::~SandboxLauncher()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString SandboxLauncher::executable()
{
    return QStringLiteral(SANDBOX_EXECUTABLE);
}

bool SandboxLauncher::start(const QStringList &arguments)
{
    m_apiPort = m_eventsPort = 0;
    m_failure.clear();
    if (executable().isEmpty()) {
        m_failure = QStringLiteral("built without storefront-sandbox (STOREFRONT_BUILD_SANDBOX=OFF)");
        return false;
    }
    if (!m_dir.isValid()) {
        m_failure = QStringLiteral("no scratch folder: %1").arg(m_dir.errorString());
        return false;
    }
    // The service has no display; it must not need a platform plug-in.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    m_process.setProcessEnvironment(environment);
    // Truncating keeps an earlier run's listening line from being matched as this one's.
    m_process.setStandardOutputFile(m_dir.filePath(outputFile), QIODevice::Truncate);
    m_process.setStandardErrorFile(m_dir.filePath(errorFile), QIODevice::Truncate);
    QStringList all {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--events-port"),
                     QStringLiteral("0")};
    // Both "--db x" and "--db=x" count as naming a database.
    const bool namesDatabase = std::any_of(arguments.begin(), arguments.end(), [](const QString &argument) {
        return argument == QLatin1String("--db") || argument.startsWith(QLatin1String("--db="));
    });
    if (!namesDatabase)
        all << QStringLiteral("--db") << databasePath();
    m_process.start(executable(), all + arguments);
    if (!m_process.waitForStarted(10000)) {
        m_failure = m_process.errorString();
        return false;
    }

    static const QRegularExpression listening(
        QStringLiteral(
            "^storefront-sandbox listening api=127\\.0\\.0\\.1:(\\d+) events=127\\.0\\.0\\.1:(\\d+)$"),
        QRegularExpression::MultilineOption);
    QRegularExpressionMatch match;
    waitUntil(
        [&] {
            match = listening.match(QString::fromUtf8(output()));
            return match.hasMatch() || m_process.state() == QProcess::NotRunning;
        },
        15000);
    if (match.hasMatch()) {
        m_apiPort = match.captured(1).toInt();
        m_eventsPort = match.captured(2).toInt();
        return true;
    }
    m_failure = QStringLiteral("no listening line; output: %1 errors: %2")
                    .arg(QString::fromUtf8(output()), QString::fromUtf8(readScratchFile(errorFile)));
    return false;
}

bool SandboxLauncher::stop()
{
    // False even when the child had already exited by itself with code 0.
    if (m_process.state() == QProcess::NotRunning)
        return false;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
        return false;
    }
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

QByteArray SandboxLauncher::output() const
{
    return readScratchFile(outputFile);
}

// Reads the file from its start on each call. One that cannot be opened gives an empty array,
// which start() takes as no match yet.
QByteArray SandboxLauncher::readScratchFile(const QString &name) const
{
    QFile file(m_dir.filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
