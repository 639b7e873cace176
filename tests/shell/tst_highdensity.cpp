/*
 * Runs the storefront at a device pixel ratio of 2 and checks that its pictures come from files
 * with twice the pixels while taking up the same room in the layout. The application is configured
 * in main() before it is built, and initTestCase() confirms the ratio before the other slots run.
 * The first slots call SharpPictures directly, fed by the rows of their _data slots. The later
 * ones build a StorefrontFixture, open the window and read the pixmaps back from its labels and
 * buttons. Pixmap sizes here are in device pixels, and layoutSize() converts them to layout units.
 */
#include "patience.h"
#include "resources/picturebundle.h"
#include "shell/sharppictures.h"
#include "store/orderform.h"
#include "storefrontfixture.h"
#include "trywait.h"

#include <QGroupBox>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QtTest>

// The storefront on a screen at 200 %: every picture is drawn from its "@2x" twin.
class HighDensityTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void twinPath_data();
    void twinPath();
    void twinRatio_data();
    void twinRatio();
    void picturesLoadTheirTwin_data();
    void picturesLoadTheirTwin();
    void plainScreenKeepsThePlainPicture();
    void windowLabelsAreSharp_data();
    void windowLabelsAreSharp();
    void buttonIconsHaveTheirTwin();
    void backgroundIsSharp();
    void loadingAnimationIsSharp();
};

void HighDensityTest::initTestCase()
{
    PictureBundle::load();
    // If this comparison fails, Qt Test skips the remaining slots, so none of them measures
    // pictures at the wrong ratio.
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
}

void HighDensityTest::twinPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("ratio");
    QTest::addColumn<QString>("twin");
    QTest::newRow("jpeg") << ":/image/1.jpg" << 2 << ":/image/1@2x.jpg";
    QTest::newRow("no slash after the colon") << ":image/conn.png" << 2 << ":image/conn@2x.png";
    QTest::newRow("ratio 1") << ":/image/logo.png" << 1 << ":/image/logo.png";
    // The only dot belongs to a folder, so the suffix goes at the very end instead of into "a.b".
    QTest::newRow("dot in a folder") << "/opt/a.b/logo" << 2 << "/opt/a.b/logo@2x";
    // Only the last dot of the file name counts as the start of the extension.
    QTest::newRow("two dots") << "pics/logo.big.png" << 2 << "pics/logo.big@2x.png";
}

void HighDensityTest::twinPath()
{
    QFETCH(QString, path);
    QFETCH(int, ratio);
    QTEST(SharpPictures::twinPath(path, ratio), "twin");
}

// There is just one kind of twin, so fractional ratios go up to 2 (1.25 gives 2) and higher ones
// stay at 2 (3.0 gives 2).
void HighDensityTest::twinRatio_data()
{
    QTest::addColumn<qreal>("devicePixelRatio");
    QTest::addColumn<int>("ratio");
    QTest::newRow("100 %") << 1.0 << 1;
    QTest::newRow("125 %") << 1.25 << 2;
    QTest::newRow("150 %") << 1.5 << 2;
    QTest::newRow("200 %") << 2.0 << 2;
    QTest::newRow("300 %") << 3.0 << 2;
}

void HighDensityTest::twinRatio()
{
    QFETCH(qreal, devicePixelRatio);
    QTEST(SharpPictures::twinRatio(devicePixelRatio), "ratio");
}

// The sizes are those of the plain files; the test doubles them for the twin, so conn.png with 33
// x 32 needs a twin of 66 x 64.
void HighDensityTest::picturesLoadTheirTwin_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("1.jpg") << ":/image/1.jpg" << QSize(80, 80);
    QTest::newRow("6.jpg") << ":/image/6.jpg" << QSize(80, 80);
    QTest::newRow("conn.png") << ":image/conn.png" << QSize(33, 32);
    QTest::newRow("ordd.png") << ":/image/ordd.png" << QSize(32, 32);
    QTest::newRow("cadlogo_loleft.png") << ":/image/cadlogo_loleft.png" << QSize(462, 93);
    QTest::newRow("mrvn_upleft.png") << ":/image/mrvn_upleft.png" << QSize(190, 32);
    QTest::newRow("cadbgimg.png") << ":/image/cadbgimg.png" << QSize(605, 754);
    QTest::newRow("wx.jpg") << ":/image/wx.jpg" << QSize(32, 32);
    QTest::newRow("ali.jpg") << ":/image/ali.jpg" << QSize(32, 32);
}

void HighDensityTest::picturesLoadTheirTwin()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    // The plain path still loads at its own size, whatever the screen.
    QCOMPARE(QPixmap(path).size(), size);

    const QPixmap sharp = SharpPictures::load(path, 2.0);
    QCOMPARE(sharp.devicePixelRatio(), 2.0);
    // An 80 x 80 picture must arrive with 160 x 160 pixels, yet be laid out as 80 x 80 again.
    // Comparing the pixels with the twin file then rules out a plain picture that was merely
    // enlarged.
    QCOMPARE(sharp.size(), size * 2);
    QCOMPARE(SharpPictures::layoutSize(sharp), size);
    QCOMPARE(sharp.toImage(), QPixmap(SharpPictures::twinPath(path, 2)).toImage());
}

