#include "linkcases.h"
#include "logcapture.h"
#include "modalanswer.h"
#include "net/httpclient.h"
#include "orders/detailform.h"
#include "patience.h"
#include "rawhttpserver.h"
#include "resources/picturebundle.h"
#include "storefrontfixture.h"
#include "trywait.h"
#include "urlrecorder.h"

#include <QAccessible>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMovie>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QTableWidget>
#include <QtTest>

#include <algorithm>
#include <condition_variable>
#include <httplib.h>
#include <mutex>

namespace {

using F = StorefrontFixture;

// Ids count up from firstId, so a test with two lists can keep them apart: three names from 10 get
// the ids 10, 11 and 12. The prices are the same for each entry.
QJsonArray versionsNamed(std::initializer_list<QString> names, int firstId = 1)
{
    QJsonArray list;
    int id = firstId;
    for (const QString &name : names)
        list.append(F::version(id++, name, QStringLiteral("99.00"), QStringLiteral("10.00")));
    return list;
}

// What the empty chooser says.
const QString loadingText = QStringLiteral("正在加载版本…");
const QString retryingText = QStringLiteral("无法连接，正在重试…");

QByteArray productReply()
{
    return F::envelope(
        {{QStringLiteral("list"),
          QJsonArray {QJsonObject {{QStringLiteral("id"), 1}, {QStringLiteral("app_name"), "CAD"}}}}});
}

// Keeps the display order and any duplicates, so a comparison also shows where an entry was added.
QStringList chooserItems(QComboBox *chooser)
{
    QStringList items;
    for (int i = 0; i < chooser->count(); ++i)
        items << chooser->itemText(i);
    return items;
}

// The overlay is the one label under the home panel that plays a movie.
QLabel *overlayOf(QGroupBox *homeView)
{
    QLabel *overlay = nullptr;
    for (QLabel *label : homeView->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (label->movie()) {
            // A second label with a movie gives nullptr, the same as no overlay at all. A test
            // that checks the result therefore fails on a duplicate overlay as well as on a
            // missing one.
            if (overlay)
                return nullptr;
            overlay = label;
        }
    }
    return overlay;
}

// The background is found by its transparency to the mouse, not by an object name. The first
// direct child with that attribute wins, and nullptr means there is none, so callers check the
// result before using it.
QLabel *backgroundOf(MainWindow *window)
{
    for (QLabel *label :
         window->centralWidget()->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (label->testAttribute(Qt::WA_TransparentForMouseEvents))
            return label;
    }
    return nullptr;
}

QJsonObject order(const QString &number, int status, const QString &price = QStringLiteral("99.00"),
                  const QString &link = QStringLiteral("https://downloads.test/plandrix.zip"))
{
    QJsonObject entry {{QStringLiteral("order_no"), number},
                       {QStringLiteral("mobile"), QStringLiteral("13800138000")},
                       {QStringLiteral("version"), QStringLiteral("Plandrix 2024")},
                       {QStringLiteral("updated_at"), QStringLiteral("2026-12-01T10:20:30")},
                       {QStringLiteral("order_price"), price},
                       {QStringLiteral("download_link"), link}};
    // A negative status leaves the field out of the order, whereas 0 is written, because 0 is a
    // real status (unpaid).
    if (status >= 0)
        entry.insert(QStringLiteral("status"), status);
    return entry;
}

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    // Done once for the process, ahead of the first window, because the tests look at the pictures
    // the window puts on its labels.
    void initTestCase() { PictureBundle::load(); }

    // Look
    void widgetTree_data();
    void widgetTree();
    void texts();
    void stylesAndPictures();
    void phoneFieldTakesOnlyElevenDigits_data();
    void phoneFieldTakesOnlyElevenDigits();
    void groupBoxPositionLoggedOncePerWindow();
    void backgroundFollowsTheHeight();
    void backgroundIgnoresAFlatCentre_data();
    void backgroundIgnoresAFlatCentre();

    // Construction and catalogue
    void catalogueRequestedOnceBeforeShowing();
    void catalogueRequestLeavesWhileTheWindowIsBuilt();
    void catalogueReplyBackBeforeShowIsHandledAfterIt();
    void twoProductsAppendInArrivalOrder();
    void sameNameVersionsBothListed();
    void catalogueFailuresLeaveChooser_data();
    void catalogueFailuresLeaveChooser();
    void catalogueComesBackByItself_data();
    void catalogueComesBackByItself();
    void catalogueNeverUpIsAskedOncePerPause_data();
    void catalogueNeverUpIsAskedOncePerPause();
    void longProductListAsksForTheFirstOnly_data();
    void longProductListAsksForTheFirstOnly();
    void pollSendsNothingWithoutOrder();

    // Overlay and buttons
    void hideBeforeShowCreatesNothing();
    void overlayShownTwiceIsOneOverlay();
    void failureOfNoOrderRequestLeavesOverlay_data();
    void failureOfNoOrderRequestLeavesOverlay();
    void customerServiceOpensChatPageEachTime();

    // Order lookup
    void lookupWindowCreatedOnceAndReused();
    void searchSendsTextUnchanged_data();
    void searchSendsTextUnchanged();
    void orderListFillsTable();
    void emptyOrderListKeepsHeaders();
    void downloadOnlyOpensWebLinks_data();
    void downloadOnlyOpensWebLinks();
    void strayOrderListChangesNothing();
    void longOrderListShowsTheFirstOrders_data();
    void longOrderListShowsTheFirstOrders();
    void emptySearchSendsNothing();
    void unknownTagChangesNothing_data();
    void unknownTagChangesNothing();

    // Keyboard, screen readers, window handling
    void lookupWindowComesForward();
    void enterInSearchFieldSearches();
    void controlsHaveChineseNames_data();
    void controlsHaveChineseNames();
    void tabFollowsTheHomeView();
};

void MainWindowTest::widgetTree_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    // Each row holds an object name, its class and the object name of its parent. The top row ties
    // the central widget to the window itself, and the others hang below it, so moving a widget to
    // another group fails its row.
    const QList<std::array<const char *, 3>> rows = {
        {"centralwidget", "QWidget", "MainWindow"},       {"groupBox", "QGroupBox", "centralwidget"},
        {"groupBox_info", "QGroupBox", "groupBox"},       {"btn_connect", "QPushButton", "groupBox_info"},
        {"btn_order", "QPushButton", "groupBox_info"},    {"logo", "QLabel", "centralwidget"},
        {"groupBox_index", "QGroupBox", "centralwidget"}, {"interview", "QLabel", "groupBox_index"},
        {"groupBox_Soft", "QGroupBox", "groupBox_index"}, {"icon_soft", "QLabel", "groupBox_Soft"},
        {"label_4", "QLabel", "groupBox_Soft"},           {"icon_permanent", "QLabel", "groupBox_Soft"},
        {"label_9", "QLabel", "groupBox_Soft"},           {"label", "QLabel", "groupBox_index"},
        {"comboBox", "QComboBox", "groupBox_index"},      {"pushButton", "QPushButton", "groupBox_index"},
        {"label_2", "QLabel", "groupBox_index"},          {"lineEdit", "QLineEdit", "groupBox_index"},
        {"label_3", "QLabel", "groupBox_index"},          {"groupBox_order", "QGroupBox", "centralwidget"},
        {"label_10", "QLabel", "centralwidget"},
    };
    for (const auto &row : rows)
        QTest::newRow(row[0]) << row[0] << row[1] << row[2];
}

void MainWindowTest::widgetTree()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    F f;
    f.create();
    QWidget *widget = f.child<QWidget>(name);
    QVERIFY(widget);
    // className() names the widget's own class, so a subclass put in its place fails here even
    // though a cast to the expected type would still succeed.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(widget->parentWidget()->objectName(), parentName);
}

