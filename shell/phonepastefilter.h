#pragma once

#include <QObject>

class QAction;
class QLineEdit;
class QMenu;

// Watches the phone field and turns a pasted number into the digits the field takes (see
// PhoneNumber::fromPasted). Pasting with the keyboard, from the field's context menu and with the
// middle button are covered. The result still goes through the field's validator; typing is left
// to the validator alone.
class PhonePasteFilter : public QObject
{
    Q_OBJECT

public:
    // Watches `field` from now on, as its child.
    explicit PhonePasteFilter(QLineEdit *field);

    bool eventFilter(QObject *watched, QEvent *event) override;
    // The paste entry of a QLineEdit's standard context menu.
    static QAction *pasteActionOf(const QMenu *menu);

private:
    void paste(bool fromSelection);
    void showContextMenu(const QPoint &globalPos);

    QLineEdit *m_field;
};
