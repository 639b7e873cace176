/*
 * Reads typed fields from a JSON object and keeps one error for the whole body. The constructor
 * parses the bytes, and the readers first pass through present(), which refuses everything once an
 * error is recorded. A caller can therefore read several fields in a row and check ok() once
 * before using them.
 */
#include "api/requestbody.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

RequestBody::RequestBody(const QByteArray &bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        m_error = QStringLiteral("request body is not valid JSON (%1 at offset %2)")
                      .arg(parseError.errorString())
                      .arg(parseError.offset);
    else if (!document.isObject())
        m_error = QStringLiteral("request body must be a JSON object");
    else
        m_object = document.object();
}

QString RequestBody::text(const QString &key)
{
    if (!present(key))
        return QString();
    // A JSON null counts as present and is refused here as mistyped.
    const QJsonValue value = m_object.value(key);
    if (!value.isString()) {
        fail(QStringLiteral("\"%1\" must be a JSON string").arg(key));
        return QString();
    }
    return value.toString();
}

qint64 RequestBody::integer(const QString &key)
{
    if (!present(key))
        return 0;
    const QJsonValue value = m_object.value(key);
    const double number = value.toDouble();
    // Beyond 2^53 a double no longer tells neighbouring integers apart.
    if (!value.isDouble() || !std::isfinite(number) || std::trunc(number) != number
        || std::fabs(number) > 9007199254740992.0) {
        fail(QStringLiteral("\"%1\" must be an integral JSON number").arg(key));
        return 0;
    }
    return static_cast<qint64>(number);
}

double RequestBody::number(const QString &key)
{
    if (!present(key))
        return 0;
    const QJsonValue value = m_object.value(key);
    if (!value.isDouble()) {
        fail(QStringLiteral("\"%1\" must be a JSON number").arg(key));
        return 0;
    }
    return value.toDouble();
}

QString RequestBody::mobile(const QString &key)
{
    const QString value = text(key);
    // Leaves when text() failed or an earlier field did, as the value is then empty and says
    // nothing about the number.
    if (!ok())
        return QString();
    if (!isValidMobile(value)) {
        fail(QStringLiteral("\"%1\" must be a phone number of 4 to 11 digits").arg(key));
        return QString();
    }
    return value;
}

bool RequestBody::present(const QString &key)
{
    if (!ok())
        return false;
    if (!m_object.contains(key)) {
        fail(QStringLiteral("\"%1\" is missing").arg(key));
        return false;
    }
    return true;
}

void RequestBody::fail(const QString &message)
{
    // Later failures are dropped, so the message names the first problem.
    if (m_error.isEmpty())
        m_error = message;
}

bool isValidMobile(const QString &text)
{
    if (text.size() < 4 || text.size() > 11)
        return false;
    // Comparing with '0' to '9' admits ASCII digits only; QChar::isDigit would also accept digits
    // of other scripts.
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}