void MainWindowTest::texts()
{
    F f;
    MainWindow *window = f.create();
    QCOMPARE(window->windowTitle(), QStringLiteral("CAD"));
    // The texts are compared character by character. The colon after "手机号码" is the narrow ASCII
    // one, while "选择版本" ends in the full-width form, so making them uniform in the window breaks a
    // row here.
    const QList<QPair<const char *, QString>> labels = {
        {"label_4", QStringLiteral("专业软件")},
        {"label_5", QStringLiteral("完全无毒")},
        {"label_6", QStringLiteral("免费更新")},
        {"label_7", QStringLiteral("赠送课程")},
        {"label_8", QStringLiteral("远程协助")},
        {"label_9", QStringLiteral("永久使用")},
        {"label_2", QStringLiteral("手机号码:")},
        {"label", QStringLiteral("选择版本：")},
        {"label_3", QStringLiteral("*手机号作为用户的激活凭证")},
    };
    for (const auto &[name, text] : labels)
        QCOMPARE(f.child<QLabel>(QLatin1String(name))->text(), text);
    QCOMPARE(f.child<QPushButton>(QStringLiteral("btn_connect"))->text(), QStringLiteral("联系客服"));
    QCOMPARE(f.child<QPushButton>(QStringLiteral("btn_order"))->text(), QStringLiteral("我的订单"));
    QCOMPARE(f.buyButton()->text(), QStringLiteral("立即激活"));
    QCOMPARE(f.phoneField()->placeholderText(), QStringLiteral("请输入您的手机号"));
    // Only the opening words of the product description are pinned; the rest of the text can
    // change without touching this test.
    QVERIFY(f.child<QLabel>(QStringLiteral("interview"))
                ->text()
                .contains(QStringLiteral("Plandrix是一款计算机辅助设计")));
    QVERIFY(f.child<QLabel>(QStringLiteral("interview"))->wordWrap());
}

void MainWindowTest::stylesAndPictures()
{
    F f;
    MainWindow *window = f.create();
    QVERIFY(window->styleSheet().startsWith(QStringLiteral("QPushButton{background-color:#378CFF;")));
    QVERIFY(f.paymentView()->isHidden());
    // The window has been created but not shown, so this is the height the panel has from its
    // construction.
    QCOMPARE(f.child<QGroupBox>(QStringLiteral("groupBox"))->height(), 754);

    for (const char *name :
         {"icon_soft", "icon_safe", "icon_update", "icon_give", "icon_remote", "icon_permanent"}) {
        auto *icon = f.child<QLabel>(QLatin1String(name));
        QVERIFY2(!icon->pixmap(Qt::ReturnByValue).isNull(), name);
        // Picture sizes count device pixels, so 40 x 40 assumes a screen at 100 %. The label is
        // pinned to 40 x 60 by equal minimum and maximum sizes, which leaves it 20 higher than its
        // picture.
        QCOMPARE(icon->pixmap(Qt::ReturnByValue).size(), QSize(40, 40));
        QCOMPARE(icon->minimumSize(), QSize(40, 60));
        QCOMPARE(icon->maximumSize(), QSize(40, 60));
    }
    auto *logo = f.child<QLabel>(QStringLiteral("logo"));
    QCOMPARE(logo->pixmap(Qt::ReturnByValue).size(), QSize(462, 93));
    QCOMPARE(logo->maximumSize(), QSize(462, 100));
    auto *maker = f.child<QLabel>(QStringLiteral("label_10"));
    // Upper bounds instead of exact numbers: the picture keeps its proportions inside a 164 x 40
    // box, so only one side needs to reach its limit.
    QVERIFY(maker->pixmap(Qt::ReturnByValue).width() <= 164
            && maker->pixmap(Qt::ReturnByValue).height() <= 40);
    QCOMPARE(maker->maximumSize(), QSize(164, 80));
    QVERIFY(!f.child<QPushButton>(QStringLiteral("btn_connect"))->icon().isNull());
    QVERIFY(!f.child<QPushButton>(QStringLiteral("btn_order"))->icon().isNull());
}

// A refused character is dropped by itself and typing goes on after it: "13a8b" leaves "138". In
// "+86 138" the plus and the space go and five digits stay. Once eleven digits are in, the twelfth
// is refused and the first eleven remain.
void MainWindowTest::phoneFieldTakesOnlyElevenDigits_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letters refused") << "abc"
                                     << "";
    QTest::newRow("letters among digits") << "13a8b"
                                          << "138";
    QTest::newRow("eleven digits") << "13800138000"
                                   << "13800138000";
    QTest::newRow("twelfth digit refused") << "138001380001"
                                           << "13800138000";
    QTest::newRow("signs refused") << "+86 138"
                                   << "86138";
}

void MainWindowTest::phoneFieldTakesOnlyElevenDigits()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    F f;
    f.create();
    // The characters are sent as single key presses, the way a user types them, so each one is
    // accepted or refused on its own.
    QTest::keyClicks(f.phoneField(), typed);
    QCOMPARE(f.phoneField()->text(), shown);
}

void MainWindowTest::groupBoxPositionLoggedOncePerWindow()
{
    // The capture starts before either window exists and spans both, so lines written during
    // construction are counted.
    LogCapture log;
    {
        F f;
        f.create();
    }
    {
        F f;
        f.create();
    }
    // Two windows and two lines of each kind: one per window. A line written once per process
    // would give 1, and one repeated within a window would give more than 2.
    QCOMPARE(log.linesStartingWith(QStringLiteral("widthx::: ")).size(), 2);
    QCOMPARE(log.linesStartingWith(QStringLiteral("widthy::: ")).size(), 2);
}

void MainWindowTest::backgroundFollowsTheHeight()
{
    F f;
    MainWindow *window = f.open();
    QLabel *background = backgroundOf(window);
    QVERIFY(background);
    QWidget *centre = window->centralWidget();
    // Opening the window may still leave a layout pass to come, hence the wait. With a centre 650
    // high the background becomes 648 high, and 605 * 648 / 754 makes it 520 wide.
    TRY_COMPARE(background->height(), centre->height() - 2);
    QCOMPARE(background->x() + background->width(), centre->width());
    QCOMPARE(background->y(), 0);
    // 605 x 754 scaled to the height, width in proportion
    QVERIFY(qAbs(background->width() - qRound(605.0 * background->height() / 754.0)) <= 1);
}

// The background is two pixels lower than the centre, so these heights would ask for a picture 0,
// -1 and -2 pixels high. None of them can be drawn.
void MainWindowTest::backgroundIgnoresAFlatCentre_data()
{
    QTest::addColumn<int>("height");
    QTest::newRow("2 pixels") << 2;
    QTest::newRow("1 pixel") << 1;
    QTest::newRow("0 pixels") << 0;
}

void MainWindowTest::backgroundIgnoresAFlatCentre()
{
    QFETCH(int, height);
    F f;
    MainWindow *window = f.create();
    QLabel *background = backgroundOf(window);
    QVERIFY(background);
    // The window's layout would not let the centre get this flat, so the centre is sized by
    // hand and the window's resize handler called without the layout in between.
    auto resizeCentre = [window](int newHeight) {
        // The old size is read before the resize, because the event has to carry both the new and
        // the old one.
        const QSize old = window->centralWidget()->size();
        window->centralWidget()->resize(1000, newHeight);
        QResizeEvent event(window->centralWidget()->size(), old);
        // event() is protected in QWidget but public in QObject. The cast makes the call possible,
        // and since the method is virtual it still reaches the window's own handler.
        static_cast<QObject *>(window)->event(&event);
    };
    // A normal resize comes first: 600 gives a background of 598. This shows that the hand-made
    // event works, so the unchanged state further down is not just an event that went nowhere.
    resizeCentre(600);
    QCOMPARE(window->centralWidget()->height(), 600);
    QCOMPARE(background->height(), 598);
    const QRect placeBefore = background->geometry();
    // The cache key changes whenever a pixmap is replaced or altered. Comparing it later catches a
    // picture that was drawn anew at the same size, which the geometry alone would miss.
    const qint64 pictureBefore = background->pixmap(Qt::ReturnByValue).cacheKey();

    resizeCentre(height);
    QCOMPARE(window->centralWidget()->height(), height);
    QCOMPARE(background->geometry(), placeBefore);
    QCOMPARE(background->pixmap(Qt::ReturnByValue).cacheKey(), pictureBefore);
}

