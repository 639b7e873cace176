/*
 * Runs the real storefront window against a local TestServer and gives tests handles to drive and
 * watch it. The constructor points the settings at that server, serveCatalogue() sets what it
 * offers, and create() or open() builds the window and records its signals in `observed`. The
 * helpers that send calls to the window or count its requests use it unchecked, so it must exist
 * first. QTest::qFail() only records a failure and returns, so code after it still runs and has to
 * cope.
 */
#include "storefrontfixture.h"

#include "net/httpclient.h"
#include "orders/detailform.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QJsonDocument>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

namespace {

std::unique_ptr<TestServer> makeServer(const QString &certFile, const QString &keyFile)
{
    if (certFile.isEmpty())
        return std::make_unique<TestServer>();
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    return std::make_unique<TestServer>(certFile, keyFile);
#else
    Q_UNUSED(keyFile)
    QTest::qFail("this build of the tests has no HTTPS server", __FILE__, __LINE__);
    // The failure is already recorded, but the constructor binds a reference to the result, so a
    // server must be returned all the same.
    return std::make_unique<TestServer>();
#endif
}

} // namespace

StorefrontFixture::StorefrontFixture()
    : StorefrontFixture(QString(), QString())
{
}

// `server` refers to the object m_server owns, so m_server must be initialised first; the order of
// declaration in the class decides that.
StorefrontFixture::StorefrontFixture(const QString &certFile, const QString &keyFile)
    : m_server(makeServer(certFile, keyFile))
    , server(*m_server)
{
    StorefrontSettings asBuilt = StorefrontSettings::builtIn();
    asBuilt.baseUrl = server.baseUrl();
    asBuilt.paymentEventUrl = server.url(QStringLiteral("/hc"));
    asBuilt.customerServiceUrl
        = QStringLiteral("https://chat.test/webCompany.php?arg=1&kf_sign=main&style=1");
    // Differs from the general address only in kf_sign, which lets a test tell the two apart.
    asBuilt.orderCustomerServiceUrl
        = QStringLiteral("https://chat.test/webCompany.php?arg=1&kf_sign=order&style=1");
    asBuilt.transferTimeoutMs = 5000;
    asBuilt.requestDeadlineMs = 0;
    // Scaling comes last so that it is applied to the settings with the values above in place.
    settings = asBuilt.scaled(TestTimes::scale());
    server.setReply(QStringLiteral("/hc"), envelope({}));
}

StorefrontFixture::~StorefrontFixture()
{
    // Catches a watcher whose time had not run out when the test ended; its timer would otherwise
    // vanish without a word.
    if (m_unansweredWatchers > 0)
        QTest::qFail("a modal box the test waited for never opened", __FILE__, __LINE__);
    // Done in the destructor's body, so the windows are gone before any member, the server
    // included, is destroyed.
    destroyWindow();
}

void StorefrontFixture::destroyWindow()
{
    window.reset();
    // The lookup window outlives its storefront by design; tests tidy it up.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<detailform *>(widget))
            delete widget;
    }
}

// Wraps data as a successful answer, with code 20000. failure() builds the counterpart, which has
// a code and a message but no "data".
QByteArray StorefrontFixture::envelope(const QJsonObject &data)
{
    return QJsonDocument(QJsonObject {{QStringLiteral("code"), 20000},
                                      {QStringLiteral("msg"), QStringLiteral("ok")},
                                      {QStringLiteral("data"), data}})
        .toJson();
}

QByteArray StorefrontFixture::failure(const QString &message, int code)
{
    return QJsonDocument(QJsonObject {{QStringLiteral("code"), code}, {QStringLiteral("msg"), message}})
        .toJson();
}

QJsonObject StorefrontFixture::version(int id, const QString &name, const QString &price,
                                       const QString &discount, const QString &downloadLink)
{
    return QJsonObject {{QStringLiteral("id"), id},
                        {QStringLiteral("version"), name},
                        {QStringLiteral("price"), price},
                        {QStringLiteral("install_desc"), QStringLiteral("run setup.exe")},
                        {QStringLiteral("download_link"), downloadLink},
                        {QStringLiteral("is_coupon"), true},
                        {QStringLiteral("discount_coupon"), discount}};
}

// Offers a single app with id 1 and gives the versions in the order passed. Call it before open(),
// which waits for the chooser to hold a given number of them.
void StorefrontFixture::serveCatalogue(const QJsonArray &versions)
{
    server.setReply(
        path(QStringLiteral("/app/info/")),
        envelope({{QStringLiteral("list"),
                   QJsonArray {QJsonObject {{QStringLiteral("id"), 1},
                                            {QStringLiteral("app_name"), QStringLiteral("CAD")}}}}}));
    server.setReply(path(QStringLiteral("/version/info/")), envelope({{QStringLiteral("list"), versions}}));
}

MainWindow *StorefrontFixture::create()
{
    // Starts the records afresh for the new window. If an older window exists, it is destroyed
    // only after the new one has been built.
    observed = Observed();
    window = std::make_unique<MainWindow>(nullptr, settings);
    MainWindow *built = window.get();
    // The window is also the context object, so these connections end with it.
    QObject::connect(built, &MainWindow::orderRequested, built,
                     [this](const PlacedOrder &purchase) { observed.ordersRequested << purchase; });
    QObject::connect(built, &MainWindow::paymentConfirmed, built,
                     [this](const QString &orderNo) { observed.paymentsConfirmed << orderNo; });
    // Connected after the window's own slots: a reply counts once the window has handled it.
    auto *client = built->findChild<HttpClient *>();
    if (!client)
        QTest::qFail("the window has no HTTP client", __FILE__, __LINE__);
    QObject::connect(client, &HttpClient::responseReceived, built,
                     [this](const QByteArray &, const QString &url) { observed.repliesHandled << url; });
    // A failed request is entered in both lists: repliesHandled counts finished requests whatever
    // their result, failures only these.
    QObject::connect(client, &HttpClient::errorOccurred, built, [this](const QString &, const QString &url) {
        observed.repliesHandled << url;
        observed.failures << url;
    });
    return built;
}

