// Renders the storefront's views to PNG files with QWidget::grab, e.g. in the offscreen platform:
//   QT_QPA_PLATFORM=offscreen storefront-screenshot --out screenshots
// --scale 2 renders them as a screen at 200 % shows them (twice the pixels, "@2x" pictures).
// With a storefront service running (the local sandbox, say) it also buys a version to show the
// payment view, looks the phone number up in the order window, and opens the coupon offer.

#include "app/applicationfont.h"
#include "app/startup.h"
#include "boundedwait.h"
#include "net/storefrontsettings.h"
#include "resources/picturebundle.h"
#include "shell/mainwindow.h"
#include "store/custommessagebox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextStream>
#include <QTimer>

namespace {

// The value of --scale (or --scale=N) on the raw command line: the scale factor has to be in place
// before the application object exists, so before the parser runs.
QByteArray scaleArgument(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg.startsWith("--scale="))
            return arg.mid(8);
        if (arg == "--scale" && i + 1 < argc)
            return QByteArray(argv[i + 1]);
    }
    return QByteArray();
}

QWidget *topLevel(const QString &objectName)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == objectName && widget->isVisible())
            return widget;
    }
    return nullptr;
}

void save(QWidget *widget, const QDir &out, const QString &name)
{
    QCoreApplication::processEvents();
    const QString path = out.filePath(name);
    widget->grab().save(path);
    QTextStream(stdout) << "wrote " << path << "\n";
}

} // namespace

int main(int argc, char *argv[])
{
    const QByteArray scale = scaleArgument(argc, argv);
    bool scaleValid = true;
    if (!scale.isEmpty()) {
        const double factor = scale.toDouble(&scaleValid);
        scaleValid = scaleValid && factor >= 1.0 && factor <= 4.0;
        if (scaleValid)
            qputenv("QT_SCALE_FACTOR", scale);
    }
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    Startup::applyApplicationFont();
    PictureBundle::load();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders the storefront's views to PNG files."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("out"), QStringLiteral("Folder for the pictures."),
                      QStringLiteral("dir"), QStringLiteral("screenshots")});
    parser.addOption({QStringLiteral("host"), QStringLiteral("Storefront service host."),
                      QStringLiteral("host"), QStringLiteral("127.0.0.1")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("Storefront service port."),
                      QStringLiteral("port"), QStringLiteral("8000")});
    parser.addOption({QStringLiteral("phone"), QStringLiteral("Phone number used for the purchase."),
                      QStringLiteral("digits"), QStringLiteral("13800138000")});
    parser.addOption({QStringLiteral("scale"),
                      QStringLiteral("Screen scale, 1 to 4 (2: as a screen at 200 % shows the window)."),
                      QStringLiteral("factor"), QStringLiteral("1")});
    parser.process(app);
    if (!scaleValid) {
        QTextStream(stderr) << "--scale wants a number from 1 to 4\n";
        return 2;
    }

    QDir out(parser.value(QStringLiteral("out")));
    out.mkpath(QStringLiteral("."));

    StorefrontSettings settings = StorefrontSettings::builtIn();
    settings.baseUrl = StorefrontSettings::baseUrlFor(parser.value(QStringLiteral("host")),
                                                      parser.value(QStringLiteral("port")).toInt());

    MainWindow window(nullptr, settings);
    window.setFixedHeight(650);
    window.setFixedWidth(1000);
    window.show();

    auto *chooser = window.findChild<QComboBox *>(QStringLiteral("comboBox"));
    const bool haveCatalogue = waitUntil([chooser] { return chooser->count() > 0; }, 5000);
    save(&window, out, QStringLiteral("main.png"));
    if (!haveCatalogue) {
        QTextStream(stderr) << "no catalogue from the service: only the main view was rendered\n";
        return 0;
    }

    window.findChild<QLineEdit *>(QStringLiteral("lineEdit"))->setText(parser.value(QStringLiteral("phone")));
    window.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    auto *paymentView = window.findChild<QGroupBox *>(QStringLiteral("groupBox_order"));
    if (waitUntil([paymentView] { return paymentView->isVisible(); }, 10000))
        save(&window, out, QStringLiteral("payment.png"));

    window.findChild<QPushButton *>(QStringLiteral("btn_order"))->click();
    if (QWidget *orders = topLevel(QStringLiteral("detailform"))) {
        orders->findChild<QLineEdit *>(QStringLiteral("lineEdit_Search"))
            ->setText(parser.value(QStringLiteral("phone")));
        orders->findChild<QPushButton *>(QStringLiteral("btn_Search"))->click();
        auto *table = orders->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
        waitUntil([table] { return table->rowCount() > 0; }, 5000);
        save(orders, out, QStringLiteral("orders.png"));
        orders->hide();
    }

    // The offer is modal: picture it from inside its loop, then answer "取消".
    QTimer::singleShot(300, [&out] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<CustomMessageBox *>(widget)) {
                save(box, out, QStringLiteral("coupon.png"));
                box->button(QMessageBox::No)->click();
            }
        }
    });
    window.close();
    return 0;
}
