#pragma once

#include <QString>
#include <QStringList>

// The command line of storefront-sandbox.
struct SandboxOptions
{
    enum class Outcome { Run, Help, Version, Error };

    QString listenAddress = QStringLiteral("127.0.0.1");
    // Listening outside 127.0.0.0/8 and ::1 was asked for explicitly.
    bool allowRemote = false;
    // Host written into QR codes and links; empty: the listen address.
    QString publicHost;
    // How buyers reach the service, such as "https://shop.example.com/sandbox" behind a reverse proxy:
    // scheme, host, port and path prefix of every link, without a trailing "/". Empty: built from
    // publicHost, the service port and whether it serves TLS.
    QString publicUrl;
    int apiPort = 8000;
    int eventsPort = 9901;
    // Empty: the default file in the user's data folder.
    QString databasePath;
    // Empty: the catalogue built into the program.
    QString cataloguePath;
    // Negative: orders are paid only through the pay page.
    qint64 autoPayMs = -1;
    // From a request's first byte to its last; a peer that takes longer is dropped.
    qint64 requestDeadlineMs = 10000;
    // Both set: both ports serve HTTPS with this PEM certificate chain and key.
    QString tlsCertificateFile;
    QString tlsKeyFile;

    bool usesTls() const { return !tlsCertificateFile.isEmpty(); }

    // arguments include the program name first. message: help text, version or the error.
    static Outcome parse(const QStringList &arguments, SandboxOptions *options, QString *message);

    // The listen address, unless that is a wildcard address no phone could reach.
    QString effectivePublicHost() const;
    // What QR codes and links start with; apiPort is the bound service port.
    QString effectivePublicUrl(int apiPort) const;
    static QString defaultDatabasePath();
};

// "http://HOST:PORT" or "https://HOST:PORT", with an IPv6 host in brackets.
QString publicBaseUrl(const QString &host, int port, bool tls = false);
// text as a base for links: an http or https URL with a host, and neither user, query nor fragment.
// True with the URL in *url, without a trailing "/"; otherwise false with what is wrong in *message.
bool readPublicUrl(const QString &text, QString *url, QString *message);
