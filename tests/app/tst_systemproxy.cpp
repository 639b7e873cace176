#include "app/startup.h"
#include "forwardproxy.h"
#include "resources/picturebundle.h"
#include "storefrontfixture.h"

#include <QComboBox>
#include <QHostInfo>
#include <QNetworkProxyFactory>
#include <QtTest>

// Buyers behind a company proxy: the storefront's calls go through the proxy the system names.
class SystemProxyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void catalogueGoesThroughTheProxy();
};

void SystemProxyTest::initTestCase()
{
    PictureBundle::load();
}

void SystemProxyTest::catalogueGoesThroughTheProxy()
{
    ForwardProxy proxy;
    QVERIFY(proxy.port() > 0);
    // Qt never asks a proxy about "localhost" or a loopback address, so the service is named by
    // this machine's own host name: reached only through the proxy, which maps it to 127.0.0.1.
    // Without the proxy the name resolves locally and the calls go straight to the service, past
    // the proxy: nothing leaves the machine either way.
    QString host = QHostInfo::localHostName().toLower();
    if (host.isEmpty() || host.startsWith(QLatin1String("localhost")))
        host = QStringLiteral("storefront.test");
    qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()).toLatin1());
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");

    StorefrontFixture f;
    proxy.route(host, f.server.port());
    f.serveCatalogue({StorefrontFixture::version(7, QStringLiteral("Plandrix 2024"), QStringLiteral("99.00"),
                                                 QStringLiteral("10.00"))});
    f.settings.baseUrl = QStringLiteral("http://%1:%2/api/soft").arg(host).arg(f.server.port());

    // As the program's start-up does.
    Startup::useSystemProxy();
    QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());
    f.open(1);

    QCOMPARE(f.chooser()->count(), 1);
    QCOMPARE(f.chooser()->itemText(0), QStringLiteral("Plandrix 2024"));
    const QString base = QStringLiteral("http://%1:%2/api/soft").arg(host).arg(f.server.port());
    QCOMPARE(proxy.seen(),
             (QStringList {base + QStringLiteral("/app/info/"), base + QStringLiteral("/version/info/")}));
    QCOMPARE(f.server.requestCount(StorefrontFixture::path(QStringLiteral("/app/info/"))), 1);
    QNetworkProxyFactory::setUseSystemConfiguration(false);
}

QTEST_MAIN(SystemProxyTest)
#include "tst_systemproxy.moc"
