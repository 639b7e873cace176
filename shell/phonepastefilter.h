#pragma once

#include <QObject>

class QLineEdit;

// Watches the phone field and turns a pasted number into the digits the field takes (see
// PhoneNumber::fromPasted). Pasting with the keyboard, from the field's context menu and with the
// middle button are covered. The result still goes through the field's validator; typing is left
// to the validator alone.
class PhonePasteFilter : public QObject
{
    Q_OBJECT

public:
    explicit PhonePasteFilter(QLineEdit *field);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void paste(bool fromSelection);
    void showContextMenu(const QPoint &globalPos);

    QLineEdit *m_field;
};
