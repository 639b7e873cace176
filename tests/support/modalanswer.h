#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>

// Answers the next modal box from inside its own event loop, and notes whether one opened.
// Stops watching after timeoutMs or when it goes out of scope.
class ModalAnswer : public QObject
{
public:
    explicit ModalAnswer(std::function<void(QWidget *)> answer, int timeoutMs = 5000)
    {
        m_clock.start();
        m_poll.setInterval(10);
        QObject::connect(&m_poll, &QTimer::timeout, this, [this, answer, timeoutMs] {
            QWidget *box = QApplication::activeModalWidget();
            if (!box && m_clock.elapsed() < timeoutMs)
                return;
            m_poll.stop();
            if (box) {
                opened = true;
                answer(box);
            }
        });
        m_poll.start();
    }

    bool opened = false;

private:
    QTimer m_poll;
    QElapsedTimer m_clock;
};
