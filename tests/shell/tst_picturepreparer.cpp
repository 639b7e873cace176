/*
 * Compares the pictures a PicturePreparer hands out with the ones SharpPictures and QIcon make
 * directly on the GUI thread. The comparing tests ask first with fit(), decode(), scaleToHeight()
 * or icon(), then take the result by the same path and size and hold it against a reference
 * through samePixmap(). Other tests take something that was not asked for, take one picture twice,
 * use a path with no picture behind it, or destroy the preparer with its work untaken. The message
 * handler and its list of warnings serve the missing-picture test alone.
 */
#include "resources/picturebundle.h"
#include "shell/picturepreparer.h"
#include "shell/sharppictures.h"

#include <QApplication>
#include <QImage>
#include <QtTest>

// The pictures made beside the GUI thread are the very pixmaps the GUI thread would have made.
class PicturePreparerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fittedAsTheGuiThreadMakesThem_data();
    void fittedAsTheGuiThreadMakesThem();
    void backgroundAsTheGuiThreadMakesIt_data();
    void backgroundAsTheGuiThreadMakesIt();
    void pictureNotAskedForIsMadeWhenTaken();
    void heightNotAskedForIsMadeWhenTaken();
    void iconAsQIconMakesIt_data();
    void iconAsQIconMakesIt();
    void missingPictureIsNull();
    void droppedUntakenWithoutWaitingForever();
};

namespace {

// Lives at namespace scope because a Qt message handler is a plain function pointer and cannot
// capture a local list.
QStringList warnings;

void keepWarning(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Info, warning and critical messages are all kept; debug output is dropped. Nothing is passed
    // on to the previous handler, so the messages of this stretch show up only in the final
    // comparison.
    if (type != QtDebugMsg)
        warnings << message;
}

// Two null pixmaps count as the same here. A test that needs a real picture therefore has to check
// isNull() itself before it compares.
bool samePixmap(const QPixmap &actual, const QPixmap &expected)
{
    // The ratio is compared besides the pixel size because equal pixels can still lay out
    // differently: 80 x 80 pixels cover 40 x 40 at ratio 2.0 but 80 x 80 at ratio 1.0.
    if (actual.devicePixelRatio() != expected.devicePixelRatio() || actual.size() != expected.size())
        return false;
    const QImage a = actual.toImage();
    const QImage e = expected.toImage();
    return a.format() == e.format() && a == e;
}

} // namespace

void PicturePreparerTest::initTestCase()
{
    PictureBundle::load();
}

void PicturePreparerTest::fittedAsTheGuiThreadMakesThem_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<qreal>("ratio");
    for (const qreal ratio : {1.0, 1.25, 2.0}) {
        const QByteArray at = "@" + QByteArray::number(ratio);
        for (int icon = 1; icon <= 6; ++icon)
            QTest::newRow(QByteArray::number(icon) + ".jpg" + at)
                << QStringLiteral(":/image/%1.jpg").arg(icon) << QSize(40, 40) << ratio;
        QTest::newRow("logo" + at) << ":/image/cadlogo_loleft.png" << QSize(462, 93) << ratio;
        QTest::newRow("wordmark" + at) << ":/image/mrvn_upleft.png" << QSize(164, 40) << ratio;
        QTest::newRow("headset" + at) << ":image/conn.png" << QSize(20, 20) << ratio;
        QTest::newRow("coupon logo, no twin" + at) << ":image/logo.png" << QSize(100, 100) << ratio;
    }
}

void PicturePreparerTest::fittedAsTheGuiThreadMakesThem()
{
    QFETCH(QString, path);
    QFETCH(QSize, box);
    QFETCH(qreal, ratio);
    PicturePreparer pictures(ratio);
    pictures.fit(path, box);
    const QPixmap prepared = pictures.takeFitted(path, box, ratio);
    // Without this check a preparer and a reference that both failed to load the picture would
    // pass as equal.
    QVERIFY(!prepared.isNull());
    QVERIFY(samePixmap(prepared, SharpPictures::fitted(path, box, ratio)));
}

void PicturePreparerTest::backgroundAsTheGuiThreadMakesIt_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<qreal>("ratio");
    QTest::newRow("648 @1") << 648 << 1.0;
    QTest::newRow("648 @2") << 648 << 2.0;
    QTest::newRow("598 @1.5") << 598 << 1.5;
}

void PicturePreparerTest::backgroundAsTheGuiThreadMakesIt()
{
    QFETCH(int, height);
    QFETCH(qreal, ratio);
    const QString path = QStringLiteral(":/image/cadbgimg.png");
    PicturePreparer pictures(ratio);
    pictures.decode(path);
    pictures.scaleToHeight(path, height);
    const QPixmap prepared = pictures.takeScaledToHeight(path, height, ratio);
    QVERIFY(!prepared.isNull());
    // The reference takes the same two steps in the same order, load at the ratio and then scale,
    // so a difference points at the preparer and not at another way of scaling.
    const QPixmap made = SharpPictures::scaledToHeight(SharpPictures::load(path, ratio), height, ratio);
    QVERIFY(samePixmap(prepared, made));
    // The height asked for is in layout units: the row "598 @1.5" expects 598 here, not the 897
    // device pixels that 598 times 1.5 gives.
    QCOMPARE(SharpPictures::layoutSize(prepared).height(), height);
}

