/*
 * Runs one shared table of links through both the check and the opener, holding them to the same
 * expected verdict. An accepted link must reach the recorder once, without a warning; a refused
 * one must only log.
 */
#include "linkcases.h"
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
    UrlRecorder recorder {LinkCases::schemes()};
};

void TestExternalUrl::init()
{
    // The recorder outlives each data row, so a URL left from an earlier row would fail the exact
    // list comparison.
    recorder.opened.clear();
}

void TestExternalUrl::isWebUrl_data()
{
    LinkCases::addRows();
}

void TestExternalUrl::isWebUrl()
{
    QFETCH(QString, link);
    // The leading :: is needed because this slot's name hides the free function.
    QTEST(::isWebUrl(link), "opened");
}

void TestExternalUrl::openServiceUrl_data()
{
    LinkCases::addRows();
}

void TestExternalUrl::openServiceUrl()
{
    QFETCH(QString, link);
    QFETCH(bool, opened);

    LogCapture log;
    QCOMPARE(::openServiceUrl(link), opened);
    if (opened) {
        QCOMPARE(recorder.opened, QList<QUrl>({QUrl(link)}));
        QVERIFY(log.linesStartingWith("[WARNING]").isEmpty());
    } else {
        QVERIFY(recorder.opened.isEmpty());
        // The link as the debug stream writes a string: quoted, backslashes escaped.
        QString quoted;
        // Without nospace() a trailing blank would follow the link and break the comparison.
        QDebug(&quoted).nospace() << link;
        QCOMPARE(log.linesStartingWith("[WARNING]"),
                 QStringList({QStringLiteral("[WARNING]refused to open link: ") + quoted}));
    }
}

QTEST_MAIN(TestExternalUrl)
#include "tst_externalurl.moc"
