/*
 * Fills the payment page and leaves every decision to its owner: order texts and a QR pixmap come
 * in through setters, and clicks go out through the two button accessors, since no click is
 * handled here. The code label is shared by setQrCode and showQrCodeFailure, so each sets
 * wrapping, alignment and size anew and they may be called in any order.
 */
#include "store/orderform.h"

#include "store/orderformstyles.h"
#include "ui_orderform.h"

#include <QIcon>

namespace {
// The label is 6 pixels larger each way than the largest code; a 280x140 picture becomes 140x70
// within it.
const int qrSide = 140;
const int qrLabelSide = 146;
} // namespace

OrderForm::OrderForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::OrderForm)
{
    // Creates the child widgets; until then the pointers in ui must not be used.
    ui->setupUi(this);

    ui->label_style->setStyleSheet(QLatin1String(OrderFormStyles::caption));
    ui->lbl_price->setStyleSheet(QLatin1String(OrderFormStyles::price));
    ui->btn_alipay->setStyleSheet(QLatin1String(OrderFormStyles::alipayButton));
    ui->btn_wxpay->setStyleSheet(QLatin1String(OrderFormStyles::wxpayButton));

    // These show names and notes from the service; markup in them must not be rendered.
    ui->lbl_version->setTextFormat(Qt::PlainText);
    ui->lbl_Instructions->setTextFormat(Qt::PlainText);
    ui->lbl_price->setTextFormat(Qt::PlainText);

    ui->btn_alipay->setIcon(QIcon(QStringLiteral(":/image/ali.jpg")));
    ui->btn_wxpay->setIcon(QIcon(QStringLiteral(":/image/wx.jpg")));

    // Only Alipay is offered.
    ui->btn_wxpay->setVisible(false);

    ui->btn_return->setAccessibleName(tr("返回重选版本"));
    ui->btn_alipay->setAccessibleName(tr("使用支付宝扫码支付"));
    ui->btn_wxpay->setAccessibleName(tr("使用微信扫码支付"));
    ui->lbl_qrcode->setAccessibleName(tr("支付二维码"));
}

OrderForm::~OrderForm()
{
    // Frees only the struct of pointers; the widgets are children of the form and go with it.
    delete ui;
}

void OrderForm::setOrderInfo(QStringList info)
{
    // A short list leaves the labels without an entry as they were.
    if (info.size() > 0)
        ui->lbl_version->setText(info.at(0));
    if (info.size() > 1)
        ui->lbl_Instructions->setText(info.at(1));
    if (info.size() > 2)
        ui->lbl_price->setText(info.at(2));
}

void OrderForm::setQrCode(QPixmap pixmap)
{
    // A failure line before may have left its wrapping and centring.
    ui->lbl_qrcode->setWordWrap(false);
    ui->lbl_qrcode->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    if (pixmap.isNull())
        ui->lbl_qrcode->clear();
    else
        ui->lbl_qrcode->setPixmap(
            pixmap.scaled(qrSide, qrSide, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    ui->lbl_qrcode->setFixedSize(qrLabelSide, qrLabelSide);
}

QString OrderForm::qrCodeFailureText()
{
    return tr("二维码加载失败，请点击支付宝按钮重试");
}

void OrderForm::showQrCodeFailure()
{
    // The line is wider than the fixed label, so it has to wrap. Setting text also drops a code
    // shown before.
    ui->lbl_qrcode->setWordWrap(true);
    ui->lbl_qrcode->setAlignment(Qt::AlignCenter);
    ui->lbl_qrcode->setText(qrCodeFailureText());
    ui->lbl_qrcode->setFixedSize(qrLabelSide, qrLabelSide);
}

QPushButton *OrderForm::alipayButton() const
{
    return ui->btn_alipay;
}

QPushButton *OrderForm::returnButton() const
{
    return ui->btn_return;
}
