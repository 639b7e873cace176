/*
 * Drives the storefront's main window through purchases against a test HTTP server and checks what
 * the customer sees, what goes over the wire and what is logged. Tests build a Checkout, whose
 * server gives fixed replies, or a TruthfulCheckout, whose FakeStorefront keeps the orders and
 * their payment state; a few use the bare fixture. The usual path is a phone number, a click, the
 * order's answer, its Alipay code, then a payment that the status poll discovers and lists in the
 * lookup window. Replies must be in place before the action that asks for them, and a modal box's
 * handler before the call that raises the box, since that call returns only after the box has
 * ended.
 */
#include "couponcases.h"
#include "fakestorefront.h"
#include "logcapture.h"
#include "net/httpclient.h"
#include "orders/detailform.h"
#include "patience.h"
#include "resources/picturebundle.h"
#include "store/custommessagebox.h"
#include "store/orderform.h"
#include "storefrontfixture.h"
#include "testdata.h"
#include "testimages.h"
#include "trywait.h"
#include "urlrecorder.h"

#include <QBuffer>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <httplib.h>
#include <memory>
#include <mutex>

namespace {

using F = StorefrontFixture;

// The server is keyed by the path F::path() makes, whereas the fixture's observer and the
// FakeStorefront plans name the same calls by the bare path, such as "/order/wxchat_url/". Mixing
// the two forms would match nothing.
const QString newOrderPath = F::path(QStringLiteral("/order/wxchat_url/"));
const QString alipayPath = F::path(QStringLiteral("/order/ali_url/"));
const QString payStatusPath = F::path(QStringLiteral("/order/pay_status/"));
// The style rule that marks the Alipay button as selected. Tests look for it at the end of the
// button's style sheet and measure by its length how much a press adds.
const QString alipayMark = QStringLiteral("QPushButton{border: 1px solid #0D63F7;}");

// Makes a "qrcode" value from a plain one-colour picture of the given size. The content is no real
// code; tests recognise the picture by its size after scaling.
QString qrText(const QSize &size)
{
    return pngQrText(solidPng(size));
}

// A body that is not a JSON object comes back as an empty object, so a malformed request fails the
// later comparison of its values instead of stopping here.
QJsonObject bodyOf(const TestServer::Recorded &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// A storefront with a catalogue and a service that answers a purchase.
class Checkout : public F
{
public:
    // The default catalogue has one version, id 7, at 99.00 with a coupon of 10.00. The prices
    // expected in the tests follow from it: 99 without the coupon and 89 with it.
    explicit Checkout(const QJsonArray &catalogue
                      = {F::version(7, QStringLiteral("Plandrix 2024"), QStringLiteral("99.00"),
                                    QStringLiteral("10.00"), QStringLiteral("https://downloads.test/p.zip"))},
                      int transferTimeoutMs = 5000)
    {
        // The timeout and all the replies are set before open(), so that the first requests of the
        // window already meet them.
        withTransferTimeout(transferTimeoutMs);
        serveCatalogue(catalogue);
        // The starting state is one unpaid order: the purchase, its code and its status agree on
        // "SO-1". A test then replaces only the reply it is about, and has to change the number in
        // both the order and the status reply if it wants another order.
        serveNewOrder(QStringLiteral("SO-1"));
        serveAlipay(QSize(120, 120));
        servePayStatus(0, QStringLiteral("SO-1"));
        open(catalogue.size());
    }

    // The reply is fixed: each purchase gets this same number until the method is called again.
    // The 10 x 10 picture sent along differs in size from the Alipay one, which comes from a call
    // of its own.
    void serveNewOrder(const QString &orderNo, bool isPay = false)
    {
        server.setReply(newOrderPath,
                        envelope({{QStringLiteral("order_no"), orderNo},
                                  {QStringLiteral("is_pay"), isPay},
                                  {QStringLiteral("qrcode"), qrText(QSize(10, 10))}}));
    }
    // Sets the picture for the code requests that follow; a code the page already holds is not
    // touched by it.
    void serveAlipay(const QSize &size)
    {
        server.setReply(alipayPath, envelope({{QStringLiteral("qrcode"), qrText(size)}}));
    }
    // Status 2 means paid and 0 not yet paid. The reply is the same whichever order is asked
    // about, so switching it to 2 after the page is up acts as the customer's payment, noticed at
    // the next poll.
    void servePayStatus(int status, const QString &orderNo)
    {
        server.setReply(payStatusPath, statusReply(status, orderNo));
    }
    // The update time is fixed so that the lookup row can be compared whole: "2026-12-16T10:11:12"
    // here is listed there as "2026-12-16 10:11:12".
    static QByteArray statusReply(int status, const QString &orderNo)
    {
        return envelope({{QStringLiteral("status"), status},
                         {QStringLiteral("order_no"), orderNo},
                         {QStringLiteral("update_time"), QStringLiteral("2026-12-16T10:11:12")}});
    }

    // Fills in the phone number and clicks the buy button. A warning raised by the click runs its
    // own event loop inside this call, so a test that expects one registers its whenModalOpens()
    // handler first and can read the result as soon as buy() returns.
    void buy(const QString &phone = QStringLiteral("13800138000"))
    {
        // setText() does not consult the field's validator, which is what lets a test enter a
        // number that is too short.
        phoneField()->setText(phone);
        QTest::mouseClick(buyButton(), Qt::LeftButton);
    }
    // The payment page is up with its code.
    bool paymentPageWithCode() const
    {
        // The visibility test comes first because the label is looked up only when it holds;
        // before the page has been built there may be no label to ask. A label that shows a
        // message instead of a picture gives a null pixmap and so counts as not ready.
        return paymentView()->isVisible() && !qrLabel()->pixmap(Qt::ReturnByValue).isNull();
    }

    // These lookups search the window anew at each call, so they can be used before and after the
    // page exists. A caller that may run before the first page has to allow for null, as
    // pageAppearsOnlyWithTheCode() does with the price label.
    QLabel *qrLabel() const { return child<QLabel>(QStringLiteral("lbl_qrcode")); }
    QLabel *priceLabel() const { return child<QLabel>(QStringLiteral("lbl_price")); }
    QPushButton *alipayButton() const { return child<QPushButton>(QStringLiteral("btn_alipay")); }
    QPushButton *returnButton() const { return child<QPushButton>(QStringLiteral("btn_return")); }

    // The lookup window does not exist until something opens it, hence the null check; this makes
    // the method fit for polling from the start of a purchase.
    bool lookupShown() const { return lookupWindow() && lookupWindow()->isVisible(); }
    // The texts of the lookup table's first row, columns 0 to 5.
    QStringList firstRow() const
    {
        // With no table or no row the list stays empty. Conditions that are polled therefore take
        // value(0), which gives an empty string then, while first() and at() are for use after the
        // row is known to be there.
        QStringList texts;
        QTableWidget *table = orderTable();
        // Six columns are read as items; column 6 holds a widget with the row's buttons and has no
        // text to compare.
        for (int column = 0; table && table->rowCount() > 0 && column < 6; ++column)
            texts << table->item(0, column)->text();
        return texts;
    }
    // Accepts the coupon from the home view: later orders carry the discount.
    void acceptCoupon()
    {
        // The answer must be registered before close(), because close() opens the offer and
        // returns only once it has been answered. After Yes the window stays open, ready for the
        // discounted order.
        whenModalOpens(
            [](QWidget *box) { qobject_cast<QMessageBox *>(box)->button(QMessageBox::Yes)->click(); });
        window->close();
    }
    HttpClient *client() const { return window->findChild<HttpClient *>(); }
};

// Checkout with the order calls answered by a FakeStorefront that keeps the truth.
class TruthfulCheckout : public Checkout
{
public:
    using Checkout::Checkout;
    // Stops the service while everything it works with still exists: the body of this destructor
    // runs before the service member goes, and the server and the window belong to the base
    // classes, which are destroyed last.
    ~TruthfulCheckout() { service.stop(); }

    // Buys one more order; pageOfNewOrder() then tells when the window shows it.
    void buyNewOrder(const QString &phone = QStringLiteral("13800138000"))
    {
        // The target is worked out before the click, so an order created quickly cannot be counted
        // twice. With one order already there it becomes 2, and pageOfNewOrder() holds once the
        // service has exactly two.
        m_ordersAfterBuy = service.orders().size() + 1;
        buy(phone);
    }
    // The service created the order bought last, and the window shows its page.
    bool pageOfNewOrder() const
    {
        // The count is compared for equality, so an unwanted extra order makes this fail rather
        // than pass. The page of an earlier order would satisfy the visibility half, which is why
        // tests press the return button before they buy again.
        return service.orders().size() == m_ordersAfterBuy && paymentView()->isVisible()
            && client() != nullptr;
    }
    QString lastOrder() const
    {
        // The order created last, not necessarily the one on the page or the one paid. It is empty
        // before the first order.
        return service.orders().isEmpty() ? QString() : service.orders().last().orderNo;
    }
    // Counts from the server's record of requests, which includes questions that have arrived but
    // have no answer yet. That lets a test see a question that is still out.
    int questionsAbout(const QString &orderNo) const
    {
        int count = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (const auto &request : server.requests(payStatusPath))
            count += bodyOf(request).value(QStringLiteral("order_no")).toString() == orderNo;
        return count;
    }

    // As a member of the derived class it is built after the Checkout constructor has finished, so
    // the catalogue is served and the window open before it takes over the order calls from the
    // fixed replies.
    FakeStorefront service {server};

private:
    // No list has this size, so pageOfNewOrder() stays false until buyNewOrder() has been called.
    int m_ordersAfterBuy = -1;
};

} // namespace

// Each test builds its own window and server as locals, so tests do not depend on one another or
// on their order. A slot ending in _data fills the table of rows for the test of the same name.
class PurchaseTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test, so the pictures are loaded before any window is built.
    void initTestCase() { PictureBundle::load(); }

    void phoneLengthIsChecked_data();
    void phoneLengthIsChecked();
    void noCatalogueWarnsAndLoadsAgain();
    void noCatalogueLoadWhileOneIsOnItsWay();
    void enterInPhoneFieldBuys();
    void paymentBringsLookupForward();
    void orderPrice_data();
    void orderPrice();
    void paidOrderIsConfirmedAndListed();
    void alreadyPaidOrderSkipsThePage();
    void pageAppearsOnlyWithTheCode();
    void alipayButtonShowsTheHeldCode();
    void returnKeepsPolling();
    void refusedOrderIsNoPaymentPage();
    void qrCodeFitsTheLabel();
    void serviceTextIsNotMarkup();

