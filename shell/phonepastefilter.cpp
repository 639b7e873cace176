#include "shell/phonepastefilter.h"

#include "shell/phonenumber.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

QAction *PhonePasteFilter::pasteActionOf(const QMenu *menu)
{
    // The entry has no object name; its text is the one QLineEdit gives it, a shortcut after a tab.
    const QString pasteText = QLineEdit::tr("&Paste");
    for (QAction *action : menu->actions()) {
        if (action->text().section(QLatin1Char('\t'), 0, 0) == pasteText)
            return action;
    }
    return nullptr;
}

PhonePasteFilter::PhonePasteFilter(QLineEdit *field)
    : QObject(field)
    , m_field(field)
{
    field->installEventFilter(this);
}

bool PhonePasteFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_field || m_field->isReadOnly())
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent *>(event)->matches(QKeySequence::Paste)) {
            paste(false);
            return true;
        }
        break;
    case QEvent::ContextMenu:
        showContextMenu(static_cast<QContextMenuEvent *>(event)->globalPos());
        return true;
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
            paste(true);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return false;
}

void PhonePasteFilter::paste(bool fromSelection)
{
    const QString text
        = QGuiApplication::clipboard()->text(fromSelection ? QClipboard::Selection : QClipboard::Clipboard);
    // insert() replaces the selection and asks the validator, as a plain paste does.
    m_field->insert(PhoneNumber::fromPasted(text));
}

void PhonePasteFilter::showContextMenu(const QPoint &globalPos)
{
    // The field's own menu, with its paste entry turned into ours.
    QPointer<QMenu> menu = m_field->createStandardContextMenu();
    if (QAction *pasteAction = pasteActionOf(menu)) {
        pasteAction->disconnect(m_field);
        connect(pasteAction, &QAction::triggered, this, [this] { paste(false); });
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}