void PicturePreparerTest::pictureNotAskedForIsMadeWhenTaken()
{
    PicturePreparer pictures(1.0);
    const QString path = QStringLiteral(":/image/2.jpg");
    pictures.fit(path, QSize(40, 40));
    // Another box than the one asked for.
    QVERIFY(samePixmap(pictures.takeFitted(path, QSize(30, 30), 1.0),
                       SharpPictures::fitted(path, QSize(30, 30), 1.0)));
    // Taken twice: the second is made again, the same.
    QVERIFY(samePixmap(pictures.takeFitted(path, QSize(40, 40), 1.0),
                       SharpPictures::fitted(path, QSize(40, 40), 1.0)));
    QVERIFY(samePixmap(pictures.takeFitted(path, QSize(40, 40), 1.0),
                       SharpPictures::fitted(path, QSize(40, 40), 1.0)));
}

void PicturePreparerTest::heightNotAskedForIsMadeWhenTaken()
{
    const QString path = QStringLiteral(":/image/cadbgimg.png");
    PicturePreparer pictures(1.0);
    pictures.decode(path);
    pictures.scaleToHeight(path, 648);
    const QPixmap other = pictures.takeScaledToHeight(path, 300, 1.0);
    // The reference scales a plain QPixmap(path), not the result of SharpPictures::load(), so at
    // ratio 1.0 the preparer has to agree with what Qt itself loads.
    QVERIFY(samePixmap(other, SharpPictures::scaledToHeight(QPixmap(path), 300, 1.0)));
    // Asked for at one ratio, taken at another.
    QVERIFY(samePixmap(pictures.takeScaledToHeight(path, 648, 2.0),
                       SharpPictures::scaledToHeight(SharpPictures::load(path, 2.0), 648, 2.0)));
}

void PicturePreparerTest::iconAsQIconMakesIt_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("orders") << ":/image/ordd.png";
    QTest::newRow("headset, no slash after the colon") << ":image/conn.png";
    QTest::newRow("no twin") << ":image/logo.png";
    QTest::newRow("missing") << ":/image/none.png";
}

void PicturePreparerTest::iconAsQIconMakesIt()
{
    QFETCH(QString, path);
    // A plain QIcon paints at the application's ratio, so the preparer gets that one too; a fixed
    // ratio would make the two differ on a scaled screen.
    PicturePreparer pictures(qApp->devicePixelRatio());
    pictures.icon(path);
    const QIcon prepared = pictures.takeIcon(path);
    const QIcon plain(path);
    QCOMPARE(prepared.isNull(), plain.isNull());
    QCOMPARE(prepared.availableSizes(), plain.availableSizes());
    // 33 x 32 is the one box that is not square; it shows a preparer that looks at one side only.
    for (const QSize size : {QSize(16, 16), QSize(20, 20), QSize(32, 32), QSize(33, 32), QSize(64, 64)}) {
        for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
            QVERIFY(samePixmap(prepared.pixmap(size, mode), plain.pixmap(size, mode)));
            QCOMPARE(prepared.actualSize(size, mode), plain.actualSize(size, mode));
        }
    }
}

void PicturePreparerTest::missingPictureIsNull()
{
    // Quietly, as QPixmap(path) is: a picture's absence is no warning.
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepWarning);
    {
        // The inner block ends the preparer's life while keepWarning is still installed, so a
        // message from its work or its destructor is caught as well.
        PicturePreparer pictures(2.0);
        const QString path = QStringLiteral(":/image/none.png");
        pictures.fit(path, QSize(40, 40));
        pictures.decode(path);
        pictures.scaleToHeight(path, 100);
        QVERIFY(pictures.takeFitted(path, QSize(40, 40), 2.0).isNull());
        QVERIFY(pictures.takeScaledToHeight(path, 100, 2.0).isNull());
        // A picture without a twin, at a ratio that asks for one.
        pictures.fit(QStringLiteral(":image/logo.png"), QSize(100, 100));
        QVERIFY(!pictures.takeFitted(QStringLiteral(":image/logo.png"), QSize(100, 100), 2.0).isNull());
    }
    qInstallMessageHandler(previous);
    QCOMPARE(warnings, QStringList());
}

void PicturePreparerTest::droppedUntakenWithoutWaitingForever()
{
    // Gone with work asked for and nothing taken: the destructor waits for what is running only.
    for (int round = 0; round < 20; ++round) {
        PicturePreparer pictures(2.0);
        pictures.decode(QStringLiteral(":/image/cadbgimg.png"));
        pictures.scaleToHeight(QStringLiteral(":/image/cadbgimg.png"), 648);
        pictures.fit(QStringLiteral(":/image/cadlogo_loleft.png"), QSize(462, 93));
    }
}

// Sets up the QApplication that QPixmap and QIcon need before the first test runs.
QTEST_MAIN(PicturePreparerTest)
#include "tst_picturepreparer.moc"
