#pragma once

#include <QMessageBox>

// The coupon offer: a restyled Yes/No box whose buttons read "确定" and "取消".
class CustomMessageBox : public QMessageBox
{
    Q_OBJECT

public:
    CustomMessageBox(QWidget *parent, double couponAmount);

    // Set when the box was closed instead of answered; the main window reads it.
    bool closedByCloseButton = false;

protected:
    void closeEvent(QCloseEvent *event) override;
};
