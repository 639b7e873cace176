#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <QPixmap>
#include <QSet>
#include <QtTest>

// The picture bundle as the program opens it: every path spelled as in the code that uses it.
class PictureBundleTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void picture_data();
    void picture();
    void bundleHoldsExactlyTheListedPictures();
    void twinsAreTwiceTheSize_data();
    void twinsAreTwiceTheSize();
    void loadingAnimationLoopsOverSeveralFrames();
    void buttonIconsAreWhiteOnTransparentGround_data();
    void buttonIconsAreWhiteOnTransparentGround();
};

namespace {

struct Picture
{
    const char *path;
    int width;
    int height;
    const char *format;
};

// Resource paths exactly as the program writes them; two of them have no "/" after the colon.
const Picture kPictures[] = {
    {":/image/1.jpg", 80, 80, "jpeg"},
    {":/image/2.jpg", 80, 80, "jpeg"},
    {":/image/3.jpg", 80, 80, "jpeg"},
    {":/image/4.jpg", 80, 80, "jpeg"},
    {":/image/5.jpg", 80, 80, "jpeg"},
    {":/image/6.jpg", 80, 80, "jpeg"},
    {":image/conn.png", 33, 32, "png"},
    {":/image/ordd.png", 32, 32, "png"},
    {":/image/cadlogo_loleft.png", 462, 93, "png"},
    {":/image/mrvn_upleft.png", 190, 32, "png"},
    {":/image/cadbgimg.png", 605, 754, "png"},
    {":/image/loading.gif", 64, 64, "gif"},
    {":/image/wx.jpg", 32, 32, "jpeg"},
    {":/image/ali.jpg", 32, 32, "jpeg"},
    {":image/logo.png", 400, 400, "png"},
};

// The pictures that have a "@2x" twin at double size, for dense screens.
const char *const kTwins[] = {
    ":/image/1.jpg",           ":/image/2.jpg",        ":/image/3.jpg",
    ":/image/4.jpg",           ":/image/5.jpg",        ":/image/6.jpg",
    ":image/conn.png",         ":/image/ordd.png",     ":/image/cadlogo_loleft.png",
    ":/image/mrvn_upleft.png", ":/image/cadbgimg.png", ":/image/loading.gif",
    ":/image/wx.jpg",          ":/image/ali.jpg",
};

// "1.jpg" -> "1@2x.jpg"
QString twinName(const QString &path)
{
    const QFileInfo info(path);
    return info.completeBaseName() + QStringLiteral("@2x.") + info.suffix();
}

// The format the bytes really are, by their signature, whatever the name says.
QByteArray formatBySignature(const QByteArray &data)
{
    if (data.startsWith("\xFF\xD8\xFF"))
        return "jpeg";
    if (data.startsWith("\x89PNG\r\n\x1A\n"))
        return "png";
    if (data.startsWith("GIF87a") || data.startsWith("GIF89a"))
        return "gif";
    return {};
}

} // namespace

void PictureBundleTest::initTestCase()
{
    // Registered by hand, as PictureBundle::load() does.
    Q_INIT_RESOURCE(image);
}

void PictureBundleTest::picture_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QByteArray>("format");
    for (const Picture &p : kPictures)
        QTest::newRow(p.path) << QString::fromLatin1(p.path) << QSize(p.width, p.height)
                              << QByteArray(p.format);
}

void PictureBundleTest::picture()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(QByteArray, format);

    QVERIFY2(QFile::exists(path), qPrintable(path));

    // Loaded the way the widgets load it: by path, reader chosen by the name's ending.
    const QPixmap pixmap(path);
    QVERIFY2(!pixmap.isNull(), qPrintable(path));
    QCOMPARE(pixmap.size(), size);

    QImageReader byName(path);
    QCOMPARE(byName.format(), format);
    QCOMPARE(byName.size(), size);

    // The bytes themselves must be that format, not merely readable through content sniffing.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    QCOMPARE(formatBySignature(data), format);

    QBuffer buffer;
    buffer.setData(data);
    QImageReader byContent(&buffer);
    byContent.setDecideFormatFromContent(true);
    QCOMPARE(byContent.format(), format);
    const QImage image = byContent.read();
    QVERIFY2(!image.isNull(), qPrintable(byContent.errorString()));
    QCOMPARE(image.size(), size);
}

