/*
 * Turns orders into the string rows that the order table shows. A list goes through the
 * one-argument row, which derives the status text from the numeric status and hands over to the
 * two-argument row; a caller with its own status text uses the latter directly. Later only the
 * text is left, so isPaid judges by wording.
 */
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
    return status == Replies::Order::paidStatus ? QCoreApplication::translate("detailform", "支付完成")
                                                : QCoreApplication::translate("detailform", "未支付");
}

QString paidJustNow()
{
    return QCoreApplication::translate("detailform", "已支付");
}

bool isPaid(const QString &statusText)
{
    // The namespace is spelled out because the parameter hides the function of the same name.
    return statusText == OrderRows::statusText(Replies::Order::paidStatus) || statusText == paidJustNow();
}

QStringList row(const Replies::Order &order, const QString &statusText)
{
    // The strings must keep the order of Column, since the table reads them by index.
    return QStringList {order.orderNo,
                        order.mobile,
                        order.version,
                        timeText(order.updatedAt),
                        amountText(order.orderPrice),
                        statusText,
                        order.downloadLink};
}

QStringList row(const Replies::Order &order)
{
    return row(order, statusText(order.status));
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