// Shows the window and runs the event loop until the chooser holds exactly `versions` entries;
// more than that times out just as fewer do. The window is returned even after a recorded failure.
MainWindow *StorefrontFixture::open(int versions, int timeoutMs)
{
    create();
    window->setFixedHeight(650);
    window->setFixedWidth(1000);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        QTest::qFail("storefront window not exposed", __FILE__, __LINE__);
    if (!QTest::qWaitFor([&] { return chooser()->count() == versions; }, timeoutMs)) {
        const QByteArray message = QStringLiteral("the chooser holds %1 versions, not %2")
                                       .arg(chooser()->count())
                                       .arg(versions)
                                       .toUtf8();
        QTest::qFail(message.constData(), __FILE__, __LINE__);
    }
    return window.get();
}

QComboBox *StorefrontFixture::chooser() const
{
    return child<QComboBox>(QStringLiteral("comboBox"));
}

QLineEdit *StorefrontFixture::phoneField() const
{
    return child<QLineEdit>(QStringLiteral("lineEdit"));
}

QPushButton *StorefrontFixture::buyButton() const
{
    return child<QPushButton>(QStringLiteral("pushButton"));
}

QGroupBox *StorefrontFixture::homeView() const
{
    return child<QGroupBox>(QStringLiteral("groupBox_index"));
}

QGroupBox *StorefrontFixture::paymentView() const
{
    return child<QGroupBox>(QStringLiteral("groupBox_order"));
}

// Searches all top-level widgets, since the lookup window is not looked for under the storefront.
// Null when there is none; with several, the test fails and the last one found is returned.
detailform *StorefrontFixture::lookupWindow() const
{
    detailform *found = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *page = qobject_cast<detailform *>(widget)) {
            if (found)
                QTest::qFail("more than one order lookup window", __FILE__, __LINE__);
            found = page;
        }
    }
    return found;
}

QTableWidget *StorefrontFixture::orderTable() const
{
    detailform *page = lookupWindow();
    return page ? page->findChild<QTableWidget *>(QStringLiteral("tableWidget")) : nullptr;
}

QStringList StorefrontFixture::orderStatuses() const
{
    QStringList texts;
    if (const QTableWidget *table = orderTable()) {
        // A row without a cell in column 5 adds an empty string, so an index in the result is
        // always the table's row.
        for (int row = 0; row < table->rowCount(); ++row)
            texts << (table->item(row, 5) ? table->item(row, 5)->text() : QString());
    }
    return texts;
}

// Call this before the action that opens the box: a modal box blocks its caller, and the timer
// fires from the box's own event loop. A quiet watcher may run out without failing the test.
void StorefrontFixture::whenModalOpens(std::function<void(QWidget *)> answer, int timeoutMs, bool quiet)
{
    // Owned by m_watchers, so a timer still running goes away with the fixture.
    auto *poll = new QTimer(&m_watchers);
    QElapsedTimer clock;
    clock.start();
    poll->setInterval(10);
    if (!quiet)
        ++m_unansweredWatchers;
    // The clock is captured by value after it was started, so the copy keeps measuring from the
    // call to whenModalOpens().
    QObject::connect(poll, &QTimer::timeout, [this, poll, clock, answer, timeoutMs, quiet] {
        QWidget *box = QApplication::activeModalWidget();
        if (!box && clock.elapsed() < timeoutMs)
            return;
        // Stopped before answering, because an answer that runs an event loop would let the timer
        // fire again and answer twice.
        poll->stop();
        poll->deleteLater();
        if (!quiet)
            --m_unansweredWatchers;
        if (box)
            answer(box);
        else if (!quiet)
            QTest::qFail("no modal box opened", __FILE__, __LINE__);
    });
    poll->start();
}

int StorefrontFixture::requestsOut(const QString &call) const
{
    int out = 0;
    // Finds replies at any depth below the window and counts the unfinished ones. Only the URL's
    // path is compared, so a query does not matter.
    for (QNetworkReply *reply : window->findChildren<QNetworkReply *>()) {
        if (!reply->isFinished() && reply->url().path().endsWith(call))
            ++out;
    }
    return out;
}

int StorefrontFixture::catalogueRequestsOut() const
{
    return requestsOut(QStringLiteral("/app/info/")) + requestsOut(QStringLiteral("/version/info/"));
}

// Calls a slot without arguments by name. The direct connection runs it before this returns, so
// its effects can be checked on the next line.
void StorefrontFixture::invoke(const char *slot)
{
    if (!QMetaObject::invokeMethod(window.get(), slot, Qt::DirectConnection)) {
        const QByteArray message = QByteArray("the window has no slot ") + slot;
        QTest::qFail(message.constData(), __FILE__, __LINE__);
    }
}

// Hands the window a reply body as if it had arrived, without the network. HttpClient emits
// nothing for it, so `observed.repliesHandled` gets no entry for this body.
void StorefrontFixture::deliver(const QByteArray &body, const QString &tag)
{
    if (!QMetaObject::invokeMethod(window.get(), "handleHttpResponse", Qt::DirectConnection,
                                   Q_ARG(QByteArray, body), Q_ARG(QString, tag)))
        QTest::qFail("handleHttpResponse not invokable", __FILE__, __LINE__);
}