void PictureBundleTest::bundleHoldsExactlyTheListedPictures()
{
    QSet<QString> expected;
    for (const Picture &p : kPictures)
        expected.insert(QFileInfo(QString::fromLatin1(p.path)).fileName());
    for (const char *twin : kTwins)
        expected.insert(twinName(QString::fromLatin1(twin)));

    QSet<QString> found;
    QDirIterator it(QStringLiteral(":/image"), QDir::Files);
    while (it.hasNext()) {
        it.next();
        found.insert(it.fileName());
    }
    QCOMPARE(found, expected);
}

void PictureBundleTest::twinsAreTwiceTheSize_data()
{
    QTest::addColumn<QString>("path");
    for (const char *twin : kTwins)
        QTest::newRow(twin) << QString::fromLatin1(twin);
}

void PictureBundleTest::twinsAreTwiceTheSize()
{
    QFETCH(QString, path);
    const Picture *plain = nullptr;
    for (const Picture &p : kPictures) {
        if (path == QLatin1String(p.path))
            plain = &p;
    }
    QVERIFY(plain);
    const QString twin = QStringLiteral(":/image/") + twinName(path);
    QImageReader reader(twin);
    reader.setDecideFormatFromContent(true);
    QCOMPARE(reader.format(), QByteArray(plain->format));
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), QSize(plain->width, plain->height) * 2);
    // The reader takes the ratio from the name, so the twin lays out at the plain size.
    QCOMPARE(image.devicePixelRatio(), 2.0);
    if (path.endsWith(QLatin1String(".gif"))) {
        QCOMPARE(reader.imageCount(), QImageReader(QString::fromLatin1(plain->path)).imageCount());
        QCOMPARE(reader.loopCount(), -1);
    }
}

void PictureBundleTest::loadingAnimationLoopsOverSeveralFrames()
{
    const QString path = QStringLiteral(":/image/loading.gif");

    QImageReader reader(path);
    QVERIFY(reader.supportsAnimation());
    const int frames = reader.imageCount();
    QVERIFY2(frames > 1, qPrintable(QString::number(frames)));
    // -1: the animation repeats for as long as the overlay shows it.
    QCOMPARE(reader.loopCount(), -1);
    for (int i = 0; i < frames; ++i) {
        const QImage frame = reader.read();
        QVERIFY2(!frame.isNull(),
                 qPrintable(QStringLiteral("frame %1: %2").arg(i).arg(reader.errorString())));
        QCOMPARE(frame.size(), QSize(64, 64));
        QVERIFY(reader.nextImageDelay() > 0);
    }

    // The overlay uses QMovie without naming a format.
    QMovie movie(path);
    QVERIFY(movie.isValid());
    QCOMPARE(movie.frameCount(), frames);
    for (int i = 0; i < frames; ++i) {
        QVERIFY(movie.jumpToNextFrame());
        QCOMPARE(movie.currentImage().size(), QSize(64, 64));
    }
}

void PictureBundleTest::buttonIconsAreWhiteOnTransparentGround_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("conn") << QStringLiteral(":image/conn.png");
    QTest::newRow("ordd") << QStringLiteral(":/image/ordd.png");
}

void PictureBundleTest::buttonIconsAreWhiteOnTransparentGround()
{
    QFETCH(QString, path);

    // The icons sit on the blue buttons: anything but white or clear would show as a smudge.
    const QImage image = QImage(path).convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!image.isNull());
    QVERIFY(image.hasAlphaChannel());
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);

    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = image.pixel(x, y);
            if (qAlpha(px) < 128)
                continue;
            ++opaque;
            QVERIFY2(qRed(px) > 240 && qGreen(px) > 240 && qBlue(px) > 240,
                     qPrintable(QStringLiteral("pixel %1,%2 is not white").arg(x).arg(y)));
        }
    }
    QVERIFY2(opaque > 40, "the icon is nearly empty");
}

QTEST_MAIN(PictureBundleTest)
#include "tst_picturebundle.moc"
