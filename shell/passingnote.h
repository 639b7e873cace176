#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QLabel;

// A label that says something else for a while, then its own text again: a short notice in a place
// the customer already looks at, without a box to close.
class PassingNote : public QObject
{
public:
    explicit PassingNote(QLabel *label);

    // Shows `text` for `forMs`; a notice shown again starts its time afresh.
    void show(const QString &text, int forMs);
    // The label's own text again, now.
    void clear();
    bool isShown() const { return m_timer.isActive(); }

private:
    QLabel *m_label;
    const QString m_ownText;
    QTimer m_timer;
};
