#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QString>
#include <QtGlobal>

// Copies every log line to a file as well: a Windows GUI program has no console, so its debug
// output reaches nobody. The lines keep going to the previous handler too, unchanged. In the file
// each line starts with the local time and its UTC offset (so that it can be matched with the
// service's records) and keeps at most maxLineBytes of its text; a line with line feeds of its
// own becomes several lines of the file, each with the stamp, and any other line break is escaped.
// The file is capped; when a line would take it past the cap it becomes the one older file and a
// new one starts.
class LogFile
{
public:
    static constexpr qint64 defaultCap = 1024 * 1024;
    // Of a line's UTF-8 text; the rest is left out with a note of how much.
    static constexpr int maxLineBytes = 4096;
    static inline const QString fileName = QStringLiteral("storefront.log");
    static inline const QString previousFileName = QStringLiteral("storefront.old.log");

    // The log of this user: "storefront.log" in the application's local data folder.
    static QString defaultPath();
    // The older file kept beside path: "storefront.old.log" in the same folder.
    static QString previousPathFor(const QString &path);

    explicit LogFile(const QString &path, qint64 cap = defaultCap);
    ~LogFile();
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    // Routes the process's log lines through this file until it is destroyed.
    void install();
    // Writes one line as the file keeps it (a line break is added); false if the file cannot be written.
    bool append(const QString &line);
    // "2026-12-17T11:49:11.123+08:00 " for that moment in local time.
    static QByteArray timeStamp(const QDateTime &moment);
    // The text of a line as the file keeps it, without its time stamp: escaped, then bounded.
    static QByteArray boundedText(const QString &line);
    // The line with every line break but the line feed (and a carriage return before it), and every
    // other control character but the tab, written as an escape ("\r", "\u2028"): a text from a
    // service cannot start a line of its own, not even in a viewer that breaks lines at U+2028.
    static QString escapedText(const QString &line);

    QString path() const { return m_path; }
    qint64 cap() const { return m_cap; }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    bool openForAppend();
    void rotate();

    const QString m_path;
    const qint64 m_cap;
    QFile m_file;
    QMutex m_mutex;
    bool m_installed = false;
    QtMessageHandler m_previous = nullptr;
    LogFile *m_outer = nullptr;
};
