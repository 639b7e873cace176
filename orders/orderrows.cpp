#include "orders/orderrows.h"

#include "net/wireformat.h"

#include <QJsonArray>
#include <QJsonValue>

#include <limits>

namespace OrderRows {

QString timeText(QString serviceTime)
{
    serviceTime.replace(QLatin1Char('T'), QLatin1Char(' '));
    serviceTime.replace(QLatin1Char('t'), QLatin1Char(' '));
    return serviceTime;
}

QString amountText(double amount)
{
    return QString::number(amount, 'f', 2);
}

QString statusText(int status)
{
    return status == 2 ? QStringLiteral("支付完成") : QStringLiteral("未支付");
}

bool isPaid(const QString &statusText)
{
    return statusText == QStringLiteral("支付完成") || statusText == paidJustNow;
}

QList<QStringList> fromPayload(const QJsonObject &payload)
{
    return firstRows(payload, std::numeric_limits<int>::max()).rows;
}

FirstRows firstRows(const QJsonObject &payload, int maxRows)
{
    FirstRows taken;
    const QJsonValue list = payload.value(QStringLiteral("list"));
    if (!list.isArray())
        return taken;
    for (const QJsonValue &element : list.toArray()) {
        const QJsonObject order = element.isObject() ? element.toObject() : QJsonObject();
        const int status = Wire::readInt(order, QStringLiteral("status"));
        // Status 1 is an order still in payment: not listed.
        if (status == 1)
            continue;
        if (taken.rows.size() >= maxRows) {
            ++taken.leftOut;
            continue;
        }
        QStringList row;
        row << Wire::readText(order, QStringLiteral("order_no"))
            << Wire::readText(order, QStringLiteral("mobile"))
            << Wire::readText(order, QStringLiteral("version"))
            << timeText(Wire::readText(order, QStringLiteral("updated_at")))
            << amountText(Wire::readDecimalText(order, QStringLiteral("order_price"))) << statusText(status)
            << Wire::readText(order, QStringLiteral("download_link"));
        taken.rows.append(row);
    }
    return taken;
}

} // namespace OrderRows
