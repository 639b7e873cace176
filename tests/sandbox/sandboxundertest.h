#pragma once

#include "sandboxlauncher.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The launched storefront-sandbox, with the HTTP calls the tests make to it.
class SandboxUnderTest : public SandboxLauncher
{
public:
    struct Reply
    {
        int status = 0; // 0: no HTTP answer at all
        QByteArray body;
        QString location;
        QString contentType;
        QJsonObject json() const;
    };
    Reply post(int port, const QString &path, const QByteArray &body,
               const QString &contentType = QStringLiteral("application/json")) const;
    Reply get(int port, const QString &path) const;
    // A call below /api/soft; the reply envelope, or an empty object when it was not JSON.
    QJsonObject call(const QString &path, const QJsonObject &body) const;
    QJsonObject callRaw(const QString &path, const QByteArray &body) const;
    // A memory figure of the running sandbox from /proc ("VmRSS", "VmHWM"), in MiB; -1 when unknown.
    qint64 memoryMiB(const QByteArray &field) const;
};
