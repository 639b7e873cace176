/*
 * Signals a widget's first show event through an event filter.
 */
#include "shell/firstshow.h"

#include <QEvent>
#include <QWidget>

FirstShow::FirstShow(QWidget *watched)
    : QObject(watched)
{
    watched->installEventFilter(this);
}

bool FirstShow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        // Unhooked before emitting, so a slot that shows it again cannot signal twice.
        watched->removeEventFilter(this);
        emit shown();
    }
    return false;
}