    void couponOffer_data();
    void couponOffer();
    void couponAmount_data();
    void couponAmount();
    void couponBoxEndedOtherwise();

    // Every answer is matched to the order it is about.
    void slowAnswersConfirmTheNewOrder();
    void refusedRepurchaseKeepsTheHeldOrder();
    void paymentDuringCouponOfferStartsNoSecondPurchase_data();
    void paymentDuringCouponOfferStartsNoSecondPurchase();
    void chosenOfSameNamedVersionsIsBought();
    void discountedOrderRowShowsItsAmount();
    void paidOrderReplacesEarlierRows();
    void firstPollComesOneIntervalAfterConstruction();
    void couponBoxAsTheCustomerSeesIt();

    void paymentWhileCouponOfferIsOpenIsNotLost_data();
    void paymentWhileCouponOfferIsOpenIsNotLost();
    void unrelatedFailureLeavesTheOverlay();
    void saidPaidButUnpaidOrderShowsItsCode();
    void repeatPurchaseOfPaidOrderIsConfirmedOnce();
    void paidAnswerWithItsOwnOrderNumberIsConfirmed();
    void hangingQuestionsDoNotPileUp();
    void lateCodeNeverShowsBesideAnotherOrder();
    void couponOfTheVersionOnItsWay();
    void heldOrderIsAskedEveryTwoSeconds();

    void unreadableCodeSaysSoAndFetchesAgain_data();
    void unreadableCodeSaysSoAndFetchesAgain();
};

// The rows sit on both sides of the limit: three digits are refused and four accepted, although a
// full mobile number has eleven.
void PurchaseTest::phoneLengthIsChecked_data()
{
    QTest::addColumn<QString>("phone");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("empty") << "" << false;
    QTest::newRow("3 digits") << "138" << false;
    QTest::newRow("4 digits") << "1380" << true;
    QTest::newRow("11 digits") << "13800138000" << true;
}

// Checks both outcomes with one body: a refused number gives a warning and no purchase, an
// accepted one goes out with its phone and version id.
void PurchaseTest::phoneLengthIsChecked()
{
    QFETCH(QString, phone);
    QFETCH(bool, accepted);
    Checkout c;
    LogCapture log;
    QString boxTitle;
    QString boxText;
    // The last two arguments are the time to watch for a box and whether it is fine that none
    // comes. An accepted number must raise no box, so 300 ms of watching is enough; a refused one
    // must raise it, so the wait is long.
    c.whenModalOpens(
        [&](QWidget *widget) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            boxTitle = box->windowTitle();
            boxText = box->text();
            QCOMPARE(box->buttons().size(), 1);
            box->button(QMessageBox::Ok)->click();
        },
        accepted ? 300 : 5000, accepted);
    c.buy(phone);

    if (accepted) {
        // A warning would have run inside buy(), so an empty title at this point already means
        // that none came up during the click.
        QVERIFY(boxTitle.isEmpty());
        TRY_COMPARE_WITH_TIMEOUT(c.server.requestCount(newOrderPath), 1, patienceMs);
        const QJsonObject body = bodyOf(c.server.requests(newOrderPath).first());
        QCOMPARE(body.value(QStringLiteral("mobile")).toString(), phone);
        QCOMPARE(body.value(QStringLiteral("version_id")).toInt(), 7);
        QCOMPARE(log.linesStartingWith(QStringLiteral("[DEBUG] version id:")),
                 QStringList {"[DEBUG] version id: 7"});
    } else {
        QCOMPARE(boxTitle, QStringLiteral("号码不正确"));
        QCOMPARE(boxText, QStringLiteral("号码不正确"));
        // The version line is logged for a purchase that goes ahead, so its absence shows that the
        // number was refused before an order was prepared.
        QVERIFY(log.linesStartingWith(QStringLiteral("[DEBUG] version id:")).isEmpty());
        QVERIFY(c.buyButton()->isEnabled());
    }
}

namespace {

const QString appInfoPath = F::path(QStringLiteral("/app/info/"));

// Buys and answers the box that comes up; returns its title and text.
QStringList buyAndAnswer(F &f)
{
    // Takes the bare fixture because its callers have no usable catalogue. The list is empty when
    // no box came and holds two strings for one box, so its size also tells how many boxes were
    // answered.
    QStringList box;
    f.whenModalOpens([&](QWidget *widget) {
        auto *message = qobject_cast<QMessageBox *>(widget);
        box << message->windowTitle() << message->text();
        QCOMPARE(message->icon(), QMessageBox::Warning);
        message->button(QMessageBox::Ok)->click();
    });
    f.phoneField()->setText(QStringLiteral("13800138000"));
    QTest::mouseClick(f.buyButton(), Qt::LeftButton);
    return box;
}

} // namespace

// The catalogue did not load: a buy says so and loads it again at once, without waiting for the
// window's own next try (which waits here for longer than the test).
void PurchaseTest::noCatalogueWarnsAndLoadsAgain()
{
    F f;
    // Has to be set before open(), which starts the first load. Ten times the patience puts the
    // window's own retry beyond every wait in this test, so the second request can only come from
    // the purchase.
    f.settings.catalogueFirstPauseMs = 10 * patienceMs;
    f.server.setReply(appInfoPath, QByteArray("down for maintenance"), 503);
    f.open();
    TRY_COMPARE_WITH_TIMEOUT(f.server.requestCount(appInfoPath), 1, patienceMs);
    // The request reaching the server does not yet mean that the window has its answer. The
    // failure must be dealt with first, or the click would find a load still on its way, which is
    // the case of noCatalogueLoadWhileOneIsOnItsWay().
    TRY_COMPARE_WITH_TIMEOUT(f.catalogueRequestsOut(), 0, patienceMs);
    QCOMPARE(f.chooser()->count(), 0);

    // The good catalogue has to be served before the click, because the reload starts at once.
    f.serveCatalogue(
        {F::version(7, QStringLiteral("Plandrix 2024"), QStringLiteral("99.00"), QStringLiteral("10.00"))});
    const QStringList box = buyAndAnswer(f);
    QCOMPARE(box.size(), 2);
    QCOMPARE(box.at(0), QStringLiteral("提示"));
    QVERIFY2(box.at(1).contains(QStringLiteral("商品列表加载失败"))
                 && box.at(1).contains(QStringLiteral("重新加载")),
             qPrintable(box.at(1)));

    // One new catalogue request, and the chooser fills from it; no order was made.
    TRY_COMPARE_WITH_TIMEOUT(f.chooser()->count(), 1, patienceMs);
    // One is the load that failed, the other the reload started by the click.
    QCOMPARE(f.server.requestCount(appInfoPath), 2);
    QCOMPARE(f.server.requestCount(newOrderPath), 0);
    QVERIFY(f.observed.ordersRequested.isEmpty());
    QVERIFY(f.buyButton()->isEnabled());
}

// With the first load hanging, a click still warns but must not start another load beside it.
void PurchaseTest::noCatalogueLoadWhileOneIsOnItsWay()
{
    F f;
    f.settings.catalogueFirstPauseMs = 10 * patienceMs;
    f.server.setNeverAnswer(appInfoPath);
    f.open();
    // Counted on the client's side, where the request is known as soon as it is sent; the server's
    // count might lag behind at this point.
    QCOMPARE(f.catalogueRequestsOut(), 1);

    // The second round shows that the first warning did not leave a state in which the next click
    // sends another request.
    for (int buy = 0; buy < 2; ++buy) {
        const QStringList box = buyAndAnswer(f);
        QCOMPARE(box.value(0), QStringLiteral("提示"));
        // The first request is still on its way: no second one joins it.
        QCOMPARE(f.catalogueRequestsOut(), 1);
    }
    QCOMPARE(f.server.requestCount(newOrderPath), 0);
}

// Enter in the phone field must act as the buy button does, for a full number, a short accepted
// one and a refused one.
void PurchaseTest::enterInPhoneFieldBuys()
{
    Checkout c;
    // Keyboard focus follows the active window, so activation is awaited before the field is given
    // the focus.
    QVERIFY(QTest::qWaitForWindowActive(c.window.get()));
    c.phoneField()->setFocus();
    // Typed key by key, so unlike the text set by buy() this number passes through the validator.
    QTest::keyClicks(c.phoneField(), QStringLiteral("13800138000"));
    QTest::keyClick(c.phoneField(), Qt::Key_Return);
    TRY_COMPARE_WITH_TIMEOUT(c.server.requestCount(newOrderPath), 1, patienceMs);
    QCOMPARE(bodyOf(c.server.requests(newOrderPath).first()).value(QStringLiteral("mobile")).toString(),
             QStringLiteral("13800138000"));
    TRY_VERIFY_WITH_TIMEOUT(c.paymentView()->isVisible(), patienceMs);

    // Four digits are enough for the button, so for Enter too, though the validator wants eleven.
    c.returnButton()->click();
    c.phoneField()->setText(QStringLiteral("1380"));
    // Key_Enter is the key of the number pad, Key_Return the main one, and both have to buy.
    // QLineEdit withholds returnPressed while its validator does not accept the text, so "1380"
    // goes through only if the window does not depend on that signal alone.
    QTest::keyClick(c.phoneField(), Qt::Key_Enter, Qt::KeypadModifier);
    TRY_COMPARE_WITH_TIMEOUT(c.server.requestCount(newOrderPath), 2, patienceMs);
    TRY_VERIFY_WITH_TIMEOUT(c.paymentView()->isVisible(), patienceMs);

    // A short number gets the same warning as the button gives.
    c.returnButton()->click();
    c.phoneField()->setText(QStringLiteral("138"));
    QString title;
    c.whenModalOpens([&](QWidget *box) {
        title = box->windowTitle();
        qobject_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
    });
    // The box runs inside this call, so the title is already known in the next line.
    QTest::keyClick(c.phoneField(), Qt::Key_Enter);
    QCOMPARE(title, QStringLiteral("号码不正确"));
    // Still the two purchases from before: the refused number sent nothing.
    QCOMPARE(c.server.requestCount(newOrderPath), 2);
}

