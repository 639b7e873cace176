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
    void showEvent(QShowEvent *event) override;

private:
    // Puts "取消" and "确定" into the box's own row and gives "取消" the focus.
    void seatButtons();

    class QHBoxLayout *buttonRow = nullptr;
};
