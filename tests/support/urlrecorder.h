/*
 * Registers itself as the QDesktopServices handler for a list of schemes, so that URLs opened
 * through that service land in a list instead of a browser. The registrations are process-wide and
 * last from construction to destruction.
 */
#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

// Stands in for the desktop's browser: records every URL the program asks to open.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    explicit UrlRecorder(const QStringList &schemes = {QStringLiteral("http"), QStringLiteral("https"),
                                                       QStringLiteral("file"), QStringLiteral("ftp")})
        : m_schemes(schemes)
    {
        for (const QString &scheme : m_schemes)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~UrlRecorder() override
    {
        for (const QString &scheme : m_schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }

    QList<QUrl> opened;

public slots:
    // QDesktopServices calls this slot by the name given at registration, so both must change
    // together.
    void open(const QUrl &url) { opened.append(url); }

private:
    QStringList m_schemes;
};
