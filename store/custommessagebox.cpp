#include "store/custommessagebox.h"

#include "store/custommessageboxstyles.h"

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
    yesButton->setText(tr("确定"));
    noButton->setText(tr("取消"));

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
        const QString offer
            = tr("恭喜您获得<span style='color:red; font-weight:bold;'>【%1元优惠券】</span><br>"
                 "是否使用优惠券继续购买？")
                  .arg(couponAmount);
        label->setText(QStringLiteral("<p style='line-height: 40px; font-size:14px;'>%1</p>").arg(offer));
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QLatin1String(CustomMessageBoxStyles::offerText));
    }

    setStyleSheet(QLatin1String(CustomMessageBoxStyles::box));

    noButton->setFixedSize(220, 38);
    yesButton->setFixedSize(220, 38);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(418, 300);

    QGridLayout *grid = qobject_cast<QGridLayout *>(layout());
    if (!grid)
        return;

    // Taking the buttons into a row of their own puts "取消" left of "确定"; they stay the
    // box's Yes and No buttons.
    buttonRow = new QHBoxLayout;
    buttonRow->addStretch(0);
    buttonRow->addWidget(noButton, 0, Qt::Alignment());
    buttonRow->addSpacerItem(new QSpacerItem(40, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
    buttonRow->addWidget(yesButton, 0, Qt::Alignment());
    buttonRow->addSpacerItem(new QSpacerItem(100, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
    buttonRow->addStretch(0);
    // One whole row across the grid: a row spanning no cells is left out when the box fits itself to
    // its layout on showing, which cut the buttons off at its bottom edge.
    grid->addLayout(buttonRow, grid->rowCount(), 0, 1, grid->columnCount(), Qt::AlignHCenter);

    noButton->setStyleSheet(QLatin1String(CustomMessageBoxStyles::noButton));
    yesButton->setStyleSheet(QLatin1String(CustomMessageBoxStyles::yesButton));

    seatButtons();
}

void CustomMessageBox::seatButtons()
{
    if (!buttonRow)
        return;
    QAbstractButton *yesButton = button(QMessageBox::Yes);
    QAbstractButton *noButton = button(QMessageBox::No);
    // New window flags make the box rebuild its standard button row, which takes the two buttons
    // back in the platform's order; put them where the offer wants them again.
    if (buttonRow->indexOf(noButton) != 1 || buttonRow->indexOf(yesButton) != 3) {
        for (QAbstractButton *button : {noButton, yesButton}) {
            if (QWidget *holder = button->parentWidget(); holder && holder->layout())
                holder->layout()->removeWidget(button);
        }
        buttonRow->insertWidget(1, noButton, 0, Qt::Alignment());
        buttonRow->insertWidget(3, yesButton, 0, Qt::Alignment());
        // Reparenting hid them, and a hidden button cannot take the focus.
        if (isVisible()) {
            noButton->show();
            yesButton->show();
        }
    }
    // Moving the buttons takes the focus away from "取消", and the dialog would then hand it
    // to "确定", making Enter accept the offer; Enter must keep answering No.
    noButton->setFocus();
}

void CustomMessageBox::showEvent(QShowEvent *event)
{
    QMessageBox::showEvent(event);
    seatButtons();
}

void CustomMessageBox::closeEvent(QCloseEvent *event)
{
    qDebug() << "QMessageBox closed by the close button!";
    closedByCloseButton = true;
    QMessageBox::closeEvent(event);
}
