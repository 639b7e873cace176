#include "orders/orderrows.h"

#include <QCoreApplication>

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
    // The order window's table shows it.
    return status == 2 ? QCoreApplication::translate("detailform", "支付完成")
                       : QCoreApplication::translate("detailform", "未支付");
}

bool isPaid(const QString &statusText)
{
    return statusText == OrderRows::statusText(2) || statusText == paidJustNow;
}

QStringList row(const Replies::Order &order)
{
    return QStringList {order.orderNo,
                        order.mobile,
                        order.version,
                        timeText(order.updatedAt),
                        amountText(order.orderPrice),
                        statusText(order.status),
                        order.downloadLink};
}

QList<QStringList> rows(const Replies::OrderList &list)
{
    QList<QStringList> taken;
    taken.reserve(list.orders.size());
    for (const Replies::Order &order : list.orders)
        taken.append(row(order));
    return taken;
}

} // namespace OrderRows
