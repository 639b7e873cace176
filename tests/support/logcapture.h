#pragma once

#include <QStringList>
#include <QtGlobal>

// Collects the program's debug lines while it lives; the previous handler is restored afterwards.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    // Lines that start with the given text.
    QStringList linesStartingWith(const QString &prefix) const;
    int count(const QString &line) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QtMessageHandler m_previous = nullptr;
    LogCapture *m_outer = nullptr;
    QStringList m_lines;
};