void MainWindowTest::catalogueRequestedOnceBeforeShowing()
{
    F f;
    // Set before create(), since the request can reach the server as soon as the window is built.
    f.serveCatalogue(versionsNamed({QStringLiteral("Plandrix 2024")}));
    MainWindow *window = f.create();
    QVERIFY(!window->isVisible());
    TRY_COMPARE_WITH_TIMEOUT(f.server.requestCount(F::path(QStringLiteral("/app/info/"))), 1, patienceMs);

    const auto request = f.server.requests(F::path(QStringLiteral("/app/info/"))).first();
    QCOMPARE(request.method, QStringLiteral("POST"));
    QCOMPARE(request.contentType, QStringLiteral("application/json"));
    // The body is compared byte for byte: JSON in indented form, with four spaces and a closing
    // line break. Switching to the compact form would fail here although the content is the same.
    QCOMPARE(request.body, QByteArray("{\n    \"app_name\": \"CAD\"\n}\n"));

    window->show();
    TRY_COMPARE_WITH_TIMEOUT(f.chooser()->count(), 1, patienceMs);
    // Counted again after the window was shown and the chooser filled, so a second request
    // triggered by showing the window would be noticed.
    QCOMPARE(f.server.requestCount(F::path(QStringLiteral("/app/info/"))), 1);
}

// Two products: one version request each; the later reply is held back so that the
// first to arrive is the second product's, and the chooser follows arrival.
void MainWindowTest::twoProductsAppendInArrivalOrder()
{
    F f;
    f.server.setReply(F::path(QStringLiteral("/app/info/")),
                      F::envelope({{QStringLiteral("list"),
                                    QJsonArray {QJsonObject {{QStringLiteral("id"), 11},
                                                             {QStringLiteral("app_name"), "CAD"}},
                                                QJsonObject {{QStringLiteral("id"), 22},
                                                             {QStringLiteral("app_name"), "CAD Pro"}}}}}));

    // The handler runs on a thread of the server while the test runs on the main one. The mutex
    // guards releaseFirst, which both of them touch.
    std::mutex mutex;
    std::condition_variable released;
    bool releaseFirst = false;
    f.server.setHandler(
        F::path(QStringLiteral("/version/info/")),
        [&](const httplib::Request &request, httplib::Response &response) {
            const int appId = QJsonDocument::fromJson(QByteArray::fromStdString(request.body))
                                  .object()
                                  .value(QStringLiteral("app_id"))
                                  .toInt();
            QJsonArray list;
            if (appId == 11) {
                std::unique_lock<std::mutex> lock(mutex);
                // Waiting gives up the lock, so the test can set the flag. The condition is also
                // checked before the wait begins, so a release that came earlier is not missed.
                // After ten seconds the list is sent anyway, which keeps a missing release from
                // blocking the handler forever.
                released.wait_for(lock, std::chrono::seconds(10), [&] { return releaseFirst; });
                list = versionsNamed({QStringLiteral("A1"), QStringLiteral("A2"), QStringLiteral("A3")});
            } else {
                // These ids start at 10, so they do not collide with 1 to 3 of the other product.
                list = versionsNamed({QStringLiteral("B1"), QStringLiteral("B2"), QStringLiteral("B3")}, 10);
            }
            response.set_content(F::envelope({{QStringLiteral("list"), list}}).toStdString(),
                                 "application/json");
        });

    LogCapture log;
    // Only product 22 can answer at this point, so the three entries open() waits for are its own.
    f.open(3);
    QCOMPARE(chooserItems(f.chooser()), (QStringList {"B1", "B2", "B3"}));
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The flag changes under the lock. Otherwise the handler could read false, miss the
        // notification and then sleep until its time limit.
        releaseFirst = true;
    }
    released.notify_all();
    TRY_COMPARE_WITH_TIMEOUT(f.chooser()->count(), 6, patienceMs);

    QCOMPARE(chooserItems(f.chooser()), (QStringList {"B1", "B2", "B3", "A1", "A2", "A3"}));
    // Adding the second batch must not move the selection, so the entry chosen after the first
    // batch stays current.
    QCOMPARE(f.chooser()->currentText(), QStringLiteral("B1"));
    const auto bodies = f.server.requests(F::path(QStringLiteral("/version/info/")));
    QCOMPARE(bodies.size(), 2);
    // The logged count is the running total after each reply, 3 and then 6, not the size of the
    // single list.
    QCOMPARE(log.linesStartingWith(QStringLiteral("[INFO] goods_info count:")),
             (QStringList {"[INFO] goods_info count: 3", "[INFO] goods_info count: 6"}));
}

void MainWindowTest::sameNameVersionsBothListed()
{
    F f;
    // The two versions share a name but have the ids 1 and 2. The chooser must not merge them by
    // name, or one of them could not be bought.
    f.serveCatalogue(versionsNamed({QStringLiteral("Plandrix"), QStringLiteral("Plandrix")}));
    f.open(2);
    QCOMPARE(chooserItems(f.chooser()), (QStringList {"Plandrix", "Plandrix"}));
}

// The catalogue is fetched in two steps: the product list, then the versions of each product. A
// failure in the first step means no version request (0); a good product list followed by a bad
// version reply means exactly one.
void MainWindowTest::catalogueFailuresLeaveChooser_data()
{
    QTest::addColumn<QByteArray>("appInfo");
    QTest::addColumn<int>("appInfoStatus");
    QTest::addColumn<QByteArray>("versionInfo");
    QTest::addColumn<int>("versionInfoStatus");
    QTest::addColumn<int>("versionRequests");
    QTest::addColumn<QString>("lastLine"); // written once the last reply has been handled
    // The good product reply, used by the rows whose failure lies in the second step.
    const QByteArray product = F::envelope(
        {{QStringLiteral("list"),
          QJsonArray {QJsonObject {{QStringLiteral("id"), 1}, {QStringLiteral("app_name"), "CAD"}}}}});
    QTest::newRow("product failure envelope")
        << F::failure(QStringLiteral("no such app")) << 200 << QByteArray() << 200 << 0
        << "[ERROR] 错误信息: \"no such app\"";
    QTest::newRow("product call HTTP 500")
        << QByteArray("oops") << 500 << QByteArray() << 200 << 0 << "[WARNING]urlerror:";
    QTest::newRow("product reply not JSON")
        << QByteArray("<html>") << 200 << QByteArray() << 200 << 0 << "[ERROR] Invalid JSON document.";
    // A refused or malformed version list is still handled to the end, so the count line is
    // written with 0. The HTTP errors stop earlier and leave only the urlerror line.
    QTest::newRow("versions failure envelope")
        << product << 200 << F::failure(QStringLiteral("down")) << 200 << 1 << "[INFO] goods_info count: 0";
    QTest::newRow("versions call HTTP 404")
        << product << 200 << QByteArray() << 404 << 1 << "[WARNING]urlerror:";
    QTest::newRow("versions list not a list")
        << product << 200 << F::envelope({{QStringLiteral("list"), QStringLiteral("x")}}) << 200 << 1
        << "[INFO] goods_info count: 0";
}

