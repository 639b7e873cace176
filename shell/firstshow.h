#pragma once

#include <QObject>

class QWidget;

// Tells once when a widget is first shown, then stops watching.
class FirstShow : public QObject
{
    Q_OBJECT

public:
    explicit FirstShow(QWidget *watched);

    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void shown();
};
