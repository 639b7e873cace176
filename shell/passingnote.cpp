#include "shell/passingnote.h"

#include <QLabel>

PassingNote::PassingNote(QLabel *label)
    : QObject(label)
    , m_label(label)
    , m_ownText(label->text())
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &PassingNote::clear);
}

void PassingNote::show(const QString &text, int forMs)
{
    m_label->setText(text);
    m_timer.start(forMs);
}

void PassingNote::clear()
{
    m_timer.stop();
    m_label->setText(m_ownText);
}
