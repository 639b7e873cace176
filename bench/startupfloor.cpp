// The floor for any Qt client: a plain QWidget with a QComboBox that makes the storefront's two
// catalogue requests and fills the box, nothing else (no attributes, pictures or styles):
//   bench-startup-floor API_PORT [--fair]
// --fair adds what the storefront cannot do without: its application font, set up as the start-up
// does, and the Chinese texts its window shows, in plain labels at the window's sizes.
// Prints its time marks and "ready MS" as soon as the box has its first item.

#include "bodybeforestart.h"
#include "startupmarks.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVBoxLayout>
#include <QWidget>

#include <cstring>

namespace {

// The texts of the storefront's first frame, each at the size the window draws it in
// (0: the application font).
struct ShownText
{
    const char *text;
    int pointSize;
    int pixelSize;
};

const ShownText shownTexts[] = {
    {"联系客服", 0, 0},
    {"我的订单", 0, 0},
    {"Plandrix是一款计算机辅助设计 CAD 软件,适用于电气设计、工厂设计、建筑布局图、机械设计，做三维贴图等"
     "提高工作效率的软件是建筑师、工程师和施工等专业人员必不可少的设计工具。",
     0, 14},
    {"专业软件", 0, 0},
    {"完全无毒", 0, 0},
    {"免费更新", 0, 0},
    {"赠送课程", 0, 0},
    {"远程协助", 0, 0},
    {"永久使用", 0, 0},
    {"选择版本：", 0, 0},
    {"立即激活", 12, 0},
    {"手机号码:", 0, 0},
    {"请输入您的手机号", 0, 0},
    {"*手机号作为用户的激活凭证", 0, 10},
};

// A copy of Startup::applyApplicationFont: the floor links no storefront code.
void applyApplicationFont()
{
#ifndef Q_OS_WIN
    QFont::insertSubstitutions(QStringLiteral("Microsoft YaHei"),
                               {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
#endif
    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setPointSize(8);
    QApplication::setFont(font);
}

void addShownTexts(QWidget &window, QVBoxLayout &layout)
{
    for (const ShownText &shown : shownTexts) {
        auto *label = new QLabel(QString::fromUtf8(shown.text), &window);
        label->setWordWrap(true);
        if (shown.pointSize > 0 || shown.pixelSize > 0) {
            QFont font = label->font();
            if (shown.pointSize > 0)
                font.setPointSize(shown.pointSize);
            else
                font.setPixelSize(shown.pixelSize);
            label->setFont(font);
        }
        layout.addWidget(label);
    }
}

// Qt 5.15 writes a request's header and its body apart, and the body then waits for the peer's
// delayed ACK (Nagle): about 40 ms on a kept-alive connection. The storefront's calls leave in one
// write (its HttpClient), and so do the floor's, the same way:
// - a socket that buffers what is written. Qt gives a direct connection an unbuffered socket, which
//   writes at once; for a DefaultProxy it buffers, and the socket then resolves that to the same
//   direct connection. The floor only talks plain HTTP to 127.0.0.1.
class BufferedDirectConnections : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override
    {
        return {QNetworkProxy(QNetworkProxy::DefaultProxy)};
    }
};

// - the body in the network thread before its start (BodyBeforeStart).

QNetworkReply *post(QNetworkAccessManager &manager, BodyBeforeStart &bodies, const QString &url,
                    const QJsonObject &body)
{
    QNetworkRequest request {QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    QNetworkReply *reply = manager.post(request, bytes);
    bodies.add(reply, bytes.size());
    return reply;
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
    if (argc < 2 || (argc > 2 && std::strcmp(argv[2], "--fair") != 0)) {
        std::fprintf(stderr, "usage: bench-startup-floor API_PORT [--fair]\n");
        return 2;
    }
    const bool fair = argc > 2;
    QApplication app(argc, argv);
    StartupMarks::mark("application");
    if (fair) {
        applyApplicationFont();
        StartupMarks::mark("font+shortcut");
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1/api/soft").arg(QString::fromLatin1(argv[1]));

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    if (fair)
        addShownTexts(window, *layout);
    auto *chooser = new QComboBox(&window);
    layout->addWidget(chooser);
    QObject::connect(chooser->model(), &QAbstractItemModel::rowsInserted, [] { StartupMarks::finish(); });

    QNetworkAccessManager manager;
    manager.setProxyFactory(new BufferedDirectConnections);
    BodyBeforeStart bodies;
    QNetworkReply *appInfo = post(manager, bodies, base + QStringLiteral("/app/info/"),
                                  {{QStringLiteral("app_name"), QStringLiteral("CAD")}});
    QObject::connect(appInfo, &QNetworkReply::finished, [&] {
        StartupMarks::mark("reply:product");
        for (const QJsonValue &product : listOf(appInfo)) {
            const int id = product.toObject().value(QStringLiteral("id")).toInt();
            QNetworkReply *versions = post(manager, bodies, base + QStringLiteral("/version/info/"),
                                           {{QStringLiteral("app_id"), id}});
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
    StartupMarks::armWatchdog(30000);
    return app.exec();
}