void MainWindowTest::catalogueFailuresLeaveChooser()
{
    QFETCH(QByteArray, appInfo);
    QFETCH(int, appInfoStatus);
    QFETCH(QByteArray, versionInfo);
    QFETCH(int, versionInfoStatus);
    QFETCH(int, versionRequests);
    QFETCH(QString, lastLine);
    F f;
    // The window's next try waits for longer than the test (catalogueComesBackByItself has it).
    f.settings.catalogueFirstPauseMs = 10 * patienceMs;
    f.server.setReply(F::path(QStringLiteral("/app/info/")), appInfo, appInfoStatus);
    f.server.setReply(F::path(QStringLiteral("/version/info/")), versionInfo, versionInfoStatus);
    LogCapture log;
    f.open();
    TRY_VERIFY_WITH_TIMEOUT(!log.linesStartingWith(lastLine).isEmpty(), patienceMs);
    QCOMPARE(f.server.requestCount(F::path(QStringLiteral("/version/info/"))), versionRequests);
    QCOMPARE(f.chooser()->count(), 0);
    // Each of them leaves the catalogue missing: the chooser says it is asked for again.
    TRY_COMPARE_WITH_TIMEOUT(f.chooser()->placeholderText(), retryingText, patienceMs);
    QCOMPARE(f.catalogueRequestsOut(), 0);
    QVERIFY(f.buyButton()->isEnabled());
}

void MainWindowTest::catalogueComesBackByItself_data()
{
    QTest::addColumn<bool>("refused"); // else the service answers 503
    QTest::newRow("connection refused") << true;
    QTest::newRow("HTTP 503") << false;
}

// The service is down when the window opens and comes up 20 s later: the chooser fills by itself,
// with never more than one catalogue request out, no box and no click. The chooser says meanwhile
// that the service is asked again; once the catalogue is there it looks as it always did.
void MainWindowTest::catalogueComesBackByItself()
{
    QFETCH(bool, refused);
    const QString appInfo = F::path(QStringLiteral("/app/info/"));
    const QString versionInfo = F::path(QStringLiteral("/version/info/"));
    const int port = RawHttpServer::deadPort();
    std::unique_ptr<RawHttpServer> service;
    if (!refused) {
        service = std::make_unique<RawHttpServer>(nullptr, port);
        QVERIFY(service->isListening());
        service->answer(appInfo, QByteArray("down for maintenance"), 503);
    }
    F f;
    f.settings.baseUrl
        = StorefrontSettings::baseUrlFor(QStringLiteral("127.0.0.1"), port, QStringLiteral("http"));
    LogCapture quiet; // keeps the window's debug lines out of the output
    QElapsedTimer sinceStart;
    sinceStart.start();
    f.create();
    // Outcomes wait until the window is shown.
    QCOMPARE(f.chooser()->placeholderText(), loadingText);
    f.window->show();

    QTimer comesUp;
    comesUp.setSingleShot(true);
    QObject::connect(&comesUp, &QTimer::timeout, [&] {
        if (!service)
            service = std::make_unique<RawHttpServer>(nullptr, port);
        service->answer(appInfo, productReply());
        service->answer(versionInfo,
                        F::envelope({{QStringLiteral("list"), versionsNamed({"Plandrix 2024"})}}));
    });
    comesUp.start(TestTimes::scaled(20000));
    int mostOut = 0;
    bool boxSeen = false;
    QStringList saidWhileDown;
    const bool filled = waitUntil(
        [&] {
            mostOut = std::max(mostOut, f.catalogueRequestsOut());
            boxSeen = boxSeen || QApplication::activeModalWidget();
            if (f.chooser()->count() == 0 && !saidWhileDown.contains(f.chooser()->placeholderText()))
                saidWhileDown << f.chooser()->placeholderText();
            return f.chooser()->count() > 0;
        },
        TestTimes::scaled(30000) + patienceMs);
    QVERIFY(filled);
    QVERIFY(service && service->isListening());
    // Tries at 0, 2, 6, 14 and 30 s: the one after the service came up filled it.
    QVERIFY2(sinceStart.elapsed() >= TestTimes::scaled(20000),
             qPrintable(QString::number(sinceStart.elapsed())));
    const int failed = f.observed.failures.count(QStringLiteral("/app/info/"));
    QVERIFY2(failed >= 2 && failed <= 4, qPrintable(QString::number(failed)));
    saidWhileDown.removeAll(loadingText);
    QCOMPARE(saidWhileDown, QStringList({retryingText}));
    QCOMPARE(mostOut, 1);
    QVERIFY(!boxSeen);
    QVERIFY(f.observed.ordersRequested.isEmpty());

    QCOMPARE(chooserItems(f.chooser()), QStringList({QStringLiteral("Plandrix 2024")}));
    QCOMPARE(f.chooser()->currentIndex(), 0);
    QCOMPARE(f.chooser()->placeholderText(), QString());
    QVERIFY(f.buyButton()->isEnabled());
    // Nothing more is asked once it is there.
    const int asked = service->requestCount(appInfo);
    QVERIFY(!waitUntil([&] { return service->requestCount(appInfo) > asked; }, TestTimes::scaled(4000)));
}

void MainWindowTest::catalogueNeverUpIsAskedOncePerPause_data()
{
    QTest::addColumn<bool>("refused"); // else the service takes the call and never answers
    QTest::newRow("connection refused") << true;
    QTest::newRow("never answers") << false;
}

// A service that never comes up is asked once per pause, 2 s doubling up to the longest (8 s here),
// counted from the end of the try before: never two at once, however long a try takes.
void MainWindowTest::catalogueNeverUpIsAskedOncePerPause()
{
    QFETCH(bool, refused);
    const QString appInfo = F::path(QStringLiteral("/app/info/"));
    RawHttpServer silent;
    QVERIFY(silent.isListening());
    RawHttpServer::Behaviour never;
    never.kind = RawHttpServer::Kind::Silent;
    silent.setBehaviour(appInfo, never);
    F f;
    const int port = refused ? RawHttpServer::deadPort() : silent.port();
    f.settings.baseUrl
        = StorefrontSettings::baseUrlFor(QStringLiteral("127.0.0.1"), port, QStringLiteral("http"));
    f.settings.catalogueLongestPauseMs = TestTimes::scaled(8000);
    // Each silent try is given up at the transfer timeout.
    f.settings.transferTimeoutMs = 300;
    LogCapture quiet; // keeps the window's debug lines out of the output
    f.create();
    QElapsedTimer clock;
    clock.start();
    QList<qint64> failedAt;
    QObject::connect(f.window->findChild<HttpClient *>(), &HttpClient::errorOccurred, f.window.get(),
                     [&](const QString &, const QString &url) {
                         if (url == QLatin1String("/app/info/"))
                             failedAt << clock.elapsed();
                     });
    f.window->show();

    constexpr int tries = 6;
    int mostOut = 0;
    int mostOpen = 0;
    QVERIFY(waitUntil(
        [&] {
            mostOut = std::max(mostOut, f.catalogueRequestsOut());
            mostOpen = std::max(mostOpen, silent.openConnections());
            return failedAt.size() >= tries;
        },
        TestTimes::scaled(30000) + patienceMs));
    QCOMPARE(mostOut, 1);
    QVERIFY(mostOpen <= 1);
    QCOMPARE(silent.requestCount(appInfo), refused ? 0 : tries);
    const QList<int> pauses = {2000, 4000, 8000, 8000, 8000};
    for (int k = 0; k + 1 < tries; ++k) {
        // The clocks of the window and of the test differ by the time a signal takes.
        const qint64 gap = failedAt.at(k + 1) - failedAt.at(k);
        QVERIFY2(gap >= TestTimes::scaled(pauses.at(k)) - 2,
                 qPrintable(QStringLiteral("try %1 came %2 ms after the one before").arg(k + 2).arg(gap)));
    }
    QCOMPARE(f.chooser()->placeholderText(), retryingText);
    QCOMPARE(f.chooser()->count(), 0);
}

