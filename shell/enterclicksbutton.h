#pragma once

#include <QObject>

class QAbstractButton;
class QWidget;

// Enter (or Return) in a field clicks a button, whatever the field's validator thinks of the text:
// QLineEdit::returnPressed only comes for acceptable input, but the button may take more (the buy
// button takes 4 to 11 digits, the phone field's validator only 11) and gives its own warnings.
class EnterClicksButton : public QObject
{
    Q_OBJECT

public:
    EnterClicksButton(QWidget *field, QAbstractButton *button);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAbstractButton *m_button;
};
