/*
 * Turns the command line into a checked set of options and works out the base URL that links start
 * with. parse fills a local copy and hands it over only after the last check, so on any other
 * outcome the caller's options are untouched and the message holds the help, the version or the
 * first problem found. The base URL is either the one given with --public-url, tidied by
 * readPublicUrl, or one that publicBaseUrl builds from the effective public host and a port.
 */
#include "app/sandboxoptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QStandardPaths>
#include <QUrl>

#include <cmath>

namespace {

// Writes the port only on success. Empty text, "80a" and a number too large for int all fail in
// toInt, and 65536 fails the range check; 0 passes, as it asks for a free port.
bool readPort(const QString &text, const QString &option, int *port, QString *message)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 0 || value > 65535) {
        *message = QStringLiteral("--%1: \"%2\" is not a port number from 0 to 65535").arg(option, text);
        return false;
    }
    *port = value;
    return true;
}

} // namespace

SandboxOptions::Outcome SandboxOptions::parse(const QStringList &arguments, SandboxOptions *options,
                                              QString *message)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A local storefront service (calls below /api/soft) and payment event endpoint (/hc) "
                       "for trying and testing the storefront client."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    // The last argument is the default that value() returns when the option is absent, so the
    // default address and ports go through the same checks as typed ones. Options without a
    // default, such as --db, come back as empty text.
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        QStringLiteral("Address to listen on (default 127.0.0.1). An address outside 127.0.0.0/8 and ::1, "
                       "such as 0.0.0.0 for the LAN, needs --allow-remote."),
        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption allowRemote(
        QStringLiteral("allow-remote"),
        QStringLiteral("Let --listen name an address other machines can reach. For testing only: the pay "
                       "page hands its token to whoever opens it, so anyone who reaches the service can "
                       "mark their own order paid."));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Port of the storefront service (default 8000; 0 picks a free one)."),
        QStringLiteral("port"), QStringLiteral("8000"));
    const QCommandLineOption eventsPort(
        QStringLiteral("events-port"),
        QStringLiteral("Port of the payment event endpoint /hc (default 9901; 0 picks a free one)."),
        QStringLiteral("port"), QStringLiteral("9901"));
    const QCommandLineOption publicHost(
        QStringLiteral("public-host"),
        QStringLiteral("Host name or address written into QR codes and links, for phones on the LAN "
                       "(default: the listen address)."),
        QStringLiteral("host"));
    const QCommandLineOption publicUrl(
        QStringLiteral("public-url"),
        QStringLiteral("Base URL written into QR codes and links instead of http://HOST:PORT, for a "
                       "service behind a reverse proxy: scheme, host, port and path prefix, such as "
                       "https://shop.example.com/sandbox. Not with --public-host."),
        QStringLiteral("url"));
    const QCommandLineOption database(
        QStringLiteral("db"),
        QStringLiteral("SQLite file of the orders, or :memory: (default: %1).").arg(defaultDatabasePath()),
        QStringLiteral("file"));
    const QCommandLineOption catalogue(
        QStringLiteral("catalogue"),
        QStringLiteral("JSON file of products and versions (default: the built-in "
                       "catalogue.json)."),
        QStringLiteral("file"));
    const QCommandLineOption autoPay(
        QStringLiteral("auto-pay"),
        QStringLiteral("Mark every new order paid this many seconds after it is made."),
        QStringLiteral("seconds"));
    const QCommandLineOption requestDeadline(
        QStringLiteral("request-deadline"),
        QStringLiteral("Longest time one request may take to arrive, from its first byte to its last "
                       "(default 10 seconds)."),
        QStringLiteral("seconds"));
    const QCommandLineOption tlsCertificate(
        QStringLiteral("tls-cert"),
        QStringLiteral("Serve both ports over HTTPS with this PEM certificate (chain); needs --tls-key."),
        QStringLiteral("file"));
    const QCommandLineOption tlsKey(QStringLiteral("tls-key"),
                                    QStringLiteral("PEM private key of the --tls-cert certificate."),
                                    QStringLiteral("file"));
    parser.addOptions({listen, allowRemote, port, eventsPort, publicHost, publicUrl, database, catalogue,
                       autoPay, requestDeadline, tlsCertificate, tlsKey});

    // parse() only reports problems, where process() would print and exit by itself; the caller
    // thus keeps control of the output stream and the exit code. It does not act on --help or
    // --version either, hence the two tests that follow. An unknown option next to --help is still
    // an error, because this test comes first.
    if (!parser.parse(arguments)) {
        *message = parser.errorText();
        return Outcome::Error;
    }
    if (parser.isSet(helpOption)) {
        *message = parser.helpText();
        return Outcome::Help;
    }
    if (parser.isSet(versionOption)) {
        *message = QStringLiteral("%1 %2").arg(QCoreApplication::applicationName(),
                                               QCoreApplication::applicationVersion());
        return Outcome::Version;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *message
            = QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().constFirst());
        return Outcome::Error;
    }

    SandboxOptions parsed;
    parsed.listenAddress = parser.value(listen);
    // Only literal addresses are taken: a name such as localhost is not looked up and gives a null
    // address. This must come before the loopback test, which a null address would also fail, with
    // a misleading message about remote access.
    if (QHostAddress(parsed.listenAddress).isNull()) {
        *message = QStringLiteral("--listen: \"%1\" is not an IP address").arg(parsed.listenAddress);
        return Outcome::Error;
    }
    parsed.allowRemote = parser.isSet(allowRemote);
    // A wildcard address is not loopback, so it needs --allow-remote as well.
    if (!QHostAddress(parsed.listenAddress).isLoopback() && !parsed.allowRemote) {
        *message = QStringLiteral("--listen: %1 can be reached from other machines, and the pay page lets "
                                  "anyone who opens it mark an order paid; add --allow-remote to listen "
                                  "there all the same (for testing only)")
                       .arg(parsed.listenAddress);
        return Outcome::Error;
    }
    // The || stops at the first bad port, so its message is not overwritten by one about the
    // second.
    if (!readPort(parser.value(port), QStringLiteral("port"), &parsed.apiPort, message)
        || !readPort(parser.value(eventsPort), QStringLiteral("events-port"), &parsed.eventsPort, message))
        return Outcome::Error;
    // Two zeros do not clash, as each asks for a free port; 8000 twice does.
    if (parsed.apiPort != 0 && parsed.apiPort == parsed.eventsPort) {
        *message = QStringLiteral("--port and --events-port must differ");
        return Outcome::Error;
    }
    parsed.publicHost = parser.value(publicHost);
    if (parser.isSet(publicUrl)) {
        // isSet looks at whether the option was given, not at its value, so even an empty
        // --public-host conflicts with --public-url.
        if (parser.isSet(publicHost)) {
            *message = QStringLiteral("--public-url and --public-host exclude each other: the URL names "
                                      "the host");
            return Outcome::Error;
        }
        if (!readPublicUrl(parser.value(publicUrl), &parsed.publicUrl, message))
            return Outcome::Error;
    }
    parsed.databasePath = parser.value(database);
    // Empty text later stands for "use the default file". Without this check, an explicitly empty
    // name, as from an unset shell variable, would silently open the default database.
    if (parser.isSet(database) && parsed.databasePath.isEmpty()) {
        *message = QStringLiteral("--db: the file name is empty");
        return Outcome::Error;
    }
    parsed.cataloguePath = parser.value(catalogue);
    // Same rule as for --db: an empty name must not quietly select the built-in catalogue.
    if (parser.isSet(catalogue) && parsed.cataloguePath.isEmpty()) {
        *message = QStringLiteral("--catalogue: the file name is empty");
        return Outcome::Error;
    }
    if (parser.isSet(autoPay)) {
        bool ok = false;
        const double seconds = parser.value(autoPay).toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > 86400) {
            *message = QStringLiteral("--auto-pay: \"%1\" is not a number of seconds from 0 to 86400")
                           .arg(parser.value(autoPay));
            return Outcome::Error;
        }
        // Fractions of a second survive to the millisecond: 1.5 gives 1500. 0 is allowed, and so
        // is anything up to a day, 86400000 ms.
        parsed.autoPayMs = std::llround(seconds * 1000);
    }
    if (parser.isSet(requestDeadline)) {
        bool ok = false;
        const double seconds = parser.value(requestDeadline).toDouble(&ok);
        // The lower bound keeps the deadline from rounding to nothing: the shortest one accepted,
        // 0.1, becomes 100 ms.
        if (!ok || !std::isfinite(seconds) || seconds < 0.1 || seconds > 3600) {
            *message
                = QStringLiteral("--request-deadline: \"%1\" is not a number of seconds from 0.1 to 3600")
                      .arg(parser.value(requestDeadline));
            return Outcome::Error;
        }
        parsed.requestDeadlineMs = std::llround(seconds * 1000);
    }
    parsed.tlsCertificateFile = parser.value(tlsCertificate);
    parsed.tlsKeyFile = parser.value(tlsKey);
    // True when exactly one of the two names is empty. Only the names are compared here; the files
    // are not opened.
    if (parsed.tlsCertificateFile.isEmpty() != parsed.tlsKeyFile.isEmpty()) {
        *message = QStringLiteral("--tls-cert and --tls-key go together, each with a file name");
        return Outcome::Error;
    }
    *options = parsed;
    return Outcome::Run;
}

