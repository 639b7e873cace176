#include "app/logfile.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>

#include <atomic>

namespace {
std::atomic<LogFile *> current {nullptr};
}

QString LogFile::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QLatin1Char('/')
        + fileName;
}

QString LogFile::previousPathFor(const QString &path)
{
    return QFileInfo(path).dir().filePath(previousFileName);
}

LogFile::LogFile(const QString &path, qint64 cap)
    : m_path(path)
    , m_cap(cap)
    , m_file(path)
{
}

LogFile::~LogFile()
{
    if (m_installed) {
        qInstallMessageHandler(m_previous);
        current = m_outer;
    }
}

void LogFile::install()
{
    if (m_installed)
        return;
    m_installed = true;
    m_outer = current.exchange(this);
    m_previous = qInstallMessageHandler(&LogFile::handler);
}

QByteArray LogFile::timeStamp(const QDateTime &moment)
{
    const QDateTime local = moment.toLocalTime();
    const int offsetMinutes = local.offsetFromUtc() / 60;
    const int absolute = qAbs(offsetMinutes);
    return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")).toLatin1()
        + (offsetMinutes < 0 ? '-' : '+') + QByteArray::number(absolute / 60).rightJustified(2, '0') + ':'
        + QByteArray::number(absolute % 60).rightJustified(2, '0') + ' ';
}

QString LogFile::escapedText(const QString &line)
{
    QString escaped;
    escaped.reserve(line.size());
    for (int index = 0; index < line.size(); ++index) {
        const QChar c = line.at(index);
        const bool lineEnd = c == QLatin1Char('\n')
            || (c == QLatin1Char('\r') && index + 1 < line.size() && line.at(index + 1) == QLatin1Char('\n'));
        const QChar::Category category = c.category();
        if (lineEnd || c == QLatin1Char('\t')
            || (category != QChar::Other_Control && category != QChar::Separator_Line
                && category != QChar::Separator_Paragraph))
            escaped += c;
        else if (c == QLatin1Char('\r'))
            escaped += QLatin1String("\\r");
        else
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return escaped;
}

QByteArray LogFile::boundedText(const QString &line)
{
    QByteArray text = escapedText(line).toUtf8();
    if (text.size() <= maxLineBytes)
        return text;
    // Never half a character: back off to the start of the one the bound falls in.
    int keep = maxLineBytes;
    while (keep > 0 && (static_cast<unsigned char>(text.at(keep)) & 0xC0) == 0x80)
        --keep;
    const int leftOut = text.size() - keep;
    text.truncate(keep);
    return text + " [... " + QByteArray::number(leftOut) + " bytes left out]";
}

bool LogFile::append(const QString &line)
{
    // One failure envelope can be megabytes, and a poll repeats it every two seconds.
    const QByteArray stamp = timeStamp(QDateTime::currentDateTime());
    QByteArray text = boundedText(line);
    // Some of Qt's own warnings run over several lines; each line of the file carries the stamp.
    text.replace('\n', '\n' + stamp);
    const QByteArray bytes = stamp + text + '\n';
    QMutexLocker lock(&m_mutex);
    if (!m_file.isOpen() && !openForAppend())
        return false;
    // A line never straddles two files; a single line longer than the cap gets a file of its own.
    if (m_file.size() > 0 && m_file.size() + bytes.size() > m_cap) {
        rotate();
        if (!openForAppend())
            return false;
    }
    const bool written = m_file.write(bytes) == bytes.size();
    // Flushed at once: the lines that matter most are the ones written just before a crash.
    return m_file.flush() && written;
}

bool LogFile::openForAppend()
{
    // The local data folder does not exist before the first start.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    return m_file.open(QIODevice::WriteOnly | QIODevice::Append);
}

void LogFile::rotate()
{
    m_file.close();
    const QString previous = previousPathFor(m_path);
    QFile::remove(previous);
    if (QFile::rename(m_path, previous))
        return;
    // Another process may hold the file (Windows refuses the rename then): start it afresh instead.
    QFile fresh(m_path);
    if (fresh.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fresh.close();
}

void LogFile::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    LogFile *self = current;
    if (!self)
        return;
    // A message raised while writing a line must not come back here (the mutex is not recursive).
    static thread_local bool writing = false;
    if (!writing) {
        writing = true;
        self->append(qFormatLogMessage(type, context, message));
        writing = false;
    }
    if (self->m_previous)
        self->m_previous(type, context, message);
}
