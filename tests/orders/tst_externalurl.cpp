/*
 * Checks which texts isWebUrl accepts as web links, and that openServiceUrl opens such a link and
 * returns true, or else opens nothing, returns false and logs a warning. Opened links are
 * collected in a UrlRecorder that init empties before each data row.
 */
#include "links/externalurl.h"
#include "logcapture.h"
#include "urlrecorder.h"

#include <QtTest>

class TestExternalUrl : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void isWebUrl_data();
    void isWebUrl();
    void openServiceUrl_data();
    void openServiceUrl();

private:
    // Schemes that must be refused are listed too, so that opening one by mistake shows up in the
    // recorder.
    UrlRecorder recorder {{"http", "https", "file", "ftp", "ms-settings", "javascript", "calc"}};
};

void TestExternalUrl::init()
{
    recorder.opened.clear();
}

void TestExternalUrl::isWebUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("web");

    QTest::newRow("https") << "https://example.com/pro.zip" << true;
    QTest::newRow("http with port") << "http://127.0.0.1:8000/download?id=7" << true;
    // The scheme is compared without regard to case.
    QTest::newRow("upper-case scheme") << "HTTPS://EXAMPLE.COM/a" << true;
    QTest::newRow("mixed-case scheme") << "Http://example.com" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("file on a host") << "file://server/share/setup.exe" << false;
    // The drive letter parses as a scheme of its own, so having some scheme is not enough.
    QTest::newRow("windows path") << "C:\\Windows\\System32\\calc.exe" << false;
    QTest::newRow("custom scheme") << "ms-settings:privacy" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("ftp") << "ftp://example.com/pro.zip" << false;
    // The right scheme without a host is still refused.
    QTest::newRow("no host") << "https:///pro.zip" << false;
    QTest::newRow("scheme only") << "https:" << false;
    QTest::newRow("no scheme") << "example.com/pro.zip" << false;
    QTest::newRow("scheme-relative") << "//example.com/pro.zip" << false;
    QTest::newRow("empty") << "" << false;
}

void TestExternalUrl::isWebUrl()
{
    QFETCH(QString, text);
    // The leading :: reaches the free function instead of this method of the same name.
    QTEST(::isWebUrl(text), "web");
}

void TestExternalUrl::openServiceUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("opened");

    QTest::newRow("https") << "https://example.com/pro.zip" << true;
    QTest::newRow("http") << "http://127.0.0.1:8000/pro.zip" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("custom scheme") << "calc:" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("empty") << "" << false;
}

void TestExternalUrl::openServiceUrl()
{
    QFETCH(QString, text);
    QFETCH(bool, opened);

    LogCapture log;
    QCOMPARE(::openServiceUrl(text), opened);
    if (opened) {
        QCOMPARE(recorder.opened, QList<QUrl>({QUrl(text)}));
        QVERIFY(log.linesStartingWith("[WARNING]").isEmpty());
    } else {
        QVERIFY(recorder.opened.isEmpty());
        // The warning quotes the refused text as it was given, so an empty text still yields a
        // line, ending in a pair of quotes.
        QCOMPARE(log.linesStartingWith("[WARNING]"),
                 QStringList({QStringLiteral("[WARNING]refused to open link: \"%1\"").arg(text)}));
    }
}

QTEST_MAIN(TestExternalUrl)
#include "tst_externalurl.moc"
