/*
 * Turns the bytes of a reply into plain values that a caller can use without testing each field.
 * unwrapEnvelope parses the body and picks the object to read from; the read functions then look
 * up one key each in such an object. None of them keeps state, so fields can be read in any order.
 */
#include "net/wireformat.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Wire {

int readInt(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // Out-of-range values would make the conversion undefined; they read as 0 like any other bad value.
    if (!std::isfinite(number) || number != std::trunc(number)
        || number < static_cast<double>(std::numeric_limits<int>::min())
        || number > static_cast<double>(std::numeric_limits<int>::max()))
        return 0;
    // What reaches the cast is a whole number within int, whose limits a double holds exactly:
    // 20000.0 gives 20000, while 1.5 and 3000000000 have already returned 0.
    return static_cast<int>(number);
}

QString readText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

bool readBool(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isBool() && value.toBool();
}

double readDecimalText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return 0.0;
    // QString::toDouble always reads the C locale, whatever the user's locale is.
    bool ok = false;
    const double number = value.toString().toDouble(&ok);
    return ok && std::isfinite(number) ? number : 0.0;
}

bool hasControlCharacters(const QString &text)
{
    // By code point: some format characters lie beyond the first plane.
    const QVector<uint> codePoints = text.toUcs4();
    return std::any_of(codePoints.cbegin(), codePoints.cend(), [](uint c) {
        // A tab or a zero-width space counts, an ordinary space does not: its category is
        // Separator_Space.
        switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            return false;
        }
    });
}

QList<QJsonObject> readList(const QJsonObject &object, const QString &key)
{
    return readList(object, key, std::numeric_limits<int>::max());
}

QList<QJsonObject> readList(const QJsonObject &object, const QString &key, int maxCount)
{
    QList<QJsonObject> list;
    const QJsonValue value = object.value(key);
    if (!value.isArray() || maxCount <= 0)
        return list;
    const QJsonArray array = value.toArray();
    const int count = std::min(array.size(), maxCount);
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QJsonValue element = array.at(i);
        // A stray element keeps its place instead of being skipped, so positions match the array:
        // an object, a 5 and an object give three entries, the middle one empty.
        list.append(element.isObject() ? element.toObject() : QJsonObject());
    }
    return list;
}

// Counts the whole array, whatever cap readList was given: of 500 elements read with maxCount 100,
// the list has 100 and this returns 500.
int listLength(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isArray() ? value.toArray().size() : 0;
}

QJsonObject unwrapEnvelope(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qDebug() << "[ERROR] Invalid JSON document.";
        return QJsonObject();
    }
    if (!document.isObject())
        return QJsonObject();

    const QJsonObject envelope = document.object();
    // A missing or mistyped "code" reads as 0 and so counts as a failure. On success, "data" that
    // is not an object becomes an empty object.
    if (readInt(envelope, QStringLiteral("code")) == successCode)
        return envelope.value(QStringLiteral("data")).toObject();

    // The dispatcher gets the envelope itself: none of the payload keys are there, so everything reads empty.
    qDebug() << "[ERROR] 错误信息:" << readText(envelope, QStringLiteral("msg"));
    return envelope;
}

} // namespace Wire