// A payment opens the lookup window in front, even when it was open behind or minimised.
void PurchaseTest::paymentBringsLookupForward()
{
    Checkout c;
    QVERIFY(QTest::qWaitForWindowActive(c.window.get()));
    QTest::mouseClick(c.child<QPushButton>(QStringLiteral("btn_order")), Qt::LeftButton);
    detailform *page = c.lookupWindow();
    QVERIFY(page);
    // The worst starting point for the lookup window: it exists but is minimised, while the main
    // window is active. The payment has to change both, so each state is awaited before the
    // purchase begins.
    page->showMinimized();
    TRY_VERIFY_WITH_TIMEOUT(page->isMinimized(), patienceMs);
    c.window->activateWindow();
    TRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), static_cast<QWidget *>(c.window.get()),
                             patienceMs);

    c.buy();
    TRY_VERIFY_WITH_TIMEOUT(c.paymentPageWithCode(), patienceMs);
    // The page is up and the order unpaid until here; the next poll finds it paid and does the
    // rest without a click.
    c.servePayStatus(2, QStringLiteral("SO-1"));
    TRY_COMPARE_WITH_TIMEOUT(c.orderTable()->rowCount(), 1, patienceMs);
    QVERIFY(!page->isMinimized());
    TRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), static_cast<QWidget *>(page), patienceMs);
}

// The second price column is text as it appears in the request and the third as the label shows
// it; trailing zeros are dropped in both, so 99.00 becomes 99.
void PurchaseTest::orderPrice_data()
{
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("discount");
    QTest::addColumn<bool>("couponAccepted");
    QTest::addColumn<QByteArray>("priceOnTheWire");
    QTest::addColumn<QString>("priceText");
    QTest::newRow("list price") << "99.00"
                                << "10.00" << false << QByteArray("99") << "¥99元 / 永久激活";
    QTest::newRow("coupon price") << "99.00"
                                  << "10.00" << true << QByteArray("89") << "¥89元 / 永久激活";
    // 99.90 less 10.00 has to read 89.9 in both places, with no stray digits from the subtraction.
    QTest::newRow("coupon price in cents") << "99.90"
                                           << "10.00" << true << QByteArray("89.9") << "¥89.9元 / 永久激活";
    // The coupon exists but was not accepted, so the 100.00 must not be taken off.
    QTest::newRow("half yuan") << "1299.50"
                               << "100.00" << false << QByteArray("1299.5") << "¥1299.5元 / 永久激活";
}

// The order goes out at the list price, or less the coupon once it was accepted.
void PurchaseTest::orderPrice()
{
    QFETCH(QString, price);
    QFETCH(QString, discount);
    QFETCH(bool, couponAccepted);
    QFETCH(QByteArray, priceOnTheWire);
    QFETCH(QString, priceText);
    Checkout c({F::version(7, QStringLiteral("Plandrix"), price, discount)});
    // The coupon is accepted from the home view before the purchase, because an order keeps the
    // price it was placed at.
    if (couponAccepted) {
        c.whenModalOpens(
            [](QWidget *box) { qobject_cast<QMessageBox *>(box)->button(QMessageBox::Yes)->click(); });
        c.window->close();
        QVERIFY(c.window->isVisible());
    }

    c.buy();
    TRY_VERIFY_WITH_TIMEOUT(c.paymentPageWithCode(), patienceMs);
    const QByteArray body = c.server.requests(newOrderPath).first().body;
    // The raw bytes are compared, not the parsed number, since parsing would treat 89 and 89.00 as
    // the same. The comma and line break after the number make sure that it ends there, so 89 does
    // not match the start of 89.9.
    QVERIFY2(body.contains("\"price\": " + priceOnTheWire + ",\n"), body.constData());
    QCOMPARE(c.priceLabel()->text(), priceText);
}

// Follows one purchase from the click to the listed row, the notice and the log lines.
void PurchaseTest::paidOrderIsConfirmedAndListed()
{
    Checkout c;
    LogCapture log;
    // Differs from the default number, so the row checked below must have taken it from this
    // purchase.
    c.buy(QStringLiteral("13912345678"));
    TRY_VERIFY_WITH_TIMEOUT(c.paymentPageWithCode(), patienceMs);
    QCOMPARE(bodyOf(c.server.requests(alipayPath).first()), (QJsonObject {{"order_no", "SO-1"}}));
    QVERIFY(c.alipayButton()->styleSheet().endsWith(alipayMark));

    // From here on each poll is told that the order is paid, yet the checks below want one row,
    // one notice and one set of log lines: a payment is confirmed once however often it is
    // reported.
    c.servePayStatus(2, QStringLiteral("SO-1"));
    TRY_VERIFY_WITH_TIMEOUT(c.lookupWindow() && c.lookupWindow()->isVisible(), patienceMs);

    QVERIFY(c.homeView()->isVisible());
    QVERIFY(c.paymentView()->isHidden());
    QTableWidget *table = c.orderTable();
    QCOMPARE(table->rowCount(), 1);
    // Phone, version and price come from the purchase; the time comes from the status answer, with
    // the "T" replaced by a space. The table keeps the two decimals that the payment page drops.
    const QStringList expected
        = {"SO-1", "13912345678", "Plandrix 2024", "2026-12-16 10:11:12", "99.00", "已支付"};
    for (int column = 0; column < expected.size(); ++column)
        QCOMPARE(table->item(0, column)->text(), expected.at(column));
    // Column 6 holds the row's buttons in a container widget. The first of them is the one that
    // opens the download link, and it must be usable for a paid order.
    QVERIFY(table->cellWidget(0, 6)->findChildren<QPushButton *>().first()->isEnabled());

    TRY_COMPARE_WITH_TIMEOUT(c.server.requestCount(QStringLiteral("/hc")), 1, patienceMs);
    const auto notice = c.server.requests(QStringLiteral("/hc")).first();
    // Compared byte for byte: the id is a string, and the indentation and the final line break are
    // part of what is expected.
    QCOMPARE(notice.body, QByteArray("{\n    \"eid\": \"10\"\n}\n"));
    QCOMPARE(notice.contentType, QStringLiteral("application/json"));

    const QStringList paidLines = {
        QStringLiteral("[SUCCESS]支付成功,订单号为: \"SO-1\""),
        QStringLiteral("[UPDATE] DetailForm Show Begin"),
        QStringLiteral("[UPDATE] DetailForm Update End"),
    };
    for (const QString &line : paidLines)
        QCOMPARE(log.count(line), 1);

    // The phone field keeps its text for the next purchase.
    QCOMPARE(c.phoneField()->text(), QStringLiteral("13912345678"));
}

// An order the service calls paid, and whose status confirms it, goes straight to the lookup
// window. No code is fetched and the payment page is never built.
void PurchaseTest::alreadyPaidOrderSkipsThePage()
{
    Checkout c;
    c.serveNewOrder(QStringLiteral("SO-9"), true);
    // The status reply has to name the new order and be in place before the click, because the
    // window asks about it as soon as the order's answer arrives.
    c.servePayStatus(2, QStringLiteral("SO-9"));
    LogCapture log;
    c.buy();
    TRY_VERIFY_WITH_TIMEOUT(c.lookupWindow() && c.lookupWindow()->isVisible(), patienceMs);

    // The status is asked right after the new order, not on the next tick.
    const QStringList lines = log.lines();
    const int first = lines.indexOf(QStringLiteral("[WX FIRST] order_no = \"SO-9\"  is_pay = true"));
    QVERIFY2(first >= 0, qPrintable(lines.join(QLatin1Char('\n'))));
    // The status question must be the very next log line after the order's answer. If the window
    // left it to the timer, or asked for a code first, another line could stand between them.
    QCOMPARE(lines.at(first + 1), QStringLiteral("[INFO]获取订单号: \"SO-9\" 接口： /order/pay_status/"));
    QCOMPARE(c.server.requestCount(alipayPath), 0);
    QVERIFY(!c.child<QWidget>(QStringLiteral("OrderForm")));
    QVERIFY(c.homeView()->isVisible());
    QVERIFY(c.buyButton()->isEnabled());
    QCOMPARE(c.orderTable()->item(0, 0)->text(), QStringLiteral("SO-9"));
}

// Holds back the answer with the code to look at the window between the order's answer and the
// page.
void PurchaseTest::pageAppearsOnlyWithTheCode()
{
    Checkout c;
    // The handler runs on a thread of the server while the test goes on, so the flag the two share
    // is guarded by a mutex and the handler sleeps on the condition variable.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    c.server.setHandler(alipayPath, [&](const httplib::Request &, httplib::Response &response) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate ignores spurious wake-ups and lets the handler pass at once if the release
        // came first. After ten seconds it answers anyway, so a test that gives up does not block
        // the server for good.
        released.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
        response.set_content(F::envelope({{"qrcode", qrText(QSize(50, 50))}}).toStdString(),
                             "application/json");
    });

    c.buy();
    TRY_COMPARE_WITH_TIMEOUT(c.server.requestCount(alipayPath), 1, patienceMs);
    // The order is known and its code asked for; the page waits for the code.
    QVERIFY(c.homeView()->isVisible());
    QVERIFY(c.paymentView()->isHidden());
    QVERIFY(!c.buyButton()->isEnabled());
    // The page is filled with the order's texts and its code together, once the code is there.
    QVERIFY(!c.priceLabel() || c.priceLabel()->text() != QStringLiteral("¥99元 / 永久激活"));

    {
        // The flag changes under the lock so that the change cannot fall between the handler's
        // look at it and its going to sleep, which would lose the wake-up.
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    released.notify_all();
    TRY_VERIFY_WITH_TIMEOUT(c.paymentView()->isVisible(), patienceMs);
    QVERIFY(c.homeView()->isHidden());
    QVERIFY(c.buyButton()->isEnabled());
    QCOMPARE(c.priceLabel()->text(), QStringLiteral("¥99元 / 永久激活"));
    QCOMPARE(c.child<QLabel>(QStringLiteral("lbl_version"))->text(), QStringLiteral("Plandrix 2024"));
    QCOMPARE(c.child<QLabel>(QStringLiteral("lbl_Instructions"))->text(),
             QStringLiteral("Plandrix 2024 软件下载 "));
    // The 50 x 50 picture is scaled up to the 140 x 140 area, so small codes are enlarged as well
    // as big ones reduced.
    QCOMPARE(c.qrLabel()->pixmap(Qt::ReturnByValue).size(), QSize(140, 140));
    QVERIFY(c.alipayButton()->isVisible());
    QVERIFY(!c.child<QPushButton>(QStringLiteral("btn_wxpay"))->isVisible());
}

