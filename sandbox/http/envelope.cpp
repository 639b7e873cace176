/*
 * Builds the JSON reply envelope, as an object or as compact bytes; the byte forms print the
 * object forms, so a reply has the same fields either way.
 */
#include "http/envelope.h"

#include <QJsonDocument>

namespace Envelope {

QJsonObject successObject(const QJsonObject &data)
{
    return QJsonObject {{QStringLiteral("code"), Success},
                        {QStringLiteral("msg"), QStringLiteral("success")},
                        {QStringLiteral("data"), data}};
}

QJsonObject failureObject(int code, const QString &message)
{
    // "data" stays an object so that readers of the payload never meet null.
    return QJsonObject {{QStringLiteral("code"), code},
                        {QStringLiteral("msg"), message},
                        {QStringLiteral("data"), QJsonObject()}};
}

QByteArray success(const QJsonObject &data)
{
    return QJsonDocument(successObject(data)).toJson(QJsonDocument::Compact);
}

QByteArray failure(int code, const QString &message)
{
    // Compact output has no line breaks or indentation, so the whole reply is one line.
    return QJsonDocument(failureObject(code, message)).toJson(QJsonDocument::Compact);
}

} // namespace Envelope
