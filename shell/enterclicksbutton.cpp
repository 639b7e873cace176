#include "shell/enterclicksbutton.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QWidget>

EnterClicksButton::EnterClicksButton(QWidget *field, QAbstractButton *button)
    : QObject(field)
    , m_button(button)
{
    field->installEventFilter(this);
}

bool EnterClicksButton::eventFilter(QObject *watched, QEvent *event)
{
    Q_UNUSED(watched)
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    // A disabled button (the overlay is up) takes no click, from the mouse or from here.
    m_button->click();
    return true;
}