// While the page is up the Alipay button shows the code already held; after a return to the home
// view the code is gone and has to be fetched again.
void PurchaseTest::alipayButtonShowsTheHeldCode()
{
    Checkout c;
    c.buy();
    TRY_VERIFY_WITH_TIMEOUT(c.paymentPageWithCode(), patienceMs);
    // The cache key identifies the pixmap's data, so a different key after the press shows that
    // the picture was set anew, even though it looks the same.
    const qint64 shownCode = c.qrLabel()->pixmap(Qt::ReturnByValue).cacheKey();
    const int markedLength = c.alipayButton()->styleSheet().size();

    QTest::mouseClick(c.alipayButton(), Qt::LeftButton);
    QVERIFY(c.qrLabel()->pixmap(Qt::ReturnByValue).cacheKey() != shownCode);
    // A press appends the mark to the existing style sheet, so the text grows by exactly one mark.
    QCOMPARE(c.alipayButton()->styleSheet().size(), markedLength + alipayMark.size());

    // Back and forth: the code was dropped, so the button asks for it again, once.
    QTest::mouseClick(c.returnButton(), Qt::LeftButton);
    QVERIFY(c.homeView()->isVisible());
    QVERIFY(c.paymentView()->isHidden());
    QTest::mouseClick(c.alipayButton(), Qt::LeftButton);
    TRY_VERIFY_WITH_TIMEOUT(c.paymentView()->isVisible(), patienceMs);
    // One request belongs to the purchase and one to the press after the return. The press while
    // the code was held added none.
    QCOMPARE(c.server.requestCount(alipayPath), 2);
}

// Leaving the payment page does not give the order up: the poll goes on and a later payment is
// still confirmed.
void PurchaseTest::returnKeepsPolling()
{
    Checkout c;
    c.buy();
    TRY_VERIFY_WITH_TIMEOUT(c.paymentPageWithCode(), patienceMs);
    QTest::mouseClick(c.returnButton(), Qt::LeftButton);
    QVERIFY(c.homeView()->isVisible());
    // Taken after the return, so the further question awaited below was asked with the page
    // already closed.
    const int polls = c.server.requestCount(payStatusPath);
    TRY_VERIFY_WITH_TIMEOUT(c.server.requestCount(payStatusPath) >= polls + 1, patienceMs);
    QCOMPARE(bodyOf(c.server.requests(payStatusPath).last()), (QJsonObject {{"order_no", "SO-1"}}));

    // Paid later: still confirmed.
    c.servePayStatus(2, QStringLiteral("SO-1"));
    TRY_VERIFY_WITH_TIMEOUT(c.lookupWindow() && c.lookupWindow()->isVisible(), patienceMs);
}

// A refusal leaves the window ready for another try, and that try gets its own page and code.
void PurchaseTest::refusedOrderIsNoPaymentPage()
{
    Checkout c;
    c.server.setReply(newOrderPath, F::failure(QStringLiteral("price mismatch")));
    c.buy();
    // Waits until the window has handled the answer, not just until the server has sent it, since
    // the button and the views change only on handling.
    TRY_COMPARE_WITH_TIMEOUT(c.observed.handled(QStringLiteral("/order/wxchat_url/")), 1, patienceMs);
    QVERIFY(c.buyButton()->isEnabled());
    QVERIFY(c.homeView()->isVisible());
    QVERIFY(c.paymentView()->isHidden());

    // Nothing was asked for the refused order: the only code request is the next order's.
    c.serveNewOrder(QStringLiteral("SO-2"));
    c.buy();
    TRY_VERIFY_WITH_TIMEOUT(c.paymentPageWithCode(), patienceMs);
    QCOMPARE(c.server.requestCount(alipayPath), 1);
    QCOMPARE(bodyOf(c.server.requests(alipayPath).first()), (QJsonObject {{"order_no", "SO-2"}}));
}

// A picture that is not square keeps its proportions: 300 x 200 reduced to a width of 140 gives a
// height of 200 * 140 / 300 = 93.3, so 93.
void PurchaseTest::qrCodeFitsTheLabel()
{
    Checkout c;
    c.serveAlipay(QSize(300, 200));
    c.buy();
    TRY_VERIFY_WITH_TIMEOUT(c.paymentPageWithCode(), patienceMs);
    QCOMPARE(c.qrLabel()->pixmap(Qt::ReturnByValue).size(), QSize(140, 93));
    // The label keeps its own size of 146 x 146; the picture adapts to it and not the other way
    // round.
    QCOMPARE(c.qrLabel()->size(), QSize(146, 146));
}

// Version names come from the service, and QLabel by default guesses whether a text is rich text,
// so a name with tags would be shown formatted.
void PurchaseTest::serviceTextIsNotMarkup()
{
    Checkout c({F::version(7, QStringLiteral("<b>Pro</b>"), QStringLiteral("99.00"), QStringLiteral("0"))});
    c.buy();
    TRY_VERIFY_WITH_TIMEOUT(c.paymentPageWithCode(), patienceMs);
    auto *version = c.child<QLabel>(QStringLiteral("lbl_version"));
    QCOMPARE(version->text(), QStringLiteral("<b>Pro</b>"));
    // text() returns the string as it was set whatever the format, so the format has to be checked
    // too.
    QCOMPARE(version->textFormat(), Qt::PlainText);
    QCOMPARE(c.child<QLabel>(QStringLiteral("lbl_Instructions"))->text(),
             QStringLiteral("<b>Pro</b> 软件下载 "));
}

// Every answer from a button or a key keeps the window open; closing the box itself closes the
// window as well. That split is the last column.
void PurchaseTest::couponOffer_data()
{
    QTest::addColumn<bool>("onPaymentPage");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("windowStaysOpen");
    // On the payment page every answer drops the order and places a new one with the coupon.
    QTest::newRow("home, 确定") << false << "yes" << true;
    QTest::newRow("home, 取消") << false << "no" << true;
    QTest::newRow("home, Enter") << false << "enter" << true;
    // Escape is an answer like 取消 here, while the title bar's close button is not.
    QTest::newRow("home, Escape") << false << "escape" << true;
    QTest::newRow("home, box closed") << false << "close" << false;
    QTest::newRow("payment, 确定") << true << "yes" << true;
    QTest::newRow("payment, 取消") << true << "no" << true;
    QTest::newRow("payment, box closed") << true << "close" << false;
}

// Closes the window once from the home view or the payment page, answers the offer, and then
// checks what became of the window, the order and the coupon.
void PurchaseTest::couponOffer()
{
    QFETCH(bool, onPaymentPage);
    QFETCH(QString, answer);
    QFETCH(bool, windowStaysOpen);
    Checkout c;
    if (onPaymentPage) {
        c.buy();
        TRY_VERIFY_WITH_TIMEOUT(c.paymentPageWithCode(), patienceMs);
    }
    // The next order gets another number, so the order that replaces the one on the page can be
    // told from it.
    c.serveNewOrder(QStringLiteral("SO-2"));
    const int ordersBefore = c.server.requestCount(newOrderPath);
    LogCapture log;

    QString title;
    int defaultButton = 0;
    // The handler runs while close() below is still waiting for the box, so the values it stores
    // are ready when close() returns.
    c.whenModalOpens([&](QWidget *widget) {
        auto *box = qobject_cast<CustomMessageBox *>(widget);
        QVERIFY(box);
        title = box->windowTitle();
        defaultButton = box->standardButton(box->defaultButton());
        if (answer == QLatin1String("yes"))
            box->button(QMessageBox::Yes)->click();
        else if (answer == QLatin1String("no"))
            box->button(QMessageBox::No)->click();
        else if (answer == QLatin1String("enter"))
            QTest::keyClick(box, Qt::Key_Return);
        else if (answer == QLatin1String("escape"))
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->close();
    });
    c.window->close();

    QCOMPARE(title, QStringLiteral("CAD"));
    QCOMPARE(defaultButton, int(QMessageBox::No));
    QCOMPARE(c.window->isVisible(), windowStaysOpen);
    QCOMPARE(log.count(QStringLiteral("QMessageBox closed by the close button!")), answer == "close" ? 1 : 0);
    if (onPaymentPage) {
        // A child of a closed window does not count as visible, so the home view is only checked
        // when the window stays.
        QVERIFY(c.homeView()->isVisible() || !windowStaysOpen);
        QVERIFY(c.paymentView()->isHidden());
        TRY_COMPARE_WITH_TIMEOUT(c.server.requestCount(newOrderPath), ordersBefore + 1, patienceMs);
        const QJsonObject body = bodyOf(c.server.requests(newOrderPath).last());
        // 99.00 less the coupon of 10.00. This holds for 取消 and for the closed box too, not just
        // for 确定.
        QCOMPARE(body.value(QStringLiteral("price")).toDouble(), 89.0);
    } else {
        // From the home view there was no order to replace, so the offer places none; the discount
        // waits for the next purchase.
        QCOMPARE(c.observed.ordersRequested.size(), 0);
    }

    // Offered once: the next close goes through without a box.
    if (windowStaysOpen) {
        bool boxAgain = false;
        // Watches for 300 ms and accepts that no box appears. If one does, it is closed so that
        // close() can return and the test can report it.
        c.whenModalOpens(
            [&](QWidget *box) {
                boxAgain = true;
                box->close();
            },
            300, true);
        c.window->close();
        QVERIFY(!boxAgain);
        QVERIFY(!c.window->isVisible());
    }
}

// The columns are the discounts of the catalogue's versions, the index of the version bought or a
// negative number for none, and the text the offer has to contain.
void PurchaseTest::couponAmount_data()
{
    CouponCases::addRows();
}

// Checks which version's discount the offer names, with and without an order on the payment page.
void PurchaseTest::couponAmount()
{
    QFETCH(QStringList, discounts);
    QFETCH(int, chosen);
    QFETCH(QString, shown);
    QJsonArray catalogue;
    // Ids start at 1 and names at "V1", so row index 0 is id 1. The list prices are all alike,
    // which leaves the discount as the only price that differs.
    for (int index = 0; index < discounts.size(); ++index)
        catalogue.append(F::version(index + 1, QStringLiteral("V%1").arg(index + 1), QStringLiteral("99.00"),
                                    discounts.at(index)));
    Checkout c(catalogue);
    // A negative index means closing from the home view with nothing bought; otherwise the version
    // is bought first and the offer comes up over its payment page.
    if (chosen >= 0) {
        c.chooser()->setCurrentIndex(chosen);
        c.buy();
        TRY_VERIFY_WITH_TIMEOUT(c.paymentPageWithCode(), patienceMs);
    }
    QString label;
    c.whenModalOpens([&](QWidget *box) {
        // Qt gives this object name to the label that holds a QMessageBox's text, so the check
        // reads what the box displays.
        label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))->text();
        qobject_cast<QMessageBox *>(box)->button(QMessageBox::Yes)->click();
    });
    c.window->close();
    QVERIFY2(label.contains(shown), qPrintable(label));
}

