#pragma once

#include <QPixmap>
#include <QStringList>
#include <QWidget>

class QPushButton;

namespace Ui {
class OrderForm;
}

// The payment page shown inside the main window while an order waits for payment.
class OrderForm : public QWidget
{
    Q_OBJECT

public:
    explicit OrderForm(QWidget *parent = nullptr);
    ~OrderForm() override;

    // Version name, installation caption and price caption, in that order.
    void setOrderInfo(QStringList info);
    void setQrCode(QPixmap pixmap);
    // In place of a code that cannot be shown: a line telling the customer what to do.
    void showQrCodeFailure();
    static QString qrCodeFailureText();

    QPushButton *alipayButton() const;
    QPushButton *returnButton() const;

private:
    Ui::OrderForm *ui;
};
