#include "app/applicationfont.h"
#include "app/startup.h"
#include "patience.h"
#include "resources/picturebundle.h"
#include "storefrontfixture.h"
#include "testdata.h"
#include "trywait.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QtTest>

#ifndef FIRST_FRAME_SCALE
#error "FIRST_FRAME_SCALE must give the screen's scale, 1 or 2"
#endif

// The window as start-up shows it, compared pixel for pixel with pictures of it kept in tests/data
// (made from the window as it was before its start-up was made faster; the one before the catalogue
// again once its chooser said that it is loading). The look must not change when the way it is built
// does.
class FirstFrameTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void beforeTheCatalogue();
    void withTheCatalogue();

private:
    static QString fixtureName(const QString &view)
    {
        return QStringLiteral("frame-%1-%2x.png").arg(view).arg(FIRST_FRAME_SCALE);
    }
    // Grabs the shown window; keeps the picture beside the test for a look when they differ.
    static QImage grab(MainWindow *window, const QString &view);
    static void compareWithFixture(const QImage &actual, const QString &view);
};

void FirstFrameTest::initTestCase()
{
    QCOMPARE(qApp->devicePixelRatio(), qreal(FIRST_FRAME_SCALE));
    Startup::applyApplicationFont();
    PictureBundle::load();
}

QImage FirstFrameTest::grab(MainWindow *window, const QString &view)
{
    QImage image = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QString kept = QDir::current().filePath(fixtureName(view));
    if (!image.save(kept))
        qWarning("could not keep %s", qPrintable(kept));
    return image;
}

void FirstFrameTest::compareWithFixture(const QImage &actual, const QString &view)
{
    QImage expected;
    QVERIFY(expected.loadFromData(testData(fixtureName(view)), "PNG"));
    expected = expected.convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(actual.size(), expected.size());
    int differing = 0;
    for (int y = 0; y < actual.height(); ++y) {
        const auto *a = reinterpret_cast<const QRgb *>(actual.constScanLine(y));
        const auto *e = reinterpret_cast<const QRgb *>(expected.constScanLine(y));
        for (int x = 0; x < actual.width(); ++x)
            differing += a[x] != e[x] ? 1 : 0;
    }
    QCOMPARE(differing, 0);
}

void FirstFrameTest::beforeTheCatalogue()
{
    StorefrontFixture f;
    // Still on its way when the window is grabbed: the chooser says it is loading.
    f.withTransferTimeout(10 * patienceMs);
    f.server.setNeverAnswer(StorefrontFixture::path(QStringLiteral("/app/info/")));
    MainWindow *window = f.create();
    Startup::showMainWindow(*window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    TRY_COMPARE_WITH_TIMEOUT(f.server.requestCount(StorefrontFixture::path(QStringLiteral("/app/info/"))), 1,
                             patienceMs);
    QCOMPARE(f.chooser()->count(), 0);
    QCOMPARE(f.chooser()->placeholderText(), QStringLiteral("正在加载版本…"));
    compareWithFixture(grab(window, QStringLiteral("home")), QStringLiteral("home"));
}

void FirstFrameTest::withTheCatalogue()
{
    StorefrontFixture f;
    f.serveCatalogue(QJsonArray {StorefrontFixture::version(
        3, QStringLiteral("Plandrix 2024 专业版"), QStringLiteral("199.00"), QStringLiteral("20.00"))});
    MainWindow *window = f.create();
    Startup::showMainWindow(*window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    TRY_COMPARE_WITH_TIMEOUT(f.chooser()->count(), 1, patienceMs);
    QCOMPARE(f.chooser()->placeholderText(), QString());
    compareWithFixture(grab(window, QStringLiteral("catalogue")), QStringLiteral("catalogue"));
}

int main(int argc, char *argv[])
{
    // The screen's scale is set before the application exists, as a user's display settings are.
    qputenv("QT_SCALE_FACTOR", QByteArray::number(FIRST_FRAME_SCALE));
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    FirstFrameTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_firstframe.moc"
