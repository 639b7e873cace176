#pragma once

#include <QList>
#include <QObject>

class QNetworkReply;

// Makes a POST leave in one piece when Qt starts it, at the next turn of the event loop. Qt wakes its
// network thread to start the request and only then hands over the body, which that thread asks for
// once the header is written; a thread woken on the same core can run first, and the header then
// leaves alone. Here the body is handed over inside Qt's start, as the request's thread delegate
// moves to the network thread: queued to an object that moves with it, it arrives there before the
// start does. Reaches into Qt's private reply slot and delegate class; checked against Qt 5.15.8.
class BodyBeforeStart : public QObject
{
public:
    explicit BodyBeforeStart(QObject *parent = nullptr);
    // For a reply that Qt has not started yet; in the order they were made.
    void add(QNetworkReply *reply, qint64 bodySize);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Waiting
    {
        QNetworkReply *reply;
        qint64 bodySize;
    };
    QList<Waiting> m_waiting;
};
