#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The reply envelope of every call: {"code", "msg", "data"}; only 20000 is success.
namespace Envelope {

enum Code {
    Success = 20000,
    BadRequest = 40000, // body or field not as the call needs
    PriceRefused = 40002, // order price is neither the list price nor the coupon price
    NotFound = 40004, // unknown order number, version or product id
    // Refused at the HTTP level, before any call: the last digits follow the HTTP status.
    MalformedHttp = 40001,
    MethodNotAllowed = 40005,
    RequestTimeout = 40008,
    BodyTooLarge = 40013,
    RequestLineTooLong = 40014,
    UnsupportedBody = 40015,
    EventTableFull = 40029, // too many distinct payment event ids
    HeadersTooLarge = 40031,
    UnknownCall = 40400,
    ServerError = 50000,
};

QJsonObject successObject(const QJsonObject &data);
QJsonObject failureObject(int code, const QString &message);

QByteArray success(const QJsonObject &data);
QByteArray failure(int code, const QString &message);

} // namespace Envelope