// At most twenty products are asked about. The rows sit on both sides of that limit: 20 are all
// asked, 21 leave one out, and the last row shows that size alone does no harm.
void MainWindowTest::longProductListAsksForTheFirstOnly_data()
{
    QTest::addColumn<int>("products");
    QTest::addColumn<int>("asked");
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("twenty") << 20 << 20;
    QTest::newRow("twenty-one") << 21 << 20;
    QTest::newRow("100,000") << 100000 << 20;
}

void MainWindowTest::longProductListAsksForTheFirstOnly()
{
    QFETCH(int, products);
    QFETCH(int, asked);

    F f;
    QJsonArray list;
    for (int id = 1; id <= products; ++id)
        list.append(QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("app_name"), "CAD"}});
    // Written compactly, 100,000 entries stay well within the reply size the client takes.
    const QJsonObject reply {{QStringLiteral("code"), 20000},
                             {QStringLiteral("msg"), QStringLiteral("ok")},
                             {QStringLiteral("data"), QJsonObject {{QStringLiteral("list"), list}}}};
    f.server.setReply(F::path(QStringLiteral("/app/info/")),
                      QJsonDocument(reply).toJson(QJsonDocument::Compact));
    // Each product has one version, named after the product.
    f.server.setHandler(
        F::path(QStringLiteral("/version/info/")),
        [](const httplib::Request &request, httplib::Response &response) {
            const int appId = QJsonDocument::fromJson(QByteArray::fromStdString(request.body))
                                  .object()
                                  .value(QStringLiteral("app_id"))
                                  .toInt();
            // Product 7 gets the single version "V7" with the id 7, so the chooser's texts reveal
            // exactly which products were asked about.
            const QJsonArray versions = versionsNamed({QStringLiteral("V%1").arg(appId)}, appId);
            response.set_content(F::envelope({{QStringLiteral("list"), versions}}).toStdString(),
                                 "application/json");
        });

    LogCapture log;
    // A generous wait: the sanitizer build takes its time over 100,000 entries.
    f.open(asked, 60000);
    QCOMPARE(f.chooser()->count(), asked);
    // Nothing more is on its way: every request the window made has been answered.
    auto *manager = f.window->findChild<QNetworkAccessManager *>();
    QVERIFY(manager);
    // The manager keeps its replies as child objects. A finished reply may stay there until it is
    // deleted, so only the unfinished ones are counted.
    const auto running = [manager] {
        const auto replies = manager->findChildren<QNetworkReply *>();
        return std::count_if(replies.cbegin(), replies.cend(),
                             [](const QNetworkReply *reply) { return !reply->isFinished(); });
    };
    TRY_COMPARE_WITH_TIMEOUT(running(), 0, patienceMs);
    // Counted only after the last reply has finished, so a request beyond the limit would have
    // reached the server and be included.
    QCOMPARE(f.server.requestCount(F::path(QStringLiteral("/version/info/"))), asked);

    QStringList expected;
    for (int id = 1; id <= asked; ++id)
        expected << QStringLiteral("V%1").arg(id);
    QStringList items = chooserItems(f.chooser());
    // Version replies can arrive in any order, so both lists are sorted. The order is textual,
    // with "V10" before "V2", which does not matter as long as both sides use it.
    std::sort(items.begin(), items.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(items, expected);
    // Compares every warning of the run, not just this one. 21 products give "products left out:
    // 1", 100,000 give 99980, and a list within the limit must leave no warning at all.
    QCOMPARE(log.linesStartingWith(QStringLiteral("[WARNING]")),
             products > asked
                 ? QStringList(QStringLiteral("[WARNING] products left out: %1").arg(products - asked))
                 : QStringList());
}

// The timer keeps ticking for the whole run; with no order held its ticks send nothing.
void MainWindowTest::pollSendsNothingWithoutOrder()
{
    F f;
    f.serveCatalogue(versionsNamed({QStringLiteral("Plandrix")}));
    const QString payStatus = F::path(QStringLiteral("/order/pay_status/"));
    // The new order comes back as already paid, so no payment step is needed. The window still
    // asks for its status once, and the answer 2 confirms the payment.
    f.server.setReply(F::path(QStringLiteral("/order/wxchat_url/")),
                      F::envelope({{QStringLiteral("order_no"), QStringLiteral("SO-1")},
                                   {QStringLiteral("is_pay"), true}}));
    f.server.setReply(payStatus, F::envelope({{QStringLiteral("status"), 2}}));
    f.open(1);
    QCOMPARE(f.server.requestCount(payStatus), 0);

    // An already paid order is asked about once, confirmed, and forgotten.
    f.phoneField()->setText(QStringLiteral("13800138000"));
    QTest::mouseClick(f.buyButton(), Qt::LeftButton);
    // The order window coming up is the visible sign that the payment was confirmed. It does not
    // exist before that, so the pointer is tested first.
    TRY_VERIFY_WITH_TIMEOUT(f.lookupWindow() && f.lookupWindow()->isVisible(), patienceMs);
    QCOMPARE(f.server.requestCount(payStatus), 1);

    // More ticks of the window's own poll pass without a question; a question of the last but one
    // would have reached the server by the last.
    auto *poll = f.child<QTimer>(QStringLiteral("payStatusTimer"));
    QVERIFY(poll);
    // The spy starts after the confirmation, so the ticks it counts all fall into the time when no
    // order is held.
    QSignalSpy ticks(poll, &QTimer::timeout);
    TRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 3, patienceMs);
    QCOMPARE(f.server.requestCount(payStatus), 1);
}

void MainWindowTest::hideBeforeShowCreatesNothing()
{
    F f;
    f.open();
    f.invoke("hideLoadingView");
    // The movie must be created by showing the view, not by hiding it, so none may exist here. The
    // buy button also keeps its enabled state.
    QVERIFY(f.homeView()->findChildren<QMovie *>().isEmpty());
    QVERIFY(!overlayOf(f.homeView()));
    QVERIFY(f.buyButton()->isEnabled());
}

void MainWindowTest::catalogueRequestLeavesWhileTheWindowIsBuilt()
{
    F f;
    // The product list is never answered, so nothing the window does on a reply can play a part in
    // the test. It has to be set before create(), because building the window sends the request.
    f.server.setNeverAnswer(F::path(QStringLiteral("/app/info/")));
    f.create();
    // No turn of the event loop since the window was built: the request and its body are out.
    QVERIFY(f.server.waitForRequests(F::path(QStringLiteral("/app/info/")), 1, patienceMs));
    QCOMPARE(f.server.requests(F::path(QStringLiteral("/app/info/"))).first().body,
             QByteArray("{\n    \"app_name\": \"CAD\"\n}\n"));
}

