#include "logcapture.h"
#include "net/httpclient.h"
#include "orders/detailform.h"
#include "patience.h"
#include "resources/picturebundle.h"
#include "storefrontfixture.h"
#include "tcpforwarder.h"
#include "testcertificates.h"
#include "testimages.h"
#include "trywait.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMovie>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTableWidget>
#include <QtTest>

#include <memory>

namespace {

using F = StorefrontFixture;

const QString phone = QStringLiteral("13800138000");
const QString paidJustNow = QStringLiteral("已支付");

// Everything a purchase needs, answered as a service would; `paid`: the order is paid at once.
void servePurchase(TestServer &server, bool paid)
{
    server.setReply(F::path(QStringLiteral("/app/info/")),
                    F::envelope({{"list", QJsonArray {QJsonObject {{"id", 1}, {"app_name", "CAD"}}}}}));
    server.setReply(
        F::path(QStringLiteral("/version/info/")),
        F::envelope({{"list",
                      QJsonArray {F::version(7, QStringLiteral("Plandrix 2024"), QStringLiteral("99.00"),
                                             QStringLiteral("10.00"))}}}));
    server.setReply(
        F::path(QStringLiteral("/order/wxchat_url/")),
        F::envelope({{"order_no", "SO-1"}, {"is_pay", paid}, {"qrcode", pngQrText(solidPng({10, 10}))}}));
    server.setReply(F::path(QStringLiteral("/order/ali_url/")),
                    F::envelope({{"order_no", "SO-1"}, {"qrcode", pngQrText(solidPng({120, 120}))}}));
    server.setReply(
        F::path(QStringLiteral("/order/pay_status/")),
        F::envelope({{"status", 2}, {"order_no", "SO-1"}, {"update_time", "2026-12-16T10:11:12"}}));
    server.setReply(QStringLiteral("/hc"), F::envelope({{"eid", "10"}}));
}

bool overlayUp(const F &f)
{
    for (const QLabel *label : f.homeView()->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (label->movie() && label->isVisible())
            return true;
    }
    return !f.buyButton()->isEnabled();
}

// Outcomes of the window's client with this tag, answered or failed.
int outcomes(const QSignalSpy &spy, const QString &tag)
{
    return static_cast<int>(std::count_if(
        spy.cbegin(), spy.cend(), [&tag](const QList<QVariant> &signal) { return signal.at(1) == tag; }));
}

} // namespace

class TlsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void trustedServiceSellsAndConfirms();
    void impostorIsRefused_data();
    void impostorIsRefused();

private:
    std::unique_ptr<TestCertificates> m_certs;
};

void TlsTest::initTestCase()
{
    PictureBundle::load();
    QVERIFY(QSslSocket::supportsSsl());
    m_certs = std::make_unique<TestCertificates>();
    QVERIFY(m_certs->isValid());
    // The buyer's machine trusts the seller's CA, here the one made for this run; nothing else changes.
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.addCaCertificate(m_certs->authority());
    QSslConfiguration::setDefaultConfiguration(trusting);
}

// The whole road of a purchase over HTTPS: catalogue, order, code, status and the payment notice.
void TlsTest::trustedServiceSellsAndConfirms()
{
    F f(m_certs->serverCertFile(), m_certs->serverKeyFile());
    QVERIFY(f.server.isListening());
    QVERIFY(f.settings.baseUrl.startsWith(QLatin1String("https://")));
    QVERIFY(f.settings.paymentEventUrl.startsWith(QLatin1String("https://")));
    servePurchase(f.server, false);
    LogCapture log;
    f.open(1);
    QCOMPARE(f.chooser()->count(), 1);

    f.phoneField()->setText(phone);
    QTest::mouseClick(f.buyButton(), Qt::LeftButton);
    TRY_VERIFY_WITH_TIMEOUT(f.paymentView()->isVisible(), patienceMs);
    // The two-second poll finds the order paid.
    TRY_VERIFY_WITH_TIMEOUT(f.lookupWindow() && f.orderStatuses() == QStringList {paidJustNow}, patienceMs);
    TRY_COMPARE_WITH_TIMEOUT(f.server.requestCount(QStringLiteral("/hc")), 1, patienceMs);
    QVERIFY(!overlayUp(f));
    QCOMPARE(log.linesStartingWith(QStringLiteral("[WARNING]")), QStringList());
}

