/*
 * Computes an order's token with HMAC-SHA256 and checks a given one by computing it again, so no
 * token is stored. Both steps need the same key.
 */
#include "pages/paytokens.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

PayTokens::PayTokens()
{
    m_key.resize(32);
    // The 32 bytes are filled as 8 words of 4 bytes; a size not divisible by 4 would leave its
    // last bytes unfilled.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(m_key.data()), m_key.size() / 4);
}

PayTokens::PayTokens(const QByteArray &key)
    : m_key(key)
{
}

QString PayTokens::tokenFor(const QString &orderNo) const
{
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(orderNo.toUtf8(), m_key, QCryptographicHash::Sha256).toHex());
}

bool PayTokens::accepts(const QString &orderNo, const QString &token) const
{
    const QByteArray expected = tokenFor(orderNo).toLatin1();
    const QByteArray given = token.toLatin1();
    // The loop below indexes both arrays by the expected length, 64 hex digits.
    if (given.size() != expected.size())
        return false;
    // Compared in full whatever the first difference, so timing tells nothing about the token.
    unsigned char difference = 0;
    for (int i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(expected.at(i) ^ given.at(i));
    return difference == 0;
}
