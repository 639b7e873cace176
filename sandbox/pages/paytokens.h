#pragma once

#include <QByteArray>
#include <QString>

// The token a pay form carries: a keyed hash of the order number, so only a page this server sent can pay.
// The key is drawn at start; a page opened before a restart needs a reload.
class PayTokens
{
public:
    PayTokens();
    explicit PayTokens(const QByteArray &key);

    QString tokenFor(const QString &orderNo) const;
    bool accepts(const QString &orderNo, const QString &token) const;

private:
    QByteArray m_key;
};