void MainWindowTest::catalogueReplyBackBeforeShowIsHandledAfterIt()
{
    // Start-up builds the window and shows it with no turn of the event loop in between, and a reply
    // is only ever handled by the loop: one that is back while the window is still unshown is
    // handled once it is shown, without anything to hold it.
    F f;
    f.serveCatalogue(versionsNamed({QStringLiteral("Plandrix 2024")}));
    std::mutex mutex;
    std::condition_variable answeredChanged;
    bool answered = false;
    f.server.setHandler(F::path(QStringLiteral("/app/info/")),
                        [&](const httplib::Request &, httplib::Response &response) {
                            response.set_content(productReply().toStdString(), "application/json");
                            const std::lock_guard<std::mutex> lock(mutex);
                            answered = true;
                            answeredChanged.notify_all();
                        });
    MainWindow *window = f.create();
    auto *client = window->findChild<HttpClient *>();
    QVERIFY(client);
    QList<bool> shownWhenHandled;
    connect(client, &HttpClient::responseReceived, window,
            [&shownWhenHandled, window] { shownWhenHandled << window->isVisible(); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        QVERIFY(
            answeredChanged.wait_for(lock, std::chrono::milliseconds(patienceMs), [&] { return answered; }));
    }

    window->setFixedHeight(650);
    window->setFixedWidth(1000);
    window->show();
    TRY_COMPARE_WITH_TIMEOUT(f.chooser()->count(), 1, patienceMs);
    QCOMPARE(f.observed.repliesHandled,
             QStringList({QStringLiteral("/app/info/"), QStringLiteral("/version/info/")}));
    QCOMPARE(shownWhenHandled, QList<bool>({true, true}));
}

void MainWindowTest::overlayShownTwiceIsOneOverlay()
{
    F f;
    f.create();
    // Before the first layout pass the panel has its initial size; the overlay takes it.
    f.invoke("showLoadingView");
    QLabel *overlay = overlayOf(f.homeView());
    QVERIFY(overlay);
    const QSize initialPanel = f.homeView()->size();
    QCOMPARE(overlay->geometry(), QRect(QPoint(0, 0), initialPanel));

    // At the size start-up pins it to.
    f.window->setFixedSize(1000, 650);
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    // The panel must really have changed size. If it had not, the geometry check below would also
    // pass with an overlay that kept its first size.
    QVERIFY(f.homeView()->size() != initialPanel);
    f.invoke("showLoadingView");
    // The second call has to reuse the label. A second one with a movie would make overlayOf()
    // return nullptr, so this also proves there is still just one.
    QCOMPARE(overlayOf(f.homeView()), overlay);
    QVERIFY(overlay->isVisible());
    QCOMPARE(overlay->movie()->state(), QMovie::Running);
    QCOMPARE(overlay->geometry(), QRect(QPoint(0, 0), f.homeView()->size()));
    QVERIFY(!f.buyButton()->isEnabled());

    f.invoke("hideLoadingView");
    QVERIFY(overlay->isHidden());
    // Hiding also stops the movie; otherwise it would go on producing frames nobody sees.
    QCOMPARE(overlay->movie()->state(), QMovie::NotRunning);
    QVERIFY(f.buyButton()->isEnabled());
    // A second hide without a show in between must change nothing, and above all must leave the
    // button enabled.
    f.invoke("hideLoadingView");
    QVERIFY(f.buyButton()->isEnabled());
}

void MainWindowTest::failureOfNoOrderRequestLeavesOverlay_data()
{
    // Each tag is a path the window really uses. What makes the failure foreign is that no order
    // request is waiting for it, not that the path is unknown.
    QTest::addColumn<QString>("tag");
    QTest::newRow("new order") << "/order/wxchat_url/";
    QTest::newRow("alipay code") << "/order/ali_url/";
    QTest::newRow("pay status") << "/order/pay_status/";
    QTest::newRow("catalogue") << "/app/info/";
    QTest::newRow("order list") << "/order/mobile/";
}

// The overlay belongs to the order request that raised it (tst_purchase and tst_faults take it down
// through that request's own failure); a failure that answers no request of it, whatever its path,
// leaves it up.
void MainWindowTest::failureOfNoOrderRequestLeavesOverlay()
{
    QFETCH(QString, tag);
    F f;
    f.open();
    f.invoke("showLoadingView");
    // handleError is looked up by name at run time, so a changed name or signature makes
    // invokeMethod() return false and fails the check. The direct connection runs it inside this
    // call, which lets the next lines test the result at once.
    QVERIFY(QMetaObject::invokeMethod(f.window.get(), "handleError", Qt::DirectConnection,
                                      Q_ARG(QString, QStringLiteral("Connection refused")),
                                      Q_ARG(QString, tag)));
    QVERIFY(!f.buyButton()->isEnabled());
    QVERIFY(overlayOf(f.homeView())->isVisible());
}

void MainWindowTest::customerServiceOpensChatPageEachTime()
{
    UrlRecorder browser;
    F f;
    f.open();
    auto *button = f.child<QPushButton>(QStringLiteral("btn_connect"));
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(browser.opened,
             (QList<QUrl> {QUrl(f.settings.customerServiceUrl), QUrl(f.settings.customerServiceUrl)}));
}

void MainWindowTest::lookupWindowCreatedOnceAndReused()
{
    F f;
    f.open();
    f.server.setReply(F::path(QStringLiteral("/order/mobile/")),
                      F::envelope({{"list", QJsonArray {order(QStringLiteral("A-1"), 2)}}}));
    auto *button = f.child<QPushButton>(QStringLiteral("btn_order"));
    QTest::mouseClick(button, Qt::LeftButton);
    detailform *page = f.lookupWindow();
    QVERIFY(page);
    QVERIFY(page->isVisible());
    QCOMPARE(page->windowTitle(), QStringLiteral("订单详情"));
    // Without a parent the page is a window of its own, and Qt's parent-child deletion does not
    // free it together with the storefront.
    QVERIFY(!page->parentWidget());

    page->hide();
    QTest::mouseClick(button, Qt::LeftButton);
    // The same pointer shows that the hidden page was brought back instead of a new one being
    // made. The single search below then catches a click that connected the button a second time.
    QCOMPARE(f.lookupWindow(), page);
    QVERIFY(page->isVisible());

    // One connection: one search, one request.
    page->findChild<QLineEdit *>(QStringLiteral("lineEdit_Search"))->setText(QStringLiteral("1380"));
    QTest::mouseClick(page->searchButton(), Qt::LeftButton);
    // Both requests of a doubled connection leave in the same pass, long before a reply.
    TRY_COMPARE_WITH_TIMEOUT(f.orderTable()->rowCount(), 1, patienceMs);
    QCOMPARE(f.server.requestCount(F::path(QStringLiteral("/order/mobile/"))), 1);
}

void MainWindowTest::searchSendsTextUnchanged_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("digits") << "13800138000";
    QTest::newRow("surrounding spaces") << "  1380 ";
    QTest::newRow("letters") << "abc";
    // One space is text like any other and is sent. Only a field with nothing in it is held back,
    // which emptySearchSendsNothing() covers.
    QTest::newRow("one space") << " ";
}

void MainWindowTest::searchSendsTextUnchanged()
{
    QFETCH(QString, typed);
    F f;
    f.open();
    f.server.setReply(F::path(QStringLiteral("/order/mobile/")), F::envelope({{"list", QJsonArray {}}}));
    QTest::mouseClick(f.child<QPushButton>(QStringLiteral("btn_order")), Qt::LeftButton);
    detailform *page = f.lookupWindow();
    page->findChild<QLineEdit *>(QStringLiteral("lineEdit_Search"))->setText(typed);
    QTest::mouseClick(page->searchButton(), Qt::LeftButton);
    TRY_COMPARE_WITH_TIMEOUT(f.server.requestCount(F::path(QStringLiteral("/order/mobile/"))), 1, patienceMs);
    const QJsonObject body
        = QJsonDocument::fromJson(f.server.requests(F::path(QStringLiteral("/order/mobile/"))).first().body)
              .object();
    // The whole object is compared, so the body may hold no other field, and the spaces of "  1380
    // " must arrive untrimmed.
    QCOMPARE(body, (QJsonObject {{QStringLiteral("mobile"), typed}}));
}

