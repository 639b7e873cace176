#include "app/startup.h"

#include "app/applicationfont.h"
#include "app/logfile.h"
#include "resources/picturebundle.h"
#include "shell/mainwindow.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QNetworkProxyFactory>
#include <QStandardPaths>

namespace Startup {

bool listsName(const QString &folder, const QString &name)
{
    QDirIterator entries(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        if (entries.fileName().compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void ensureDesktopShortcut(const QStringList &desktopLocations, const QString &appPath)
{
    if (desktopLocations.isEmpty())
        return;

    qDebug() << "[INFO]AppPath:" << appPath;
    const QString shortcutPath = desktopLocations.first() + QLatin1Char('/') + shortcutFileName;
    // Anything already at that name stays, a link whose target has moved included. Asked of the
    // folder's listing, because Qt on Windows calls any *.lnk name a link, present or not.
    if (listsName(desktopLocations.first(), shortcutFileName)) {
        qDebug() << "[INFO]快捷键图标已创建";
        return;
    }
    QFile(appPath).link(shortcutPath);
}

void useSystemProxy()
{
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

void showMainWindow(QWidget &window)
{
    window.setFixedHeight(650);
    window.setFixedWidth(1000);
    window.show();
}

int run(int argc, char **argv)
{
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    // Every line below also goes to the user's log file, which support can ask for.
    LogFile logFile(LogFile::defaultPath());
    logFile.install();
    useSystemProxy();

    applyApplicationFont();
    qDebug() << "[DEBUG]程序启动";
    ensureDesktopShortcut(QStandardPaths::standardLocations(QStandardPaths::DesktopLocation),
                          QCoreApplication::applicationFilePath());
    PictureBundle::load();
    qDebug() << "[DEBUG]加载主页面开始";

    int result = 0;
    {
        MainWindow window;
        showMainWindow(window);
        result = app.exec();
    }
    return result;
}

} // namespace Startup
