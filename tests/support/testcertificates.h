#pragma once

#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>

// Certificates made at test time with OpenSSL, as PEM files in a scratch folder:
// a test CA, a server certificate for 127.0.0.1 issued by it, and a self-signed
// certificate for the same address, as a man in the middle would present.
class TestCertificates
{
public:
    TestCertificates();

    // False when OpenSSL could not make or write them.
    bool isValid() const { return m_valid; }

    QSslCertificate authority() const;
    QString serverCertFile() const { return path(QStringLiteral("server.pem")); }
    QString serverKeyFile() const { return path(QStringLiteral("server-key.pem")); }
    QString impostorCertFile() const { return path(QStringLiteral("impostor.pem")); }
    QString impostorKeyFile() const { return path(QStringLiteral("impostor-key.pem")); }

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    bool m_valid = false;
};
