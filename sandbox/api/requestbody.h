#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Strict reading of a request body: the first problem found is kept as a message for the caller.
class RequestBody
{
public:
    explicit RequestBody(const QByteArray &bytes);

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    // Each reader returns a neutral value and records an error when the field is missing or mistyped.
    QString text(const QString &key);
    qint64 integer(const QString &key);
    double number(const QString &key);
    // A text field holding a phone number of 4 to 11 digits.
    QString mobile(const QString &key);

private:
    bool present(const QString &key);
    void fail(const QString &message);

    QJsonObject m_object;
    QString m_error;
};

bool isValidMobile(const QString &text);
