// The floor for any Qt client: a plain QWidget with a QComboBox that makes the storefront's two
// catalogue requests and fills the box, nothing else (no attributes, font, pictures or styles):
//   bench-startup-floor API_PORT
// Prints its time marks and "ready MS" as soon as the box has its first item.

#include "startupmarks.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Sends the body as compact JSON. The manager owns the returned reply until listOf() schedules its
// deletion.
QNetworkReply *post(QNetworkAccessManager &manager, const QString &url, const QJsonObject &body)
{
    QNetworkRequest request {QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    return manager.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// Reads the array at data.list. Invalid JSON or a missing key gives an empty array, so the
// caller's loop simply does nothing. deleteLater() may come first because the reply is deleted
// only after control is back in the event loop.
QJsonArray listOf(QNetworkReply *reply)
{
    reply->deleteLater();
    const QJsonObject envelope = QJsonDocument::fromJson(reply->readAll()).object();
    return envelope.value(QStringLiteral("data")).toObject().value(QStringLiteral("list")).toArray();
}

} // namespace

int main(int argc, char *argv[])
{
    StartupMarks::mark("main");
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench-startup-floor API_PORT\n");
        return 2;
    }
    QApplication app(argc, argv);
    StartupMarks::mark("application");
    const QString base = QStringLiteral("http://127.0.0.1:%1/api/soft").arg(QString::fromLatin1(argv[1]));

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *chooser = new QComboBox(&window);
    layout->addWidget(chooser);
    // Connected before any item can be added: the first addItem() ends the process, and later
    // versions are never inserted.
    QObject::connect(chooser->model(), &QAbstractItemModel::rowsInserted, [] { StartupMarks::finish(); });

    QNetworkAccessManager manager;
    QNetworkReply *appInfo = post(manager, base + QStringLiteral("/app/info/"),
                                  {{QStringLiteral("app_name"), QStringLiteral("CAD")}});
    // Capturing by reference works because these locals of main() outlive the event loop that
    // calls the handler.
    QObject::connect(appInfo, &QNetworkReply::finished, [&] {
        StartupMarks::mark("reply:product");
        for (const QJsonValue &product : listOf(appInfo)) {
            const int id = product.toObject().value(QStringLiteral("id")).toInt();
            // The second request needs the id from the first reply, so the two run one after the
            // other; with several products, one version request goes out for each.
            QNetworkReply *versions
                = post(manager, base + QStringLiteral("/version/info/"), {{QStringLiteral("app_id"), id}});
            // versions is captured by value: it is a local of the loop body and is gone by the
            // time the reply finishes.
            QObject::connect(versions, &QNetworkReply::finished, [versions, chooser] {
                StartupMarks::mark("reply:versions");
                for (const QJsonValue &version : listOf(versions))
                    chooser->addItem(version.toObject().value(QStringLiteral("version")).toString());
            });
        }
    });
    StartupMarks::mark("window");

    window.resize(1000, 650);
    window.show();
    StartupMarks::mark("shown");
    // Covers the case where no version arrives, such as a failed request or an empty list, in
    // which the box would stay empty.
    StartupMarks::armWatchdog(30000);
    return app.exec();
}
