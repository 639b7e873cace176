#pragma once

#include <QByteArray>
#include <QString>

// The customer-service page the client's "联系客服" buttons open, in place of a real chat service.
namespace ChatPage {

struct Request
{
    QString arg; // the seller's account at the chat service
    QString kfSign; // the signature the chat service issued
    QString style; // the page style asked for
    QString orderNo; // an order the customer asks about, if any
};

// Which chat an account is: the main window's, the order table's, or an unknown one.
QString chatName(const QString &arg);
// A plain Chinese page that names the chat and shows what was passed; every value is escaped.
QByteArray page(const Request &request);

} // namespace ChatPage