// Covers a box that ends with neither a button nor its close button.
void PurchaseTest::couponBoxEndedOtherwise()
{
    Checkout c;
    QString title;
    QString text;
    // The second box opens after the first has ended but still within the same close(), so its
    // handler is registered from inside the first one.
    c.whenModalOpens([&](QWidget *offer) {
        c.whenModalOpens([&](QWidget *widget) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            title = box->windowTitle();
            text = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        // Ends the dialog with code 0, which is no standard button's value, so the window's
        // handling of the known answers does not apply.
        qobject_cast<QDialog *>(offer)->done(0);
    });
    c.window->close();
    QCOMPARE(title, QStringLiteral("Response"));
    QCOMPARE(text, QStringLiteral("You clic11!"));
    QVERIFY(!c.window->isVisible());

    // The flags were left alone: shown again, the window offers the coupon again.
    c.window->show();
    bool offeredAgain = false;
    c.whenModalOpens([&](QWidget *box) {
        offeredAgain = qobject_cast<CustomMessageBox *>(box) != nullptr;
        qobject_cast<QMessageBox *>(box)->button(QMessageBox::Yes)->click();
    });
    c.window->close();
    QVERIFY(offeredAgain);
}

// Answers slower than the poll: questions about the left order are still out when the new
// order is paid, and the new order is confirmed all the same.
void PurchaseTest::slowAnswersConfirmTheNewOrder()
{
    TruthfulCheckout c;
    // A plan is consulted for each call and sets the delay or the outcome through its pointers;
    // what it leaves alone keeps its normal course. An answer after 3000 ms is slower than the
    // 2000 ms poll, both scaled alike.
    c.service.setPlan([](const QString &call, const QString &, int *delayMs, FakeStorefront::Outcome *) {
        if (call == QLatin1String("/order/pay_status/"))
            *delayMs = TestTimes::scaled(3000);
    });
    c.buyNewOrder();
    TRY_VERIFY_WITH_TIMEOUT(c.pageOfNewOrder(), patienceMs);
    const QString left = c.lastOrder();
    // The latest question has only just been asked, so its answer is still about three seconds
    // away when the customer returns and buys again.
    TRY_VERIFY_WITH_TIMEOUT(c.questionsAbout(left) >= 2, patienceMs);
    QTest::mouseClick(c.returnButton(), Qt::LeftButton);
    c.buyNewOrder();
    TRY_VERIFY_WITH_TIMEOUT(c.pageOfNewOrder(), patienceMs);
    const QString bought = c.lastOrder();
    QVERIFY(bought != left);
    QVERIFY(c.service.pay(bought));

    // Longer than usual, because the new order may have to wait for slow answers before a question
    // about it is asked and answered.
    TRY_VERIFY_WITH_TIMEOUT(c.lookupShown(), 15000);
    QCOMPARE(c.firstRow().first(), bought);
    QVERIFY(c.homeView()->isVisible());
    QVERIFY(c.paymentView()->isHidden());
    TRY_COMPARE_WITH_TIMEOUT(c.server.requestCount(QStringLiteral("/hc")), 1, patienceMs);
}

// A repurchase the service refuses leaves the held order, and the details of its row, alone.
void PurchaseTest::refusedRepurchaseKeepsTheHeldOrder()
{
    // The two versions differ in name, price and link, so a row that mixed the details of one
    // purchase with the other would show at once.
    TruthfulCheckout c(
        {F::version(7, QStringLiteral("Plandrix Standard"), QStringLiteral("99.00"), QStringLiteral("10"),
                    QStringLiteral("https://downloads.test/standard.zip")),
         F::version(8, QStringLiteral("Plandrix Pro"), QStringLiteral("199.00"), QStringLiteral("20"),
                    QStringLiteral("https://downloads.test/pro.zip"))});
    c.buyNewOrder(QStringLiteral("13911112222"));
    TRY_VERIFY_WITH_TIMEOUT(c.pageOfNewOrder(), patienceMs);
    const QString held = c.lastOrder();
    QTest::mouseClick(c.returnButton(), Qt::LeftButton);

    c.service.setPlan([](const QString &call, const QString &, int *, FakeStorefront::Outcome *outcome) {
        if (call == QLatin1String("/order/wxchat_url/"))
            *outcome = FakeStorefront::Outcome::Refuse;
    });
    c.chooser()->setCurrentIndex(1);
    c.buy(QStringLiteral("13733334444"));
    // Two answers handled: the order that was placed and the one refused just now. Paying before
    // the refusal is handled would not test whether the refusal disturbs the held order.
    TRY_COMPARE_WITH_TIMEOUT(c.observed.handled(QStringLiteral("/order/wxchat_url/")), 2, patienceMs);
    QVERIFY(c.buyButton()->isEnabled());

    QVERIFY(c.service.pay(held));
    TRY_VERIFY_WITH_TIMEOUT(c.lookupShown(), patienceMs);
    // Phone, version and price are those of the first purchase, although the chooser and the phone
    // field already hold the values of the refused one.
    QCOMPARE(
        c.firstRow(),
        (QStringList {held, "13911112222", "Plandrix Standard", "2026-12-16 10:11:12", "99.00", "已支付"}));
    // Must exist before the click, so that the link is recorded as it is opened.
    UrlRecorder browser;
    QTest::mouseClick(c.orderTable()->cellWidget(0, 6)->findChildren<QPushButton *>().first(),
                      Qt::LeftButton);
    QCOMPARE(browser.opened, (QList<QUrl> {QUrl(QStringLiteral("https://downloads.test/standard.zip"))}));
}

void PurchaseTest::paymentDuringCouponOfferStartsNoSecondPurchase_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("windowStaysOpen");
    QTest::newRow("确定") << "yes" << true;
    QTest::newRow("取消") << "no" << true;
    QTest::newRow("box closed") << "close" << false;
}

// The box runs its own event loop: an order paid while it is open is not bought again.
void PurchaseTest::paymentDuringCouponOfferStartsNoSecondPurchase()
{
    QFETCH(QString, answer);
    QFETCH(bool, windowStaysOpen);
    TruthfulCheckout c;
    c.buyNewOrder();
    TRY_VERIFY_WITH_TIMEOUT(c.pageOfNewOrder(), patienceMs);
    const QString order = c.lastOrder();

    bool confirmedWhileOpen = false;
    // Pays from inside the handler and then waits with qWaitFor(), which keeps events running. The
    // poll can so confirm the payment while close() is still waiting for the answer to the offer.
    c.whenModalOpens(
        [&](QWidget *widget) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            c.service.pay(order);
            confirmedWhileOpen = QTest::qWaitFor([&] { return c.lookupShown(); }, 10000);
            if (answer == QLatin1String("yes"))
                box->button(QMessageBox::Yes)->click();
            else if (answer == QLatin1String("no"))
                box->button(QMessageBox::No)->click();
            else
                box->close();
        },
        5000);
    c.window->close();

    QVERIFY(confirmedWhileOpen);
    QCOMPARE(c.window->isVisible(), windowStaysOpen);
    // One purchase in both counts: the window neither asked for a second order nor sent one,
    // although on an unpaid order any of these answers would replace it.
    QCOMPARE(c.observed.ordersRequested.size(), 1);
    QCOMPARE(c.server.requestCount(newOrderPath), 1);
    QVERIFY(c.homeView()->isVisible() || !windowStaysOpen);
    QVERIFY(c.paymentView()->isHidden());
    TRY_COMPARE_WITH_TIMEOUT(c.server.requestCount(QStringLiteral("/hc")), 1, patienceMs);

    // The coupon was offered and taken all the same: the next order carries it.
    if (windowStaysOpen) {
        c.buyNewOrder();
        TRY_VERIFY_WITH_TIMEOUT(c.pageOfNewOrder(), patienceMs);
        // The price on the service's side: 99.00 less the accepted 10.00.
        QCOMPARE(c.service.order(c.lastOrder()).price, 89.0);
    }
}

// Two versions share a name but differ in id, price and link. The purchase has to follow the
// position chosen, as a search by name would find the first one.
void PurchaseTest::chosenOfSameNamedVersionsIsBought()
{
    TruthfulCheckout c(
        {F::version(7, QStringLiteral("Plandrix"), QStringLiteral("99.00"), QStringLiteral("0"),
                    QStringLiteral("https://downloads.test/first.zip")),
         F::version(8, QStringLiteral("Plandrix"), QStringLiteral("199.00"), QStringLiteral("0"),
                    QStringLiteral("https://downloads.test/second.zip"))});
    c.chooser()->setCurrentIndex(1);
    c.buyNewOrder();
    TRY_VERIFY_WITH_TIMEOUT(c.pageOfNewOrder(), patienceMs);
    const QJsonObject body = bodyOf(c.server.requests(newOrderPath).first());
    QCOMPARE(body.value(QStringLiteral("version_id")).toInt(), 8);
    QCOMPARE(body.value(QStringLiteral("price")).toDouble(), 199.0);
    QCOMPARE(c.priceLabel()->text(), QStringLiteral("¥199元 / 永久激活"));

    QVERIFY(c.service.pay(c.lastOrder()));
    TRY_VERIFY_WITH_TIMEOUT(c.lookupShown(), patienceMs);
    // The row's price comes from the chosen version as well, not from the first one of that name.
    QCOMPARE(c.firstRow().at(4), QStringLiteral("199.00"));
}

// The row shows what the order was placed at, as the service's own list does.
void PurchaseTest::discountedOrderRowShowsItsAmount()
{
    TruthfulCheckout c;
    c.acceptCoupon();
    QVERIFY(c.window->isVisible());
    c.buyNewOrder();
    TRY_VERIFY_WITH_TIMEOUT(c.pageOfNewOrder(), patienceMs);
    // Checked at the service first, so that the row below is compared with an amount known to be
    // the order's: 89, listed with two decimals as 89.00.
    QCOMPARE(c.service.order(c.lastOrder()).price, 89.0);
    QVERIFY(c.service.pay(c.lastOrder()));
    TRY_VERIFY_WITH_TIMEOUT(c.lookupShown(), patienceMs);
    QCOMPARE(c.firstRow().at(4), QStringLiteral("89.00"));
}