void MainWindowTest::orderListFillsTable()
{
    F f;
    f.open();
    f.server.setReply(F::path(QStringLiteral("/order/mobile/")),
                      F::envelope({{QStringLiteral("list"),
                                    QJsonArray {order(QStringLiteral("A-1"), 2, QStringLiteral("99")),
                                                order(QStringLiteral("A-2"), 1),
                                                order(QStringLiteral("A-3"), 0, QStringLiteral("12.5"))}}}));
    QTest::mouseClick(f.child<QPushButton>(QStringLiteral("btn_order")), Qt::LeftButton);
    detailform *page = f.lookupWindow();
    page->findChild<QLineEdit *>(QStringLiteral("lineEdit_Search"))->setText(QStringLiteral("13800138000"));
    QTest::mouseClick(page->searchButton(), Qt::LeftButton);
    QTableWidget *table = f.orderTable();
    // Three orders arrive and two rows appear: A-2 has status 1, in payment, and is left out. A-3
    // therefore moves up to row 1.
    TRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 2, patienceMs);

    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("A-1"));
    // The server's "T" between date and time becomes a space.
    QCOMPARE(table->item(0, 3)->text(), QStringLiteral("2026-12-01 10:20:30"));
    QCOMPARE(table->item(0, 4)->text(), QStringLiteral("99.00"));
    QCOMPARE(table->item(0, 5)->text(), QStringLiteral("支付完成"));
    QCOMPARE(table->item(1, 0)->text(), QStringLiteral("A-3"));
    // Prices are shown with two decimals: "99" becomes "99.00" and "12.5" becomes "12.50".
    QCOMPARE(table->item(1, 4)->text(), QStringLiteral("12.50"));
    QCOMPARE(table->item(1, 5)->text(), QStringLiteral("未支付"));

    for (int row = 0; row < 2; ++row) {
        QVERIFY(!table->item(row, 6)); // the link is never shown as text
        QWidget *cell = table->cellWidget(row, 6);
        QVERIFY(cell);
        const auto buttons = cell->findChildren<QPushButton *>();
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons.at(0)->text(), QStringLiteral("下载"));
        QCOMPARE(buttons.at(1)->text(), QStringLiteral("联系客服"));
        // Only the paid order in row 0 can be downloaded. The unpaid one keeps a disabled button,
        // while the service button works in both rows.
        QCOMPARE(buttons.at(0)->isEnabled(), row == 0);
        QVERIFY(buttons.at(1)->isEnabled());
    }
}

void MainWindowTest::emptyOrderListKeepsHeaders()
{
    F f;
    f.open();
    QTest::mouseClick(f.child<QPushButton>(QStringLiteral("btn_order")), Qt::LeftButton);
    f.deliver(F::envelope({{QStringLiteral("list"), QJsonArray {order(QStringLiteral("A-1"), 2)}}}),
              QStringLiteral("/order/mobile/"));
    QTableWidget *table = f.orderTable();
    QCOMPARE(table->rowCount(), 1);

    // A failed lookup empties the table too, so the orders of an earlier search do not stay on
    // screen. The columns and their headers must survive that, so only the rows may be removed.
    f.deliver(F::failure(QStringLiteral("no orders")), QStringLiteral("/order/mobile/"));
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(table->columnCount(), 7);
    const QStringList headers = {"订单号", "激活手机", "版本", "时间", "订单金额", "订单状态", "操作"};
    for (int column = 0; column < 7; ++column)
        QCOMPARE(table->horizontalHeaderItem(column)->text(), headers.at(column));
}

void MainWindowTest::downloadOnlyOpensWebLinks_data()
{
    LinkCases::addRows();
}

void MainWindowTest::downloadOnlyOpensWebLinks()
{
    QFETCH(QString, link);
    QFETCH(bool, opened);
    UrlRecorder browser(LinkCases::schemes());
    F f;
    f.open();
    QTest::mouseClick(f.child<QPushButton>(QStringLiteral("btn_order")), Qt::LeftButton);
    f.deliver(F::envelope({{QStringLiteral("list"),
                            QJsonArray {order(QStringLiteral("A-1"), 2, QStringLiteral("99.00"), link)}}}),
              QStringLiteral("/order/mobile/"));
    LogCapture log;
    QString boxTitle;
    ModalAnswer refusal([&](QWidget *box) {
        boxTitle = box->windowTitle();
        qobject_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
    });
    QPushButton *download = f.orderTable()->cellWidget(0, 6)->findChildren<QPushButton *>().at(0);
    QTest::mouseClick(download, Qt::LeftButton);
    QCOMPARE(refusal.opened, !opened);
    if (!opened)
        QCOMPARE(boxTitle, QStringLiteral("下载"));
    QCOMPARE(browser.opened.size(), opened ? 1 : 0);
    if (opened)
        QCOMPARE(browser.opened.first(), QUrl(link));
    else
        QCOMPARE(log.linesStartingWith(QStringLiteral("[WARNING]refused to open link:")).size(), 1);

    QPushButton *contact = f.orderTable()->cellWidget(0, 6)->findChildren<QPushButton *>().at(1);
    QTest::mouseClick(contact, Qt::LeftButton);
    QCOMPARE(browser.opened.last(), QUrl(f.settings.orderCustomerServiceUrl));
}

void MainWindowTest::strayOrderListChangesNothing()
{
    F f;
    f.open();
    f.deliver(F::envelope({{QStringLiteral("list"), QJsonArray {order(QStringLiteral("A-1"), 2)}}}),
              QStringLiteral("/order/mobile/"));
    // No window is created just to show a list nobody asked for; only the order button or a
    // confirmed payment brings it up.
    QVERIFY(!f.lookupWindow());
}

void MainWindowTest::longOrderListShowsTheFirstOrders_data()
{
    QTest::addColumn<int>("orders");
    QTest::newRow("500") << 500;
    QTest::newRow("501") << 501;
    QTest::newRow("20,000") << 20000;
}

void MainWindowTest::longOrderListShowsTheFirstOrders()
{
    QFETCH(int, orders);
    constexpr int shown = 500;

    // Paid and unpaid alternate; an order in payment leads, and is neither listed nor counted.
    QJsonArray list {order(QStringLiteral("P-0"), 1)};
    for (int n = 1; n <= orders; ++n)
        list.append(order(QStringLiteral("A-%1").arg(n), n % 2 ? 2 : 0));
    // Written out before the window opens: under a sanitizer this takes seconds of the main thread.
    const QByteArray reply = F::envelope({{QStringLiteral("list"), list}});
    F f;
    // A list of megabytes may keep a sanitizer build's busy event loop from the socket for a while.
    f.settings.transferTimeoutMs = patienceMs;
    f.open();
    f.server.setReply(F::path(QStringLiteral("/order/mobile/")), reply);
    QTest::mouseClick(f.child<QPushButton>(QStringLiteral("btn_order")), Qt::LeftButton);
    detailform *page = f.lookupWindow();
    QVERIFY(page);
    page->findChild<QLineEdit *>(QStringLiteral("lineEdit_Search"))->setText(QStringLiteral("13800138000"));
    LogCapture log;
    QTest::mouseClick(page->searchButton(), Qt::LeftButton);
    QTableWidget *table = f.orderTable();
    TRY_VERIFY_WITH_TIMEOUT(table->rowCount() > 0, patienceMs);

    QCOMPARE(table->rowCount(), std::min(orders, shown));
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("A-1"));
    QCOMPARE(table->item(0, 5)->text(), QStringLiteral("支付完成"));
    QCOMPARE(table->item(shown - 1, 0)->text(), QStringLiteral("A-%1").arg(shown));
    QCOMPARE(table->item(shown - 1, 5)->text(), QStringLiteral("未支付"));
    QVERIFY(table->cellWidget(shown - 1, 6));
    QCOMPARE(log.linesStartingWith(QStringLiteral("[WARNING] orders")),
             orders > shown ? QStringList(QStringLiteral("[WARNING] orders left out: %1").arg(orders - shown))
                            : QStringList());
}

