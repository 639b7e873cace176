#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// How the program reads the storefront service's replies. A missing or mistyped
// field never fails a reply: it reads as 0, empty text, false or an empty list.
namespace Wire {

// A JSON number with an integral value; anything else is 0.
int readInt(const QJsonObject &object, const QString &key);
// A JSON string; anything else is empty.
QString readText(const QJsonObject &object, const QString &key);
// JSON true or false; anything else is false.
bool readBool(const QJsonObject &object, const QString &key);
// A JSON string holding a decimal number with a point ("99.00"), read independently
// of the user's locale; a JSON number, a missing key or any other text is 0.
double readDecimalText(const QJsonObject &object, const QString &key);
// A JSON array; an element that is not an object reads as an empty object.
QList<QJsonObject> readList(const QJsonObject &object, const QString &key);
// The first `maxCount` elements of the list, read as above.
QList<QJsonObject> readList(const QJsonObject &object, const QString &key, int maxCount);
// Elements in the list; 0 when it is not a JSON array.
int listLength(const QJsonObject &object, const QString &key);

// Whether the text holds a control or format character, or a line or paragraph separator, which no
// identifier of the service holds.
bool hasControlCharacters(const QString &text);

// Unwraps the reply envelope {"code", "msg", "data"}: the payload on success, the
// whole envelope on a failure code, an empty object for non-JSON or an array.
// Writes "[ERROR] Invalid JSON document." or "[ERROR] 错误信息: \"msg\"".
QJsonObject unwrapEnvelope(const QByteArray &body);

constexpr int successCode = 20000;

} // namespace Wire