// Rows left from an earlier search give way to the newly paid order instead of staying beside it.
void PurchaseTest::paidOrderReplacesEarlierRows()
{
    TruthfulCheckout c;
    // Builds one entry in the form the lookup call returns. One of the two entries is paid and the
    // other is not, so both kinds are in the table before the purchase.
    const auto listed = [](const char *orderNo, int status) {
        return QJsonObject {{"order_no", orderNo},
                            {"mobile", "13800138000"},
                            {"version", "Plandrix 2023"},
                            {"updated_at", "2025-01-01T08:00:00"},
                            {"order_price", "59.00"},
                            {"status", status},
                            {"download_link", "https://downloads.test/old.zip"}};
    };
    c.server.setReply(F::path(QStringLiteral("/order/mobile/")),
                      F::envelope({{"list", QJsonArray {listed("OLD-1", 2), listed("OLD-2", 0)}}}));
    QTest::mouseClick(c.child<QPushButton>(QStringLiteral("btn_order")), Qt::LeftButton);
    QVERIFY(c.lookupWindow());
    c.lookupWindow()
        ->findChild<QLineEdit *>(QStringLiteral("lineEdit_Search"))
        ->setText(QStringLiteral("13800138000"));
    QTest::mouseClick(c.lookupWindow()->findChild<QPushButton *>(QStringLiteral("btn_Search")),
                      Qt::LeftButton);
    TRY_COMPARE_WITH_TIMEOUT(c.orderTable()->rowCount(), 2, patienceMs);

    c.buyNewOrder();
    TRY_VERIFY_WITH_TIMEOUT(c.pageOfNewOrder(), patienceMs);
    QVERIFY(c.service.pay(c.lastOrder()));
    // The lookup window is already open from the search, so its being shown proves nothing; the
    // order number in the first row tells when the payment has been listed.
    TRY_VERIFY_WITH_TIMEOUT(c.firstRow().value(0) == c.lastOrder(), patienceMs);
    QCOMPARE(c.orderTable()->rowCount(), 1);
    QCOMPARE(c.firstRow().at(5), QStringLiteral("已支付"));
}

// The poll's first tick is a full interval after the window is built, not at once.
void PurchaseTest::firstPollComesOneIntervalAfterConstruction()
{
    F f;
    f.serveCatalogue(
        {F::version(7, QStringLiteral("Plandrix"), QStringLiteral("99.00"), QStringLiteral("0"))});
    FakeStorefront service(f.server);
    QElapsedTimer sinceConstruction;
    // Started before the window is built, so the time measured can only be longer than the timer's
    // own, never shorter.
    sinceConstruction.start();
    f.open(1);
    f.phoneField()->setText(QStringLiteral("13800138000"));
    QTest::mouseClick(f.buyButton(), Qt::LeftButton);
    TRY_VERIFY_WITH_TIMEOUT(f.paymentView()->isVisible(), patienceMs);
    // The page came up and no question has been sent: an order that is not called paid waits for
    // the timer.
    QCOMPARE(f.server.requestCount(payStatusPath), 0);
    TRY_COMPARE_WITH_TIMEOUT(f.server.requestCount(payStatusPath), 1, patienceMs);
    // A coarse timer may fire up to 5 % early; never a whole interval early.
    QVERIFY2(sinceConstruction.elapsed() >= f.settings.pollIntervalMs * 95 / 100,
             qPrintable(QString::number(sinceConstruction.elapsed())));
    // The bare fixture has no destructor that does this, unlike TruthfulCheckout, so the service
    // is stopped by hand.
    service.stop();
}

// The box the close handler really shows: its own flags, title and icon set, "取消" then "确定",
// with the focus on "取消", so that Enter answers No.
void PurchaseTest::couponBoxAsTheCustomerSeesIt()
{
    Checkout c;
    c.buy();
    TRY_VERIFY_WITH_TIMEOUT(c.paymentPageWithCode(), patienceMs);
    // Problems are collected and checked after close(). A QVERIFY inside the handler would return
    // from the handler alone, leaving the box open and close() waiting.
    QString problems;
    QAbstractButton *pressed = nullptr;
    c.whenModalOpens([&](QWidget *widget) {
        auto *box = qobject_cast<CustomMessageBox *>(widget);
        QAbstractButton *yes = box->button(QMessageBox::Yes);
        QAbstractButton *no = box->button(QMessageBox::No);
        // Finds the layout that directly holds a button, by asking each horizontal layout in the
        // box for its index; null if none does.
        const auto row = [&](QAbstractButton *button) -> QHBoxLayout * {
            for (QHBoxLayout *layout : box->findChildren<QHBoxLayout *>()) {
                if (layout->indexOf(button) >= 0)
                    return layout;
            }
            return nullptr;
        };
        if (!(box->windowFlags() & Qt::CustomizeWindowHint))
            problems += QStringLiteral("flags not set yet; ");
        // Laid out as it is for its first paint.
        QCoreApplication::sendPostedEvents(box, QEvent::LayoutRequest);
        // The buttons sit in a nested widget, so their positions are converted to the box's
        // coordinates before they are compared.
        const int noX = no->mapTo(box, QPoint()).x();
        const int yesX = yes->mapTo(box, QPoint()).x();
        if (noX >= yesX)
            problems += QStringLiteral("取消 (x %1) is not left of 确定 (x %2); ").arg(noX).arg(yesX);
        // The box's own focus: what has the keyboard once the box is the active window.
        if (box->focusWidget() != no)
            problems += QStringLiteral("取消 has no focus; ");
        // Both buttons whole inside the box as it sized itself for the screen.
        for (QAbstractButton *button : {no, yes}) {
            // The button's whole rectangle in the box's coordinates, so one that is cut at any
            // edge is reported.
            const QRect shown(button->mapTo(box, QPoint()), button->size());
            if (!box->rect().contains(shown))
                problems += QStringLiteral("%1 at %2,%3 %4x%5 is cut by the box's %6x%7; ")
                                .arg(button->text())
                                .arg(shown.x())
                                .arg(shown.y())
                                .arg(shown.width())
                                .arg(shown.height())
                                .arg(box->width())
                                .arg(box->height());
        }
        QHBoxLayout *buttonRow = row(no);
        // Counted from 0 the row is stretch, 取消, spacer, 确定, spacer, stretch: the buttons are
        // items 1 and 3 of 6.
        if (!buttonRow || buttonRow->indexOf(no) != 1 || buttonRow->indexOf(yes) != 3
            || buttonRow->count() != 6)
            problems
                += QStringLiteral("the button row is not stretch, 取消, spacer, 确定, spacer, stretch; ");
        // Connected only now, so that the press recorded is the one made by Enter below.
        QObject::connect(box, &QMessageBox::buttonClicked,
                         [&](QAbstractButton *button) { pressed = button; });
        QTest::keyClick(box, Qt::Key_Return);
        if (pressed != no)
            problems += QStringLiteral("Enter did not answer 取消; ");
        // If Enter did not end the box, this does; otherwise close() would never return and the
        // problem would not be reported.
        if (box->isVisible())
            no->click();
    });
    c.window->close();
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
}

void PurchaseTest::paymentWhileCouponOfferIsOpenIsNotLost_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("确定") << "yes";
    QTest::newRow("取消") << "no";
}

