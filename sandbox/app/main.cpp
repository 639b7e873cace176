/*
 * Takes the process from its command line to an orderly stop. The options decide which catalogue
 * is loaded and which order database is opened; the server is built on both, bound and started,
 * and main then sleeps until a stop signal arrives. Each startup step ends the process with a
 * message if it fails, so later steps can rely on the earlier ones.
 */
#include "app/sandboxoptions.h"
#include "app/sandboxserver.h"
#include "store/catalogue.h"
#include "store/orderstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <unistd.h>

namespace {

void printLine(FILE *stream, const QString &text)
{
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
    // Flushed at once, since a line left in the buffer of a pipe or log file would stay unseen
    // while main waits.
    std::fflush(stream);
}

int fail(const QString &message)
{
    printLine(stderr, QStringLiteral("storefront-sandbox: %1").arg(message));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Block the stop signals before any thread exists, so every thread inherits the mask and main alone
    // waits.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // sigwait needs both signals blocked; unblocked, their default action would end the process
    // before the server stops and the store closes.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the peer has closed then returns an error instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    // Set before parsing, because the --version text is made from the application's name and
    // version.
    QCoreApplication::setApplicationName(QStringLiteral("storefront-sandbox"));
    QCoreApplication::setApplicationVersion(QStringLiteral(STOREFRONT_SANDBOX_VERSION));

    SandboxOptions options;
    QString message;
    switch (SandboxOptions::parse(QCoreApplication::arguments(), &options, &message)) {
    case SandboxOptions::Outcome::Help:
    case SandboxOptions::Outcome::Version:
        printLine(stdout, message.trimmed());
        return 0;
    case SandboxOptions::Outcome::Error:
        printLine(stderr, QStringLiteral("storefront-sandbox: %1\nTry --help.").arg(message));
        // 2 marks a bad command line; fail() returns 1 for a startup that went wrong.
        return 2;
    case SandboxOptions::Outcome::Run:
        break;
    }

    QString error;
    const QString cataloguePath = options.cataloguePath.isEmpty() ? QStringLiteral(":/sandbox/catalogue.json")
                                                                  : options.cataloguePath;
    const std::optional<Catalogue> catalogue = Catalogue::load(cataloguePath, &error);
    if (!catalogue)
        return fail(QStringLiteral("catalogue %1").arg(error));

    const QString databasePath
        = options.databasePath.isEmpty() ? SandboxOptions::defaultDatabasePath() : options.databasePath;
    if (databasePath != QLatin1String(":memory:") && !QDir().mkpath(QFileInfo(databasePath).absolutePath()))
        return fail(QStringLiteral("cannot create the folder of %1").arg(databasePath));
    OrderStore store;
    if (!store.open(databasePath, &error))
        return fail(QStringLiteral("order database %1").arg(error));

    RequestLimits limits;
    limits.requestDeadline = std::chrono::milliseconds(options.requestDeadlineMs);
    // Declared after the catalogue and the store, so it is destroyed before them.
    SandboxServer server(options, *catalogue, store, limits);
    if (!server.bind(&error))
        return fail(error);
    // With neither option given, the two differ just for a wildcard listen address, which is
    // replaced by loopback in links.
    if (options.publicHost.isEmpty() && options.publicUrl.isEmpty()
        && options.effectivePublicHost() != options.listenAddress)
        printLine(
            stderr,
            QStringLiteral("storefront-sandbox: QR codes point at %1; give --public-host or --public-url "
                           "for phones")
                .arg(options.effectivePublicHost()));

    // The callback's signal stays pending until sigwait takes it, so it leads to the same shutdown
    // as a SIGTERM from outside.
    server.start([] { kill(getpid(), SIGTERM); });
    printLine(stdout, server.listeningLine());
    printLine(stdout, QStringLiteral("catalogue %1, orders in %2").arg(cataloguePath, databasePath));

    int received = 0;
    sigwait(&stopSignals, &received);
    // The server was given the store, so it stops before the store closes.
    server.stop();
    store.close();
    printLine(
        stdout,
        QStringLiteral("storefront-sandbox stopped (%1)").arg(received == SIGINT ? "SIGINT" : "SIGTERM"));
    return 0;
}
