#include "orders/orderrows.h"

#include "net/wireformat.h"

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
    QList<QStringList> rows;
    const QList<QJsonObject> orders = Wire::readList(payload, QStringLiteral("list"));
    for (const QJsonObject &order : orders) {
        const int status = Wire::readInt(order, QStringLiteral("status"));
        // Status 1 is an order still in payment: not listed.
        if (status == 1)
            continue;
        QStringList row;
        row << Wire::readText(order, QStringLiteral("order_no"))
            << Wire::readText(order, QStringLiteral("mobile"))
            << Wire::readText(order, QStringLiteral("version"))
            << timeText(Wire::readText(order, QStringLiteral("updated_at")))
            << amountText(Wire::readDecimalText(order, QStringLiteral("order_price"))) << statusText(status)
            << Wire::readText(order, QStringLiteral("download_link"));
        rows.append(row);
    }
    return rows;
}

} // namespace OrderRows