void MainWindowTest::emptySearchSendsNothing()
{
    F f;
    f.open();
    const QString lookup = F::path(QStringLiteral("/order/mobile/"));
    f.server.setReply(lookup, F::envelope({{"list", QJsonArray {}}}));
    QTest::mouseClick(f.child<QPushButton>(QStringLiteral("btn_order")), Qt::LeftButton);
    detailform *page = f.lookupWindow();
    QVERIFY(page);
    auto *field = page->findChild<QLineEdit *>(QStringLiteral("lineEdit_Search"));
    // Nothing is typed yet, so this click must not send a request. The absence of one cannot be
    // waited for, which is why a second search follows.
    QTest::mouseClick(page->searchButton(), Qt::LeftButton);
    // Then a real search, which must be the only request that went out.
    field->setText(QStringLiteral("1380"));
    QTest::mouseClick(page->searchButton(), Qt::LeftButton);
    TRY_COMPARE_WITH_TIMEOUT(f.server.requestCount(lookup), 1, patienceMs);
    // Had the empty search been sent, it would show either as a second request or as a body with
    // an empty number.
    QCOMPARE(QJsonDocument::fromJson(f.server.requests(lookup).first().body).object(),
             (QJsonObject {{QStringLiteral("mobile"), QStringLiteral("1380")}}));
}

// Tags are matched exactly: capitals or a missing final slash make a known path unknown.
void MainWindowTest::unknownTagChangesNothing_data()
{
    QTest::addColumn<QString>("tag");
    QTest::newRow("other path") << "/order/refund/";
    QTest::newRow("path in capitals") << "/APP/INFO/";
    QTest::newRow("path without its slash") << "/version/info";
    QTest::newRow("payment events") << "http://127.0.0.1:9901/hc";
    QTest::newRow("empty") << "";
}

// A reply under a tag the window never asked for is only unwrapped.
void MainWindowTest::unknownTagChangesNothing()
{
    QFETCH(QString, tag);
    F f;
    f.serveCatalogue(versionsNamed({QStringLiteral("Plandrix")}));
    f.open(1);
    // Forgets the catalogue requests made while opening, so the zero at the end covers only what
    // this reply sets off.
    f.server.clearRequests();
    // Every field some handler reads, with values that would show if any handler took it.
    const QByteArray reply = F::envelope(
        {{"list",
          QJsonArray {QJsonObject {
              {"id", 9}, {"app_name", "CAD"}, {"version", "Stray"}, {"order_no", "X-1"}, {"status", 2}}}},
         {"order_no", "X-1"},
         {"is_pay", true},
         {"status", 2},
         {"qrcode", "data:image/png;base64,AAAA"}});
    LogCapture log;
    f.deliver(reply, tag);
    // Gives anything the reply may have queued a chance to run before the state is checked.
    QCoreApplication::processEvents();

    QCOMPARE(f.chooser()->count(), 1);
    QVERIFY(f.homeView()->isVisible());
    QVERIFY(f.paymentView()->isHidden());
    QVERIFY(f.buyButton()->isEnabled());
    QVERIFY(!f.lookupWindow());
    // The capture began after the catalogue was handled, so even one line here would come from the
    // stray reply.
    QVERIFY(log.lines().isEmpty());
    QCOMPARE(f.server.requests().size(), 0);
}

void MainWindowTest::lookupWindowComesForward()
{
    F f;
    f.open();
    // The storefront must be active first, or the page coming to the front could not be told from
    // a window system still settling.
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    auto *button = f.child<QPushButton>(QStringLiteral("btn_order"));
    QTest::mouseClick(button, Qt::LeftButton);
    detailform *page = f.lookupWindow();
    QVERIFY(page);
    TRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), static_cast<QWidget *>(page), patienceMs);

    // Open but behind the storefront: the button brings it back in front.
    f.window->activateWindow();
    // Waits until the storefront really is in front, so that the click below has something to
    // change.
    TRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), static_cast<QWidget *>(f.window.get()),
                             patienceMs);
    QTest::mouseClick(button, Qt::LeftButton);
    TRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), static_cast<QWidget *>(page), patienceMs);

    // Minimised: restored as well.
    page->showMinimized();
    // Minimising can take effect with a delay. Clicking too early would test a page that was never
    // minimised.
    TRY_VERIFY_WITH_TIMEOUT(page->isMinimized(), patienceMs);
    f.window->activateWindow();
    TRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), static_cast<QWidget *>(f.window.get()),
                             patienceMs);
    QTest::mouseClick(button, Qt::LeftButton);
    // The minimised state must be gone as soon as the click returns, while becoming active depends
    // on the window system and is waited for.
    QVERIFY(!page->isMinimized());
    QVERIFY(page->isVisible());
    TRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), static_cast<QWidget *>(page), patienceMs);
    QCOMPARE(f.lookupWindow(), page);
}

void MainWindowTest::enterInSearchFieldSearches()
{
    F f;
    f.open();
    f.server.setReply(F::path(QStringLiteral("/order/mobile/")),
                      F::envelope({{"list", QJsonArray {order(QStringLiteral("A-1"), 2)}}}));
    QTest::mouseClick(f.child<QPushButton>(QStringLiteral("btn_order")), Qt::LeftButton);
    detailform *page = f.lookupWindow();
    // Focus can only settle in a window that is active, so the page has to get there before the
    // field is given the focus and the keys.
    QVERIFY(QTest::qWaitForWindowActive(page));
    auto *field = page->findChild<QLineEdit *>(QStringLiteral("lineEdit_Search"));
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("13800138000"));
    QTest::keyClick(field, Qt::Key_Return);
    TRY_COMPARE_WITH_TIMEOUT(f.orderTable()->rowCount(), 1, patienceMs);
    // Return must start one search only. If it also pressed the search button, two requests would
    // go out.
    QCOMPARE(f.server.requestCount(F::path(QStringLiteral("/order/mobile/"))), 1);
    const QJsonObject body
        = QJsonDocument::fromJson(f.server.requests(F::path(QStringLiteral("/order/mobile/"))).first().body)
              .object();
    QCOMPARE(body.value(QStringLiteral("mobile")).toString(), QStringLiteral("13800138000"));
}

// The spoken name can say more than the label: the buy button shows "立即激活" but is announced as
// "立即激活所选版本". The field's name also drops the colon of the label beside it.
void MainWindowTest::controlsHaveChineseNames_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("name");
    QTest::newRow("chooser") << "comboBox"
                             << "选择版本";
    QTest::newRow("phone field") << "lineEdit"
                                 << "手机号码";
    QTest::newRow("buy button") << "pushButton"
                                << "立即激活所选版本";
    QTest::newRow("customer service") << "btn_connect"
                                      << "联系客服";
    QTest::newRow("my orders") << "btn_order"
                               << "我的订单";
}

void MainWindowTest::controlsHaveChineseNames()
{
    QFETCH(QString, objectName);
    QFETCH(QString, name);
    F f;
    f.open();
    auto *widget = f.child<QWidget>(objectName);
    QVERIFY(widget);
    // Set on the widget itself, not taken from a button's text by the accessibility layer.
    QCOMPARE(widget->accessibleName(), name);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible);
    // Asks through the interface a screen reader uses, so the name must also arrive there and not
    // only in the widget's property.
    QCOMPARE(accessible->text(QAccessible::Name), name);
}

void MainWindowTest::tabFollowsTheHomeView()
{
    F f;
    f.open();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    // The chooser stands at both ends, so the last step checks that Tab wraps round and no other
    // widget takes the focus in between.
    const QStringList order = {"comboBox", "lineEdit", "pushButton", "btn_connect", "btn_order", "comboBox"};
    f.chooser()->setFocus();
    TRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(f.chooser()));
    for (int step = 1; step < order.size(); ++step) {
        // The key goes to whichever widget has the focus now, so each step starts where the one
        // before ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), order.at(step));
    }
}

// Supplies main() with the usual application set-up. The include after it holds the code moc
// generates for a Q_OBJECT class defined in a .cpp file, and it must come after that class.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
