/*
 * Keeps the text of messages sent through Qt's logging and passes them on to the handler that was
 * installed before. Qt calls a plain function with no user pointer, so the static handler finds
 * its instance through one file-wide pointer, set by the constructor and put back by the
 * destructor.
 */
#include "logcapture.h"

namespace {
LogCapture *current = nullptr;
}

LogCapture::LogCapture()
    : m_outer(current)
{
    current = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    current = m_outer;
}

QStringList LogCapture::lines() const
{
    return m_lines;
}

QStringList LogCapture::linesStartingWith(const QString &prefix) const
{
    QStringList matching;
    for (const QString &line : m_lines) {
        if (line.startsWith(prefix))
            matching.append(line);
    }
    return matching;
}

int LogCapture::count(const QString &line) const
{
    return m_lines.count(line);
}

void LogCapture::clear()
{
    m_lines.clear();
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (current)
        current->m_lines.append(message);
    if (current && current->m_previous)
        current->m_previous(type, context, message);
}