void TlsTest::impostorIsRefused_data()
{
    QTest::addColumn<bool>("afterCatalogue");
    QTest::newRow("from the start") << false;
    QTest::newRow("after the catalogue") << true;
}

// Someone on the buyer's network answers in the service's place with a certificate of their own.
// They would report every order paid at once; the client must not talk to them at all.
void TlsTest::impostorIsRefused()
{
    QFETCH(bool, afterCatalogue);

    F f(m_certs->serverCertFile(), m_certs->serverKeyFile());
    TestServer impostor(m_certs->impostorCertFile(), m_certs->impostorKeyFile());
    QVERIFY(f.server.isListening());
    QVERIFY(impostor.isListening());
    servePurchase(f.server, false);
    servePurchase(impostor, true);

    TcpForwarder network(afterCatalogue ? f.server.port() : impostor.port());
    QVERIFY(network.port() > 0);
    const QString front = QStringLiteral("https://127.0.0.1:%1").arg(network.port());
    f.settings.baseUrl = front + F::api;
    f.settings.paymentEventUrl = front + QStringLiteral("/hc");

    LogCapture log;
    f.create();
    auto *client = f.window->findChild<HttpClient *>();
    QVERIFY(client);
    QSignalSpy replies(client, &HttpClient::responseReceived);
    QSignalSpy failures(client, &HttpClient::errorOccurred);
    f.window->show();
    TRY_COMPARE_WITH_TIMEOUT(outcomes(replies, QStringLiteral("/app/info/"))
                                 + outcomes(failures, QStringLiteral("/app/info/")),
                             1, patienceMs);
    if (afterCatalogue) {
        TRY_COMPARE_WITH_TIMEOUT(f.chooser()->count(), 1, patienceMs);
        network.redirect(impostor.port());
    } else {
        QCOMPARE(outcomes(failures, QStringLiteral("/app/info/")), 1);
        QCOMPARE(f.chooser()->count(), 0);
    }

    f.phoneField()->setText(phone);
    // Without a catalogue the buy button says so and asks the impostor, again in vain.
    QString notice;
    if (!afterCatalogue) {
        f.whenModalOpens([&](QWidget *box) {
            notice = box->windowTitle();
            qobject_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
        });
    }
    QTest::mouseClick(f.buyButton(), Qt::LeftButton);
    if (!afterCatalogue) {
        QCOMPARE(notice, QStringLiteral("提示"));
        TRY_COMPARE_WITH_TIMEOUT(outcomes(failures, QStringLiteral("/app/info/")), 2, patienceMs);
        QCOMPARE(f.chooser()->count(), 0);
    }
    if (afterCatalogue) {
        TRY_COMPARE_WITH_TIMEOUT(outcomes(failures, QStringLiteral("/order/wxchat_url/")), 1, patienceMs);
        QCOMPARE(outcomes(replies, QStringLiteral("/order/wxchat_url/")), 0);
        QVERIFY(
            log.linesStartingWith(QStringLiteral("[WARNING]urlerror:"))
                .contains(
                    QStringLiteral("[WARNING]urlerror: QUrl(\"%1/api/soft/order/wxchat_url/\")").arg(front)));
    }

    // The overlay is down, the home view is back, and nothing is shown as paid.
    QVERIFY(!overlayUp(f));
    QVERIFY(f.homeView()->isVisible());
    QVERIFY(!f.paymentView()->isVisible());
    QVERIFY(!f.orderStatuses().contains(paidJustNow));
    // From the start, the log file says why: the certificate, not the network. (After the catalogue
    // the order fails on the connection the forwarder cut, before any handshake with the impostor.)
    if (!afterCatalogue) {
        const QString why = QStringLiteral("[WARNING]tls: 127.0.0.1:%1 ").arg(network.port());
        QVERIFY2(!log.linesStartingWith(why).isEmpty(),
                 qPrintable(log.linesStartingWith(QStringLiteral("[WARNING]")).join(QLatin1Char('\n'))));
    }
    // The impostor never got as far as reading a request.
    QCOMPARE(impostor.requests().size(), 0);
    QCOMPARE(f.server.requestCount(F::path(QStringLiteral("/order/wxchat_url/"))), 0);
    QCOMPARE(f.server.requestCount(QStringLiteral("/hc")), 0);
    QVERIFY(network.connections() > 0);
}

QTEST_MAIN(TlsTest)
#include "tst_tls.moc"