// The buyer pays while the offer is open, and the question that will say so is still out when the
// offer is answered: the payment is confirmed, and no code of a second order is put up to pay.
void PurchaseTest::paymentWhileCouponOfferIsOpenIsNotLost()
{
    QFETCH(QString, answer);
    TruthfulCheckout c;
    // The code of an order takes twice as long as a status answer. After the offer is answered,
    // the news of the payment therefore arrives before the replacement order's code could be
    // shown.
    c.service.setPlan([](const QString &call, const QString &, int *delayMs, FakeStorefront::Outcome *) {
        if (call == QLatin1String("/order/pay_status/"))
            *delayMs = TestTimes::scaled(1500);
        else if (call == QLatin1String("/order/ali_url/"))
            *delayMs = TestTimes::scaled(3000);
    });
    c.buyNewOrder();
    TRY_VERIFY_WITH_TIMEOUT(c.pageOfNewOrder(), patienceMs);
    const QString paid = c.lastOrder();

    bool questionOut = false;
    c.whenModalOpens([&](QWidget *widget) {
        c.service.pay(paid);
        // Counted after the payment, so the next question is sure to find the order paid. The
        // offer is answered as soon as that question arrives, with its answer still 1500 ms
        // (scaled) away.
        const int asked = c.questionsAbout(paid);
        questionOut = QTest::qWaitFor([&] { return c.questionsAbout(paid) > asked; }, patienceMs);
        auto *box = qobject_cast<QMessageBox *>(widget);
        box->button(answer == QLatin1String("yes") ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    c.window->close();
    QVERIFY(questionOut);
    QVERIFY(c.window->isVisible());

    TRY_VERIFY_WITH_TIMEOUT(c.lookupShown(), patienceMs);
    QCOMPARE(c.firstRow().value(0), paid);
    QCOMPARE(c.observed.paymentsConfirmed, QStringList {paid});
    TRY_COMPARE_WITH_TIMEOUT(c.server.requestCount(QStringLiteral("/hc")), 1, patienceMs);

    // The purchase the answer started in its place ends without a page to pay.
    TRY_VERIFY_WITH_TIMEOUT(c.buyButton()->isEnabled(), patienceMs);
    // The replacement order was created at the service all the same; what must not happen is that
    // its page appears after the first order has been confirmed.
    QCOMPARE(c.service.orders().size(), 2);
    QVERIFY(c.paymentView()->isHidden());
    QVERIFY(c.homeView()->isVisible());
}

// A held order whose questions fail while a new order is slow to come: the overlay and the disabled
// buy button belong to the new order, so further clicks place nothing.
void PurchaseTest::unrelatedFailureLeavesTheOverlay()
{
    TruthfulCheckout c;
    c.buyNewOrder();
    TRY_VERIFY_WITH_TIMEOUT(c.pageOfNewOrder(), patienceMs);
    const QString held = c.lastOrder();
    QTest::mouseClick(c.returnButton(), Qt::LeftButton);

    // Questions about the held order fail at once while the new order takes 3000 ms (scaled), so a
    // failure arrives with the purchase still under way.
    c.service.setPlan(
        [](const QString &call, const QString &, int *delayMs, FakeStorefront::Outcome *outcome) {
            if (call == QLatin1String("/order/pay_status/"))
                *outcome = FakeStorefront::Outcome::Fail;
            else if (call == QLatin1String("/order/wxchat_url/"))
                *delayMs = TestTimes::scaled(3000);
        });
    c.buy(QStringLiteral("13911112222"));
    QVERIFY(!c.buyButton()->isEnabled());
    // The check below means something only once a failure has been handled, so that is awaited
    // first.
    TRY_VERIFY_WITH_TIMEOUT(c.observed.failures.contains(QStringLiteral("/order/pay_status/")), patienceMs);
    QVERIFY2(!c.buyButton()->isEnabled(), "a failed question about the held order freed the buy button");
    for (int click = 0; click < 2; ++click)
        QTest::mouseClick(c.buyButton(), Qt::LeftButton);
    // The held order and the one on its way; the clicks on the disabled button added nothing.
    QCOMPARE(c.observed.ordersRequested.size(), 2);

    TRY_VERIFY_WITH_TIMEOUT(c.paymentView()->isVisible(), patienceMs);
    QCOMPARE(c.service.orders().size(), 2);
    QCOMPARE(c.server.requestCount(newOrderPath), 2);
    // The page shows the new order's own texts, and the held order is still confirmed when paid.
    c.service.setPlan(FakeStorefront::Plan());
    QVERIFY(c.service.pay(held));
    TRY_VERIFY_WITH_TIMEOUT(c.lookupShown(), patienceMs);
    // The phone number is the one the held order was bought with, not the 13911112222 of the order
    // now on the page.
    QCOMPARE(c.firstRow().mid(0, 2), (QStringList {held, QStringLiteral("13800138000")}));
}

// "is_pay" true while the status never says paid: the order is paid for like any other.
void PurchaseTest::saidPaidButUnpaidOrderShowsItsCode()
{
    TruthfulCheckout c;
    // The order's answer claims payment while the status call keeps telling the truth. In
    // alreadyPaidOrderSkipsThePage() both say paid, and there the page is skipped.
    c.service.setClaimPaid(true);
    c.buy();
    TRY_VERIFY_WITH_TIMEOUT(c.paymentView()->isVisible() && !c.qrLabel()->pixmap(Qt::ReturnByValue).isNull(),
                            patienceMs);
    QVERIFY(c.buyButton()->isEnabled());
    QVERIFY(c.service.pay(c.lastOrder()));
    TRY_VERIFY_WITH_TIMEOUT(c.lookupShown(), patienceMs);
    QCOMPARE(c.firstRow().value(0), c.lastOrder());
}

// A repeat purchase answered with the number of an order paid already, "is_pay" true: no second
// confirmation, no second notice.
void PurchaseTest::repeatPurchaseOfPaidOrderIsConfirmedOnce()
{
    TruthfulCheckout c;
    c.buyNewOrder();
    TRY_VERIFY_WITH_TIMEOUT(c.pageOfNewOrder(), patienceMs);
    const QString paid = c.lastOrder();
    QVERIFY(c.service.pay(paid));
    TRY_VERIFY_WITH_TIMEOUT(c.lookupShown(), patienceMs);

    // The next purchase is answered with the paid number and creates no new order, so it uses
    // buy(): the count that pageOfNewOrder() waits for would not be reached.
    c.service.setReuseOrder(paid);
    c.buy();
    TRY_COMPARE_WITH_TIMEOUT(c.observed.handled(QStringLiteral("/order/wxchat_url/")), 2, patienceMs);
    TRY_VERIFY_WITH_TIMEOUT(c.buyButton()->isEnabled(), patienceMs);
    // Compared as a whole list, so a second entry for the same number would fail as well.
    QCOMPARE(c.observed.paymentsConfirmed, QStringList {paid});
    TRY_COMPARE_WITH_TIMEOUT(c.server.requestCount(QStringLiteral("/hc")), 1, patienceMs);
    QVERIFY(c.homeView()->isVisible());
}

// The answer belongs to the question it answers; an "order_no" of the service's own overrides nothing.
void PurchaseTest::paidAnswerWithItsOwnOrderNumberIsConfirmed()
{
    TruthfulCheckout c;
    // The status answers now carry a number that no order of the window has. If the window went by
    // it, the paid order would not be found.
    c.service.setOrderNumberInAnswers(QStringLiteral("TRADE-20261217-0001"));
    c.buyNewOrder();
    TRY_VERIFY_WITH_TIMEOUT(c.pageOfNewOrder(), patienceMs);
    QVERIFY(c.service.pay(c.lastOrder()));
    TRY_VERIFY_WITH_TIMEOUT(c.lookupShown(), patienceMs);
    QCOMPARE(c.firstRow().value(0), c.lastOrder());
}

// Answers that hang: one question about the order is out at a time, and the other calls get through.
void PurchaseTest::hangingQuestionsDoNotPileUp()
{
    // The client gives a question 20 s, far longer than this test waits.
    TruthfulCheckout c(
        {F::version(7, QStringLiteral("Plandrix 2024"), QStringLiteral("99.00"), QStringLiteral("10.00"))},
        20000);
    c.buyNewOrder();
    TRY_VERIFY_WITH_TIMEOUT(c.pageOfNewOrder(), patienceMs);
    const QString order = c.lastOrder();
    // From here the answers about this order are withheld until release(), while the questions are
    // still recorded as they arrive.
    c.service.hold(order);
    const int before = c.questionsAbout(order);
    TRY_VERIFY_WITH_TIMEOUT(c.questionsAbout(order) > before, patienceMs);

    // Three ticks of the poll pass while the question hangs.
    auto *poll = c.child<QTimer>(QStringLiteral("payStatusTimer"));
    QVERIFY(poll);
    QSignalSpy ticks(poll, &QTimer::timeout);
    TRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 3, patienceMs);
    // Three ticks passed and only the hanging question was added: a tick sends nothing while one
    // about the order is out.
    QCOMPARE(c.questionsAbout(order), before + 1);

    // The lookup is not queued behind the hanging question.
    c.server.setReply(F::path(QStringLiteral("/order/mobile/")), F::envelope({{"list", QJsonArray {}}}));
    QTest::mouseClick(c.child<QPushButton>(QStringLiteral("btn_order")), Qt::LeftButton);
    c.lookupWindow()
        ->findChild<QLineEdit *>(QStringLiteral("lineEdit_Search"))
        ->setText(QStringLiteral("13800138000"));
    QTest::mouseClick(c.lookupWindow()->searchButton(), Qt::LeftButton);
    TRY_COMPARE_WITH_TIMEOUT(c.server.requestCount(F::path(QStringLiteral("/order/mobile/"))), 1, patienceMs);

    // Once answered, the 2 s cadence goes on.
    c.service.release(order);
    // The hanging question is the first beyond the earlier count, so two show that a new one was
    // sent after the release.
    TRY_VERIFY_WITH_TIMEOUT(c.questionsAbout(order) >= before + 2, patienceMs);
}

// The first purchase's code comes after its overlay has gone, while a second purchase is on its way:
// the page only ever shows one order whole, and the first order is still confirmed as itself.
void PurchaseTest::lateCodeNeverShowsBesideAnotherOrder()
{
    const QJsonArray catalogue
        = {F::version(7, QStringLiteral("Plandrix Standard"), QStringLiteral("99.00"), QStringLiteral("10"),
                      QStringLiteral("https://downloads.test/standard.zip")),
           F::version(8, QStringLiteral("Plandrix Pro"), QStringLiteral("199.00"), QStringLiteral("20"),
                      QStringLiteral("https://downloads.test/pro.zip"))};
    // The first purchase's order comes at 1 s and its code at 4.5 s, but the overlay ends at 4 s.
    // The code request itself takes 3.5 s and so stays within its own limit. The second purchase,
    // clicked at about 4 s, gets its order at 5.5 s, so the late code falls into the gap between.
    const int overlayMs = 4000;
    TruthfulCheckout c(catalogue, overlayMs);
    // The first order comes in 1 s and its code 3.5 s later, past its overlay; the second order comes
    // 1.5 s after its click and its code 1 s after that.
    auto newOrders = std::make_shared<std::atomic<int>>(0);
    auto codes = std::make_shared<std::atomic<int>>(0);
    c.service.setPlan(
        [newOrders, codes](const QString &call, const QString &, int *delayMs, FakeStorefront::Outcome *) {
            if (call == QLatin1String("/order/wxchat_url/"))
                *delayMs = TestTimes::scaled(++*newOrders == 1 ? 1000 : 1500);
            else if (call == QLatin1String("/order/ali_url/"))
                *delayMs = TestTimes::scaled(++*codes == 1 ? 3500 : 1000);
        });

    // After every reply the window handles: a page on screen is one order's, whole, and never under
    // another purchase's overlay.
    QStringList faults;
    // Recognises the order by the colour of the code shown, then requires the version and the
    // price beside it to be that order's. Faults are gathered, because it runs as a slot and
    // cannot end the test from there.
    const auto checkPage = [&] {
        if (!c.paymentView()->isVisible())
            return;
        if (!c.buyButton()->isEnabled())
            faults << QStringLiteral("the page is up under a purchase's overlay");
        const QString version = c.child<QLabel>(QStringLiteral("lbl_version"))->text();
        const QImage code = c.qrLabel()->pixmap(Qt::ReturnByValue).toImage();
        // The codes are of one colour, so the centre pixel stands for the whole picture.
        const QRgb shown = code.isNull() ? 0 : code.pixel(code.rect().center());
        for (const FakeStorefront::Order &order : c.service.orders()) {
            if (QColor(shown) != FakeStorefront::codeColor(order.orderNo))
                continue;
            const QString ordered
                = order.versionId == 7 ? QStringLiteral("Plandrix Standard") : QStringLiteral("Plandrix Pro");
            // The number is formatted without trailing zeros, as on the label: 99 gives ¥99元.
            const QString price = QStringLiteral("¥%1元 / 永久激活").arg(order.price);
            if (version != ordered || c.priceLabel()->text() != price)
                faults << QStringLiteral("%1's code beside %2, %3")
                              .arg(order.orderNo, version, c.priceLabel()->text());
            return;
        }
        faults << QStringLiteral("a code of no order beside %1").arg(version);
    };
    // Slots run in the order they were connected, so this one sees the page after the window's
    // earlier connected handlers have dealt with the same reply. Using the window as context ends
    // the connection with it.
    QObject::connect(c.client(), &HttpClient::responseReceived, c.window.get(), checkPage);
    QObject::connect(c.client(), &HttpClient::errorOccurred, c.window.get(), checkPage);

    c.buyNewOrder(QStringLiteral("13911112222"));
    // Waits for the order alone, since the page of this purchase is not supposed to come.
    TRY_VERIFY_WITH_TIMEOUT(c.service.orders().size() == 1, patienceMs);
    const QString late = c.lastOrder();
    // The overlay gives the first purchase up; the customer buys the other version.
    TRY_VERIFY_WITH_TIMEOUT(c.buyButton()->isEnabled(), patienceMs);
    QVERIFY(c.paymentView()->isHidden());
    c.chooser()->setCurrentIndex(1);
    c.buyNewOrder(QStringLiteral("13733334444"));
    TRY_VERIFY_WITH_TIMEOUT(c.pageOfNewOrder() && c.buyButton()->isEnabled(), patienceMs);
    const QString bought = c.lastOrder();
    QVERIFY(bought != late);
    QCOMPARE(c.server.requestCount(alipayPath), 2);
    // Called once by hand as well, for the state in which the page has come to rest.
    checkPage();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    // Pixel 70,70 is the middle of the 140 x 140 picture.
    QCOMPARE(QColor(c.qrLabel()->pixmap(Qt::ReturnByValue).toImage().pixel(70, 70)),
             FakeStorefront::codeColor(bought));

    // The order whose code came too late is still watched, and confirmed as itself.
    QVERIFY(c.service.pay(late));
    TRY_VERIFY_WITH_TIMEOUT(c.lookupShown(), patienceMs);
    // All the details are those of the first purchase, although the second one has since changed
    // the chooser, the phone field and the page.
    QCOMPARE(c.firstRow(),
             (QStringList {late, QStringLiteral("13911112222"), QStringLiteral("Plandrix Standard"),
                           QStringLiteral("2026-12-16 10:11:12"), QStringLiteral("99.00"),
                           QStringLiteral("已支付")}));
}

// Closing the window while the order of another version is on its way offers that version's coupon,
// and the next order of it carries that discount.
void PurchaseTest::couponOfTheVersionOnItsWay()
{
    TruthfulCheckout c(
        {F::version(7, QStringLiteral("Plandrix Standard"), QStringLiteral("99.00"), QStringLiteral("10")),
         F::version(8, QStringLiteral("Plandrix Pro"), QStringLiteral("199.00"), QStringLiteral("30"))});
    c.buyNewOrder();
    TRY_VERIFY_WITH_TIMEOUT(c.pageOfNewOrder(), patienceMs);
    QTest::mouseClick(c.returnButton(), Qt::LeftButton);

    c.service.setPlan([](const QString &call, const QString &, int *delayMs, FakeStorefront::Outcome *) {
        if (call == QLatin1String("/order/wxchat_url/"))
            *delayMs = TestTimes::scaled(1500);
    });
    // The version ordered before had a coupon of 10 and this one has 30, so the amount in the
    // offer tells which of the two it was made for.
    c.chooser()->setCurrentIndex(1);
    c.buyNewOrder();
    QVERIFY(!c.buyButton()->isEnabled());
    QString offer;
    c.whenModalOpens([&](QWidget *box) {
        offer = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))->text();
        qobject_cast<QMessageBox *>(box)->button(QMessageBox::No)->click();
    });
    c.window->close();
    QVERIFY2(offer.contains(QStringLiteral("【30元优惠券】")), qPrintable(offer));
    QVERIFY(c.window->isVisible());

    TRY_VERIFY_WITH_TIMEOUT(c.pageOfNewOrder() && c.buyButton()->isEnabled(), patienceMs);
    // This order had been sent before the offer came up, so it stays at the full 199.
    QCOMPARE(c.service.order(c.lastOrder()).price, 199.0);
    QTest::mouseClick(c.returnButton(), Qt::LeftButton);
    c.buyNewOrder();
    TRY_VERIFY_WITH_TIMEOUT(c.pageOfNewOrder(), patienceMs);
    QCOMPARE(c.service.order(c.lastOrder()).versionId, 8);
    // 199.00 less 30 is 169. 取消 was pressed, and the coupon counts from the next order all the
    // same.
    QCOMPARE(c.service.order(c.lastOrder()).price, 169.0);
    QCOMPARE(c.priceLabel()->text(), QStringLiteral("¥169元 / 永久激活"));
}