void HighDensityTest::plainScreenKeepsThePlainPicture()
{
    const QString path = QStringLiteral(":/image/cadlogo_loleft.png");
    const QPixmap plain = SharpPictures::load(path, 1.0);
    QCOMPARE(plain.devicePixelRatio(), 1.0);
    QCOMPARE(plain.toImage(), QPixmap(path).toImage());
    // At 100 % the fitted picture is exactly the plainly scaled one.
    QCOMPARE(SharpPictures::fitted(path, QSize(462, 93), 1.0).toImage(),
             QPixmap(path).scaled(462, 93, Qt::KeepAspectRatio, Qt::SmoothTransformation).toImage());
    // A picture without a twin is loaded plainly at any density.
    QCOMPARE(SharpPictures::load(QStringLiteral(":image/logo.png"), 2.0).size(), QSize(400, 400));
}

// The box is the room a picture may fill, not its final size: the proportions are kept, so one
// side can stay shorter.
void HighDensityTest::windowLabelsAreSharp_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("box");
    QTest::newRow("logo") << "logo"
                          << ":/image/cadlogo_loleft.png" << QSize(462, 93);
    QTest::newRow("wordmark") << "label_10"
                              << ":/image/mrvn_upleft.png" << QSize(164, 40);
    QTest::newRow("icon_soft") << "icon_soft"
                               << ":/image/1.jpg" << QSize(40, 40);
    QTest::newRow("icon_permanent") << "icon_permanent"
                                    << ":/image/6.jpg" << QSize(40, 40);
}

void HighDensityTest::windowLabelsAreSharp()
{
    QFETCH(QString, label);
    QFETCH(QString, path);
    QFETCH(QSize, box);
    StorefrontFixture f;
    f.open();
    const QPixmap shown = f.child<QLabel>(label)->pixmap(Qt::ReturnByValue);
    QCOMPARE(shown.devicePixelRatio(), 2.0);
    // Drawn from the twin with twice the pixels, laid out at the size a plain screen shows (to the
    // rounding of half a pixel).
    const QPixmap twin = QPixmap(SharpPictures::twinPath(path, 2))
                             .scaled(box * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QCOMPARE(shown.toImage(), twin.toImage());
    // Scaling cuts fractions off. The 190 x 32 wordmark in a 164 x 40 box becomes 164 x 27, while
    // its twin in 328 x 80 becomes 328 x 55, which is 27.5 units high. Hence the tolerance of one.
    const QSize layout = QPixmap(path).scaled(box, Qt::KeepAspectRatio).size();
    const QSize sharpLayout = SharpPictures::layoutSize(shown);
    QVERIFY(qAbs(sharpLayout.width() - layout.width()) <= 1
            && qAbs(sharpLayout.height() - layout.height()) <= 1);
}

void HighDensityTest::buttonIconsHaveTheirTwin()
{
    StorefrontFixture f;
    f.open();
    const QIcon connect = f.child<QPushButton>(QStringLiteral("btn_connect"))->icon();
    const QIcon orders = f.child<QPushButton>(QStringLiteral("btn_order"))->icon();
    QVERIFY(connect.availableSizes().contains(QSize(66, 64)));
    QVERIFY(orders.availableSizes().contains(QSize(64, 64)));
    // The request is in layout units: 32 x 32 at ratio 2 has to return 64 x 64 pixels.
    const QPixmap drawn = orders.pixmap(QSize(32, 32));
    QCOMPARE(drawn.devicePixelRatio(), 2.0);
    QCOMPARE(drawn.size(), QSize(64, 64));

    OrderForm page;
    QVERIFY(page.alipayButton()->icon().availableSizes().contains(QSize(64, 64)));
}

void HighDensityTest::backgroundIsSharp()
{
    StorefrontFixture f;
    f.open();
    QLabel *background = nullptr;
    // The background is recognised by letting mouse events through, as a direct child of the
    // central widget.
    for (QLabel *label :
         f.window->centralWidget()->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (label->testAttribute(Qt::WA_TransparentForMouseEvents))
            background = label;
    }
    QVERIFY(background);
    const QPixmap shown = background->pixmap(Qt::ReturnByValue);
    QCOMPARE(shown.devicePixelRatio(), 2.0);
    const int height = f.window->centralWidget()->height() - 2;
    QCOMPARE(SharpPictures::layoutSize(shown).height(), height);
    QCOMPARE(background->size(), SharpPictures::layoutSize(shown));
    // QRect::right() is x + width - 1, so this holds when the label touches the right edge.
    QCOMPARE(background->geometry().right(), f.window->centralWidget()->width() - 1);
}

void HighDensityTest::loadingAnimationIsSharp()
{
    StorefrontFixture f;
    f.open();
    f.invoke("showLoadingView");
    QLabel *overlay = nullptr;
    for (QLabel *label : f.homeView()->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (label->isVisible() && label->geometry() == QRect(QPoint(0, 0), f.homeView()->size()))
            overlay = label;
    }
    QVERIFY(overlay);
    // The first frame may come after the overlay is shown, so the test waits for a picture before
    // measuring it.
    TRY_VERIFY_WITH_TIMEOUT(!overlay->pixmap(Qt::ReturnByValue).isNull(), patienceMs);
    const QPixmap frame = overlay->pixmap(Qt::ReturnByValue);
    QCOMPARE(frame.devicePixelRatio(), 2.0);
    QCOMPARE(frame.size(), QSize(128, 128));
    QVERIFY(!f.buyButton()->isEnabled());
}

int main(int argc, char *argv[])
{
    // A screen at 200 %, set up as the program's start-up does.
    qputenv("QT_SCALE_FACTOR", "2");
    // The scale factor and the scaling attribute take effect while QApplication is built, so they
    // must be set before it. The pixmap attribute lets QIcon hand out pixmaps with a ratio above
    // 1.
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    HighDensityTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_highdensity.moc"
