/*
 * Makes a small set of keys and certificates in memory with OpenSSL and writes them as PEM files
 * for a server and a client to load. The constructor runs the whole sequence: keys first, then the
 * authority, then a server certificate signed with the authority's key and a self-signed one for
 * the same address. A key, certificate or file that cannot be made leaves the object invalid. The
 * files last as long as the temporary folder the object owns.
 */
#include "testcertificates.h"

#include <QFile>

#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key newKey()
{
    return Key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
}

bool addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    // No configuration database is attached, so the values must be complete in themselves, such as
    // "CA:TRUE". The context supplies the subject and issuer certificates from which the key
    // identifiers are taken.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    // X509_add_ext stores a copy, so the extension is freed here whether or not it was added.
    const bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate for `commonName` with `key`, signed by `issuerKey` (itself when no issuer is given).
Cert makeCertificate(const char *commonName, EVP_PKEY *key, X509 *issuer, EVP_PKEY *issuerKey,
                     bool isAuthority, long serial)
{
    Cert cert(X509_new(), &X509_free);
    if (!cert)
        return cert;
    X509 *x = cert.get();
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    // Validity starts an hour in the past, so a clock that runs slightly behind still accepts the
    // certificate, and ends seven days from now.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 7L * 24 * 3600);
    X509_set_pubkey(x, key);
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("Storefront tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName),
                               -1, -1, 0);
    X509 *signer = issuer ? issuer : x;
    X509_set_issuer_name(x, X509_get_subject_name(signer));

    // "hash" is computed from the public key, so the key must be set by now. The authority needs
    // this identifier as well: "keyid:always" below copies it from the issuer and fails when the
    // issuer has none.
    bool ok = addExtension(x, signer, NID_subject_key_identifier, "hash");
    if (isAuthority) {
        ok = ok && addExtension(x, signer, NID_basic_constraints, "critical,CA:TRUE")
            && addExtension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok && addExtension(x, signer, NID_basic_constraints, "critical,CA:FALSE")
            && addExtension(x, signer, NID_key_usage, "critical,digitalSignature")
            && addExtension(x, signer, NID_ext_key_usage, "serverAuth")
            && addExtension(x, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:127.0.0.1");
    }
    if (issuer)
        ok = ok && addExtension(x, signer, NID_authority_key_identifier, "keyid:always");
    // The signature covers the fields and extensions, so signing comes last. On failure the caller
    // gets an empty pointer.
    if (!ok || X509_sign(x, issuerKey, EVP_sha256()) <= 0)
        cert.reset();
    return cert;
}

bool writePem(const QString &path, X509 *cert)
{
    BIO *bio = BIO_new(BIO_s_mem());
    const bool ok = PEM_write_bio_X509(bio, cert) == 1;
    char *data = nullptr;
    // The pointer leads into the BIO's own buffer, so the BIO may be freed only after the file has
    // been written.
    const long size = BIO_get_mem_data(bio, &data);
    QFile file(path);
    const bool written = ok && file.open(QIODevice::WriteOnly) && file.write(data, size) == size;
    BIO_free(bio);
    return written;
}

bool writePem(const QString &path, EVP_PKEY *key)
{
    BIO *bio = BIO_new(BIO_s_mem());
    // With no cipher and no passphrase the key is stored unencrypted, so it loads without a
    // prompt.
    const bool ok = PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QFile file(path);
    const bool written = ok && file.open(QIODevice::WriteOnly) && file.write(data, size) == size;
    BIO_free(bio);
    return written;
}

} // namespace

TestCertificates::TestCertificates()
{
    if (!m_dir.isValid())
        return;
    Key authorityKey = newKey();
    Key serverKey = newKey();
    Key impostorKey = newKey();
    if (!authorityKey || !serverKey || !impostorKey)
        return;
    Cert authority
        = makeCertificate("Storefront test CA", authorityKey.get(), nullptr, authorityKey.get(), true, 1);
    if (!authority)
        return;
    Cert server
        = makeCertificate("127.0.0.1", serverKey.get(), authority.get(), authorityKey.get(), false, 2);
    // With no issuer the certificate is signed by its own key: it names the same address as the
    // server's but does not chain to the test CA.
    Cert impostor = makeCertificate("127.0.0.1", impostorKey.get(), nullptr, impostorKey.get(), false, 3);
    m_valid = server && impostor && writePem(path(QStringLiteral("ca.pem")), authority.get())
        && writePem(serverCertFile(), server.get()) && writePem(serverKeyFile(), serverKey.get())
        && writePem(impostorCertFile(), impostor.get()) && writePem(impostorKeyFile(), impostorKey.get());
}

QSslCertificate TestCertificates::authority() const
{
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(path(QStringLiteral("ca.pem")));
    return certs.isEmpty() ? QSslCertificate() : certs.first();
}
