/*
 * Builds a small HTML page as UTF-8 bytes from the values of a chat link. The account picks the
 * heading, and the table rows are gathered first so that the template takes them as one block.
 */
#include "pages/chatpage.h"

namespace ChatPage {

QString chatName(const QString &arg)
{
    if (arg == QLatin1String("morvane"))
        return QStringLiteral("主窗口的在线客服");
    if (arg == QLatin1String("morvane-orders"))
        return QStringLiteral("订单查询的在线客服");
    return QStringLiteral("在线客服");
}

QByteArray page(const Request &request)
{
    QString rows;
    const auto row = [&rows](const QString &label, const QString &value) {
        // Both strings go in by one arg() call, so a "%1" inside a value stays plain text.
        rows += QStringLiteral("<tr><th>%1</th><td>%2</td></tr>\n").arg(label, value.toHtmlEscaped());
    };
    row(QStringLiteral("客服账号"), request.arg);
    row(QStringLiteral("会话签名"), request.kfSign);
    row(QStringLiteral("页面样式"), request.style);
    // The other three rows appear even when their value is empty.
    if (!request.orderNo.isEmpty())
        row(QStringLiteral("订单号"), request.orderNo);

    const QString title = chatName(request.arg);
    return QStringLiteral(
               "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
               "<title>%1</title>\n</head>\n<body>\n<h1>%1</h1>\n"
               "<p>这里是本地沙盒的客服页面，没有真人客服在线。正式版本中，这里是卖家的客服聊天窗口。</p>\n"
               "<table>\n%2</table>\n</body>\n</html>\n")
        .arg(title.toHtmlEscaped(), rows)
        .toUtf8();
}

} // namespace ChatPage