QString SandboxOptions::effectivePublicHost() const
{
    if (!publicHost.isEmpty())
        return publicHost;
    const QHostAddress address(listenAddress);
    // A wildcard says where to listen but is no destination for a link, so loopback takes its
    // place; that link works only on this machine. Any other listen address is used as it stands.
    if (address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6 || address == QHostAddress::Any)
        return QStringLiteral("127.0.0.1");
    return listenAddress;
}

// The parameter hides the field of the same name. That field may be 0, meaning a free port, so the
// caller passes the port that links should carry. A given public URL is returned unchanged and the
// port is ignored.
QString SandboxOptions::effectivePublicUrl(int apiPort) const
{
    return publicUrl.isEmpty() ? publicBaseUrl(effectivePublicHost(), apiPort, usesTls()) : publicUrl;
}

QString SandboxOptions::defaultDatabasePath()
{
    // The generic location does not include the application's name, so the path adds its own
    // folder. Nothing is created here; main makes the folder before it opens the database.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(folder).filePath(QStringLiteral("storefront-sandbox/orders.sqlite"));
}

QString publicBaseUrl(const QString &host, int port, bool tls)
{
    // A colon in the host means an IPv6 address, which needs brackets to keep its colons apart
    // from the port's: ::1 with port 8000 becomes [::1]:8000. A host that already has brackets is
    // left alone.
    const bool ipv6 = host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['));
    return QStringLiteral("%1://%2:%3")
        .arg(tls ? QStringLiteral("https") : QStringLiteral("http"),
             ipv6 ? QStringLiteral("[%1]").arg(host) : host)
        .arg(port);
}

bool readPublicUrl(const QString &text, QString *url, QString *message)
{
    // Strict mode refuses malformed text, where the tolerant default would try to mend it and
    // links could differ from what was typed.
    const QUrl parsed(text, QUrl::StrictMode);
    QString problem;
    if (!parsed.isValid()
        || (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https"))
        || parsed.host().isEmpty())
        problem = QStringLiteral("is not an http or https URL with a host");
    else if (!parsed.userInfo().isEmpty())
        problem = QStringLiteral("names a user; links should not carry one");
    // Paths are appended to it: a query or fragment would end up in the middle of every link.
    else if (parsed.hasQuery() || parsed.hasFragment())
        problem = QStringLiteral("has a query or fragment; only scheme, host, port and path are taken");
    if (!problem.isEmpty()) {
        *message = QStringLiteral("--public-url: \"%1\" %2, such as https://shop.example.com/sandbox")
                       .arg(text, problem);
        return false;
    }
    // Fully encoded, so that spaces and non-ASCII characters in the path reach links and QR codes
    // in escaped form.
    QString base = parsed.toString(QUrl::FullyEncoded);
    // Paths appended to the base start with their own slash, so every trailing one goes: a path of
    // "/sandbox//" ends up as "/sandbox", and a lone "/" disappears. publicBaseUrl ends without a
    // slash too, so both kinds of base can be used alike.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    *url = base;
    return true;
}