// Every tick of the window's poll asks about the order on the page, and the ticks come every poll
// interval (two seconds in the program) of the window's clock.
void PurchaseTest::heldOrderIsAskedEveryTwoSeconds()
{
    TruthfulCheckout c;
    c.buyNewOrder();
    TRY_VERIFY_WITH_TIMEOUT(c.pageOfNewOrder(), patienceMs);
    const QString order = c.lastOrder();

    auto *poll = c.child<QTimer>(QStringLiteral("payStatusTimer"));
    QVERIFY(poll);
    QElapsedTimer clock;
    QList<qint64> tickTimes;
    QList<int> askedAtTick;
    // Notes for each tick the time and the number of questions that had reached the server by
    // then, so neighbouring entries show what one tick added.
    QObject::connect(poll, &QTimer::timeout, c.window.get(), [&] {
        tickTimes << clock.elapsed();
        askedAtTick << c.questionsAbout(order);
    });
    // The first tick starts the count, so that every gap measured is a whole interval.
    QSignalSpy first(poll, &QTimer::timeout);
    QVERIFY(first.wait(patienceMs));
    // The clock starts at a tick, and what the handler noted for that tick is dropped, as the
    // clock was not running yet.
    clock.start();
    tickTimes.clear();
    askedAtTick.clear();
    const int before = c.questionsAbout(order);
    TRY_VERIFY_WITH_TIMEOUT(tickTimes.size() >= 4, patienceMs);
    // Each tick sent one question, answered before the next tick.
    TRY_COMPARE_WITH_TIMEOUT(c.questionsAbout(order) - before, tickTimes.size(), patienceMs);
    for (int i = 1; i < askedAtTick.size(); ++i)
        QCOMPARE(askedAtTick.at(i) - askedAtTick.at(i - 1), 1);
    // One interval a tick: a timer may come a little early, and a loaded machine late, but a gap of
    // twice the interval is not this poll.
    QList<qint64> gaps {tickTimes.first()};
    for (int i = 1; i < tickTimes.size(); ++i)
        gaps << tickTimes.at(i) - tickTimes.at(i - 1);
    std::sort(gaps.begin(), gaps.end());
    // The median keeps a single delayed tick from failing the test: of 1990, 2000, 2005 and 3900
    // it takes index 2, which is 2005.
    const qint64 median = gaps.at(gaps.size() / 2);
    const int interval = c.settings.pollIntervalMs;
    QCOMPARE(interval, TestTimes::scaled(2000));
    // For an interval of 2000 ms the median has to be at least 1900 and below 3000.
    QVERIFY2(median >= interval * 95 / 100 && median < interval * 3 / 2,
             qPrintable(QStringLiteral("median gap %1 ms, interval %2 ms").arg(median).arg(interval)));
}

// The second column is the start of the reason expected in the log. The rows differ in where the
// code fails: as an image at all, by its real size, by the size its header claims, or for want of
// a code.
void PurchaseTest::unreadableCodeSaysSoAndFetchesAgain_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("why");
    QTest::newRow("not an image") << pngQrText("no picture here") << "code is not an image";
    // One side is a single pixel over the limit of 4096 and the other is tiny, so the limit must
    // hold for each side and not for the area.
    QTest::newRow("refused for its size")
        << pngQrText(solidPng(QSize(4097, 1))) << "image of 4097 x 1 is larger than 4096 x 4096";
    // Refused on its header's word, before anything is decoded.
    QTest::newRow("refused for its claimed size")
        << pngQrText(testData(QStringLiteral("png-claiming-30000x30000.png")))
        << "image of 30000 x 30000 is larger than 4096 x 4096";
    QTest::newRow("no code") << QString() << "no code";
}

// A code the page cannot show says so, and the Alipay button then asks for it again.
void PurchaseTest::unreadableCodeSaysSoAndFetchesAgain()
{
    QFETCH(QString, code);
    QFETCH(QString, why);
    Checkout c;
    c.server.setReply(alipayPath, F::envelope({{QStringLiteral("qrcode"), code}}));
    LogCapture log;
    c.buy();
    // The page comes up in spite of the unusable code, with the message where the picture would
    // be.
    TRY_VERIFY_WITH_TIMEOUT(c.paymentView()->isVisible(), patienceMs);
    QCOMPARE(c.qrLabel()->text(), OrderForm::qrCodeFailureText());
    QVERIFY(c.qrLabel()->pixmap(Qt::ReturnByValue).isNull());
    const QStringList said = log.linesStartingWith(QStringLiteral("[WARNING] Alipay code not shown:"));
    QCOMPARE(said.size(), 1);
    // Only the beginning is compared, from the opening quote on, so more text may follow the
    // reason.
    QVERIFY2(said.first().startsWith(QStringLiteral("[WARNING] Alipay code not shown: \"%1").arg(why)),
             qPrintable(said.first()));

    c.serveAlipay(QSize(120, 120));
    QTest::mouseClick(c.alipayButton(), Qt::LeftButton);
    TRY_VERIFY_WITH_TIMEOUT(!c.qrLabel()->pixmap(Qt::ReturnByValue).isNull(), patienceMs);
    // The failed fetch and the repeated one. The failed code was not kept, or the press would have
    // had nothing to ask for.
    QCOMPARE(c.server.requestCount(alipayPath), 2);
    QCOMPARE(c.qrLabel()->pixmap(Qt::ReturnByValue).size(), QSize(140, 140));
    // The picture must stand as it normally does, whatever alignment the message before it used.
    QVERIFY(c.qrLabel()->alignment() == (Qt::AlignLeft | Qt::AlignVCenter));
    // A good code is held again: the button shows it without asking.
    QTest::mouseClick(c.alipayButton(), Qt::LeftButton);
    QCOMPARE(c.server.requestCount(alipayPath), 2);
}

// Provides main() with the application object that widgets need. The generated moc file is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(PurchaseTest)
#include "tst_purchase.moc"
