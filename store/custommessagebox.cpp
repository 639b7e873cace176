#include "store/custommessagebox.h"

#include <QCloseEvent>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

CustomMessageBox::CustomMessageBox(QWidget *parent, double couponAmount)
    : QMessageBox(parent)
{
    setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    setDefaultButton(QMessageBox::No);

    QAbstractButton *yesButton = button(QMessageBox::Yes);
    QAbstractButton *noButton = button(QMessageBox::No);
    yesButton->setText(QStringLiteral("确定"));
    noButton->setText(QStringLiteral("取消"));

    // The box's own text property stays unset; its label is written directly.
    const QObjectList boxChildren = children();
    for (QObject *object : boxChildren) {
        QWidget *child = qobject_cast<QWidget *>(object);
        if (!child)
            continue;
        qDebug() << "widgetName:" << child->objectName();
        if (child->objectName() != QLatin1String("qt_msgbox_label"))
            continue;
        QLabel *label = qobject_cast<QLabel *>(child);
        if (!label)
            continue;
        label->setText(QStringLiteral("<p style='line-height: 40px; font-size:14px;'>恭喜您获得<span "
                                      "style='color:red; font-weight:bold;'>【%1元优惠券】</span><br>"
                                      "是否使用优惠券继续购买？</p>")
                           .arg(couponAmount));
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(
            QStringLiteral("margin-top:20px;margin-bottom:50px; margin-left:60px;margin-right:60px;"));
    }

    setStyleSheet(QStringLiteral(
        "QMessageBox {background-color: #f0f0f0;color: red;}QPushButton {background-color: rgb(55, 140, "
        "255);color: white;border: none;padding: 5px 10px;}QPushButton:hover {background-color: rgb(88, "
        "161, 255);}QPushButton:pressed {background-color: rgb(49, 122, 227);}"));

    noButton->setFixedSize(220, 38);
    yesButton->setFixedSize(220, 38);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(418, 300);

    QGridLayout *grid = qobject_cast<QGridLayout *>(layout());
    if (!grid)
        return;

    // Taking the buttons into a row of their own puts "取消" left of "确定"; they stay the
    // box's Yes and No buttons.
    auto *row = new QHBoxLayout;
    row->addStretch(0);
    row->addWidget(noButton, 0, Qt::Alignment());
    row->addSpacerItem(new QSpacerItem(40, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
    row->addWidget(yesButton, 0, Qt::Alignment());
    row->addSpacerItem(new QSpacerItem(100, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
    row->addStretch(0);
    grid->addLayout(row, grid->rowCount(), 0, 0, 0, Qt::AlignHCenter);

    noButton->setStyleSheet(QStringLiteral("margin-right:110px;margin-left:10px;margin-bottom:6px;"));
    yesButton->setStyleSheet(QStringLiteral("margin-left:110px;margin-right:10px;margin-bottom:6px;"));

    // Moving the buttons took the focus away from "取消", and the dialog would then hand it
    // to "确定", making Enter accept the offer; Enter must keep answering No.
    noButton->setFocus();
}

void CustomMessageBox::closeEvent(QCloseEvent *event)
{
    qDebug() << "QMessageBox closed by the close button!";
    closedByCloseButton = true;
    QMessageBox::closeEvent(event);
}
