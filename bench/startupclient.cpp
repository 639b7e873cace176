// The storefront's start-up, step by step as Startup::run does it, against a given service:
//   bench-startup-client API_PORT EVENTS_PORT
// Prints its time marks and "ready MS" as soon as the version chooser has its first item.

#include "app/applicationfont.h"
#include "app/startup.h"
#include "net/httpclient.h"
#include "net/storefrontsettings.h"
#include "resources/picturebundle.h"
#include "shell/mainwindow.h"
#include "startupmarks.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QStandardPaths>

// Exits with 2 on missing arguments and 4 when the window has no "comboBox"; a good run ends
// inside StartupMarks::finish(), not by returning from exec().
int main(int argc, char *argv[])
{
    StartupMarks::mark("main");
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench-startup-client API_PORT EVENTS_PORT\n");
        return 2;
    }
    const QString host = QStringLiteral("127.0.0.1");
    // Only the two addresses are replaced; the other settings, such as the timeouts, stay as built
    // in.
    StorefrontSettings settings = StorefrontSettings::builtIn();
    settings.baseUrl = StorefrontSettings::baseUrlFor(host, QString::fromLatin1(argv[1]).toInt());
    settings.paymentEventUrl = QStringLiteral("http://%1:%2/hc").arg(host, QString::fromLatin1(argv[2]));

    // Qt reads the scaling attribute while the application object is constructed, so it has to be
    // set before that.
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    StartupMarks::mark("application");

    Startup::applyApplicationFont();
    qDebug() << "[DEBUG]程序启动";
    Startup::ensureDesktopShortcut(QStandardPaths::standardLocations(QStandardPaths::DesktopLocation),
                                   QCoreApplication::applicationFilePath());
    PictureBundle::load();
    qDebug() << "[DEBUG]加载主页面开始";
    StartupMarks::mark("font+shortcut");

    MainWindow window(nullptr, settings);
    StartupMarks::mark("window");
    auto *chooser = window.findChild<QComboBox *>(QStringLiteral("comboBox"));
    if (!chooser)
        return 4;
    // The first inserted row ends the process from within this signal, so nothing queued behind it
    // runs or is measured.
    QObject::connect(chooser->model(), &QAbstractItemModel::rowsInserted, [] { StartupMarks::finish(); });
    if (auto *client = window.findChild<HttpClient *>()) {
        QObject::connect(client, &HttpClient::responseReceived, [](const QByteArray &, const QString &tag) {
            // Any tag other than "/app/info/" is marked as the versions reply, so a further call
            // made during start-up would show under that name too.
            StartupMarks::mark(tag == QLatin1String("/app/info/") ? "reply:product" : "reply:versions");
        });
    }

    Startup::showMainWindow(window);
    StartupMarks::mark("shown");
    // Covers a service that fails or stays silent: without a first row the process exits with code
    // 3 after 30 seconds.
    StartupMarks::armWatchdog(30000);
    return app.exec();
}
