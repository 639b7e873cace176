/*
 * Renders the pay page and the message pages as UTF-8 HTML. The public functions assemble a body
 * from escaped pieces and hand it to the local page(), which wraps it in the shared head and
 * stylesheet. What an order page ends with, a paid notice or a form, depends on the status in the
 * record passed in; nothing here looks up or changes an order.
 */
#include "pages/paypage.h"

#include "store/money.h"
#include "store/orderstore.h"

namespace {

// The title is escaped here, but the body goes in as markup, so callers must escape what they put
// into it. The "100%" in the stylesheet survives arg(), which takes a percent sign as a marker
// when a digit follows.
QString page(const QString &title, const QString &body)
{
    return QStringLiteral(
               "<!DOCTYPE html>\n"
               "<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
               "<title>%1</title>\n<style>\n"
               "body{font-family:\"Microsoft YaHei\",\"PingFang SC\",sans-serif;background:#f2f4f7;"
               "margin:0;padding:24px;color:#222}\n"
               ".card{max-width:420px;margin:0 auto;background:#fff;border-radius:8px;padding:24px;"
               "box-shadow:0 2px 8px rgba(0,0,0,.08)}\n"
               "h1{font-size:20px;margin:0 0 16px}\ntable{width:100%;border-collapse:collapse}\n"
               "th{text-align:left;color:#666;font-weight:normal;padding:6px 12px 6px 0;"
               "white-space:nowrap}\ntd{padding:6px 0;word-break:break-all}\n"
               ".amount{color:#e4393c;font-size:22px;font-weight:bold}\n"
               "button{width:100%;margin-top:20px;padding:12px;font-size:18px;color:#fff;"
               "background:#0d63f7;border:0;border-radius:6px}\n"
               ".paid{margin-top:20px;padding:12px;text-align:center;color:#1a7f37;"
               "background:#e6f4ea;border-radius:6px}\n"
               "</style>\n</head>\n<body>\n<div class=\"card\">\n%2</div>\n</body>\n</html>\n")
        .arg(title.toHtmlEscaped(), body);
}

// Escapes the label and the value itself, so callers pass raw text. The class is not escaped and
// has to be a fixed name.
QString row(const QString &label, const QString &value, const QString &valueClass = QString())
{
    // With no class the cell opens as <td>; with "amount" it opens as <td class="amount">.
    const QString classAttribute
        = valueClass.isEmpty() ? QString() : QStringLiteral(" class=\"%1\"").arg(valueClass);
    return QStringLiteral("<tr><th>%1</th><td%2>%3</td></tr>\n")
        .arg(label.toHtmlEscaped(), classAttribute, value.toHtmlEscaped());
}

QString statusText(int status)
{
    switch (status) {
    case OrderStore::Paid:
        return QStringLiteral("已支付");
    case OrderStore::InPayment:
        return QStringLiteral("支付中");
    // Any other status reads as unpaid, which fits orderPage(): it offers the form for whatever is
    // not Paid.
    default:
        return QStringLiteral("未支付");
    }
}

} // namespace

namespace PayPage {

QByteArray orderPage(const OrderRecord &order, const QString &formAction, const QString &token)
{
    QString body = QStringLiteral("<h1>Plandrix 订单支付</h1>\n<table>\n");
    body += row(QStringLiteral("订单号"), order.orderNo);
    body += row(QStringLiteral("手机号"), order.mobile);
    body += row(QStringLiteral("版本"), order.version);
    body += row(QStringLiteral("金额"), QStringLiteral("¥") + Money::formatCents(order.priceCents),
                QStringLiteral("amount"));
    body += row(QStringLiteral("状态"), statusText(order.status));
    body += QStringLiteral("</table>\n");
    if (order.status == OrderStore::Paid) {
        // replace() works in place and the order is const, so the "T" between date and time is
        // swapped for a space in a copy.
        QString paidAt = order.paidAt;
        body += QStringLiteral("<p class=\"paid\">支付完成 %1</p>\n")
                    .arg(paidAt.replace(QLatin1Char('T'), QLatin1Char(' ')).toHtmlEscaped());
    } else {
        // An order in payment gets the form too, so a buyer who left the page can still confirm.
        body += QStringLiteral("<form method=\"post\" action=\"%1\">\n"
                               "<input type=\"hidden\" name=\"token\" value=\"%2\">\n"
                               "<button type=\"submit\">确认支付</button>\n</form>\n")
                    .arg(formAction.toHtmlEscaped(), token.toHtmlEscaped());
    }
    return page(QStringLiteral("订单支付"), body).toUtf8();
}

// Takes raw text: the heading is escaped here and page() escapes the same raw title for the head,
// so neither is escaped twice.
QByteArray messagePage(const QString &title, const QString &message)
{
    return page(
               title,
               QStringLiteral("<h1>%1</h1>\n<p>%2</p>\n").arg(title.toHtmlEscaped(), message.toHtmlEscaped()))
        .toUtf8();
}

} // namespace PayPage
