#include "store/qrimage.h"
#include "store/qrtext.h"
#include "testdata.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QtTest>

namespace {

QByteArray encodedImage(int width, int height, const char *format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

const QString pngPrefix = QStringLiteral("data:image/png;base64,");

} // namespace

class TestQrText : public QObject
{
    Q_OBJECT

private slots:
    // QtTest pairs slots by name: dropPrefix_data fills the table, then dropPrefix runs once per
    // row. Renaming one without the other breaks the pair.
    void dropPrefix_data();
    void dropPrefix();
    void decode_data();
    void decode();
};

void TestQrText::dropPrefix_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no comma") << "iVBORw0KGgo"
                              << "iVBORw0KGgo";
    QTest::newRow("data prefix") << "data:image/png;base64,iVBORw0KGgo"
                                 << "iVBORw0KGgo";
    // The cut is at the first comma, so later commas stay in the result.
    QTest::newRow("two commas") << "a,b,c"
                                << "b,c";
    QTest::newRow("leading comma") << ",abc"
                                   << "abc";
    QTest::newRow("trailing comma") << "abc,"
                                    << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestQrText::dropPrefix()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(QrText::dropPrefix(text), expected);
}

void TestQrText::decode_data()
{
    QTest::addColumn<QString>("qrText");
    QTest::addColumn<QSize>("expected"); // invalid size: no image

    const QString png = base64(encodedImage(33, 21, "PNG"));
    const QSize none;
    const int side = QrImage::maxImageSide;

    QTest::newRow("png with prefix") << pngPrefix + png << QSize(33, 21);
    QTest::newRow("png without comma") << png << QSize(33, 21);
    QTest::newRow("jpeg") << "data:image/jpeg;base64," + base64(encodedImage(16, 8, "JPEG")) << QSize(16, 8);
    QTest::newRow("gif") << "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7"
                         << QSize(1, 1);
    QTest::newRow("format named wrongly") << "data:image/jpeg;base64," + png << QSize(33, 21);
    QString wrapped = png;
    for (int at = 76; at < wrapped.size(); at += 78)
        wrapped.insert(at, QStringLiteral("\r\n"));
    QTest::newRow("wrapped lines") << pngPrefix + wrapped << QSize(33, 21);
    QTest::newRow("largest side") << pngPrefix + base64(encodedImage(side, 1, "PNG")) << QSize(side, 1);

    QTest::newRow("two commas") << "data:x,image/png;base64," + png << none;
    QTest::newRow("empty") << "" << none;
    QTest::newRow("prefix only") << pngPrefix << none;
    QTest::newRow("not base64") << pngPrefix + "***not base64***" << none;
    QTest::newRow("not an image") << pngPrefix + base64("hello, this is no picture") << none;
    QTest::newRow("truncated png") << pngPrefix + base64(encodedImage(33, 21, "PNG").left(40)) << none;
    QTest::newRow("too wide") << pngPrefix + base64(encodedImage(side + 1, 1, "PNG")) << none;
    QTest::newRow("too tall") << pngPrefix + base64(encodedImage(1, side + 1, "BMP")) << none;
    QTest::newRow("png claiming 100000x100000")
        << pngPrefix + base64(testData(QStringLiteral("png-claiming-100000x100000.png"))) << none;
    QTest::newRow("png claiming 2^31-1 wide")
        << pngPrefix + base64(testData(QStringLiteral("png-claiming-2147483647x1.png"))) << none;
    QTest::newRow("bmp claiming 100000x100000")
        << pngPrefix + base64(testData(QStringLiteral("bmp-claiming-100000x100000.bmp"))) << none;
    QTest::newRow("gif claiming 65535x65535")
        << pngPrefix + base64(testData(QStringLiteral("gif-claiming-65535x65535.gif"))) << none;
    QTest::newRow("svg claiming 100000x100000")
        << pngPrefix
            + base64(
                R"(<svg xmlns="http://www.w3.org/2000/svg" width="100000" height="100000"><rect/></svg>)")
        << none;
    // A valid picture, but the text is longer than any code the service sends.
    QTest::newRow("text too long") << pngPrefix + png + QString(QrImage::maxTextLength, QLatin1Char('\n'))
                                   << none;
}

void TestQrText::decode()
{
    QFETCH(QString, qrText);
    QFETCH(QSize, expected);

    const QImage image = QrImage::decode(QrText::dropPrefix(qrText));
    QCOMPARE(image.isNull(), !expected.isValid());
    if (expected.isValid())
        QCOMPARE(image.size(), expected);
}

// The moc include must stay, because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestQrText)
#include "tst_qrtext.moc"
