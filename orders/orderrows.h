#pragma once

#include "net/replies.h"

#include <QList>
#include <QString>
#include <QStringList>

// Rows of the order table: order number, phone, version, time, amount, status text, download link.
namespace OrderRows {

enum Column { OrderNo = 0, Mobile, Version, Time, Amount, Status, DownloadLink, ColumnCount };

// The service's date-time text with every "T" and every "t" replaced by a space.
QString timeText(QString serviceTime);
// Fixed notation with exactly two decimals: 99 -> "99.00".
QString amountText(double amount);
// 2: "支付完成"; anything else: "未支付". Status 1 is never listed (see Replies::readOrderList).
QString statusText(int status);
// The statuses whose download button is enabled.
bool isPaid(const QString &statusText);
// One order as a row, its status told by `statusText`.
QStringList row(const Replies::Order &order, const QString &statusText);
// One listed order as a row.
QStringList row(const Replies::Order &order);
// The rows of an order list, in list order.
QList<QStringList> rows(const Replies::OrderList &list);
// The status of the row of an order paid in this run.
QString paidJustNow();

} // namespace OrderRows
