/*
 * Drives the storefront's main window against a running sandbox service, from the filled version
 * list to a second order reduced by a coupon. Input goes in through the widgets, and results are
 * read back from the widgets, the captured log, the HttpClient signals and the service itself. The
 * order number read from the first QR code is kept in m_paidOrder and ties the later steps to that
 * purchase. Where something must not happen, such as a second payment notice, the test first
 * counts questions against answers, so that it looks only when no answer is still on its way.
 */
#include "logcapture.h"
#include "net/httpclient.h"
#include "net/storefrontsettings.h"
#include "orders/detailform.h"
#include "patience.h"
#include "qrdecoder.h"
#include "resources/picturebundle.h"
#include "sandboxundertest.h"
#include "shell/mainwindow.h"
#include "store/custommessagebox.h"
#include "trywait.h"
#include "urlrecorder.h"

#include <QComboBox>
#include <QGroupBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString phone = QStringLiteral("13912345678");
// HttpClient passes this tag as the second argument of its signals, and outcomesFor compares it as
// a whole.
const QString statusTag = QStringLiteral("/order/pay_status/");
// Each log line that starts with this is counted by pollsSent as one status question.
const QString pollLine = QStringLiteral("[INFO]获取订单号:");

// A few ticks of the two-second poll, on a machine of any speed.
const int fewTicksMs = patienceMs;

QStringList chooserItems(const QComboBox *chooser)
{
    QStringList items;
    for (int i = 0; i < chooser->count(); ++i)
        items << chooser->itemText(i);
    return items;
}

// Reads the six text columns; column 6 holds a widget instead. A missing item becomes an empty
// string, so the result has six entries and each index is its column number.
QStringList rowTexts(const QTableWidget *table, int row)
{
    QStringList texts;
    for (int column = 0; column < 6; ++column) {
        const QTableWidgetItem *item = table->item(row, column);
        texts << (item ? item->text() : QString());
    }
    return texts;
}

// Picks the button by its text among those in the cell. The result is null if the cell has no
// widget or no such button, so callers check it before use.
QPushButton *downloadButton(const QTableWidget *table, int row)
{
    const QWidget *cell = table->cellWidget(row, 6);
    if (!cell)
        return nullptr;
    for (QPushButton *button : cell->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("下载"))
            return button;
    }
    return nullptr;
}

} // namespace

// The storefront against the real storefront-sandbox: catalogue, purchase, payment through the
// pay page behind the QR code, the payment notice, the order lookup and the coupon on close.
// The steps build on each other and run in declaration order against one service and one window.
class EndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void catalogueFillsTheChooser();
    void purchaseShowsAScannableCode();
    void payingOnThePayPageIsNoticed();
    void exactlyOnePaymentNotice();
    void lookupWindowShowsThePaidOrder();
    void searchListsThePaidOrder();
    void couponRestartsAtTheDiscountedPrice();

private:
    // The text of the QR code on the payment page, as a phone camera would read it.
    QString shownCode() const;
    // The order number behind a pay page address of this service; empty if it is not one.
    QString orderOfPayPage(const QString &address) const;
    int noticeCount() const;
    int pollsSent() const { return m_log->linesStartingWith(pollLine).size(); }
    // Counts replies and failures alike, so a question is settled whichever way it ended.
    int outcomesFor(const QString &tag) const;
    QList<QJsonObject> ordersOfPhone() const;
    QByteArray sandboxOutput() { return m_sandbox.output().right(4000); }

    // Returns null when the window has no such child. The payment page's widgets are missing until
    // the first order's reply creates them.
    template<typename T> T *child(const QString &name) const { return m_window->findChild<T *>(name); }
    detailform *lookupWindow() const;

    // Declared before m_sandbox and so destroyed after it: the folder with the order database
    // outlasts the service that uses it.
    QTemporaryDir m_dir;
    SandboxUnderTest m_sandbox;
    StorefrontSettings m_settings;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<QSignalSpy> m_replies;
    std::unique_ptr<QSignalSpy> m_failures;
    // Set by purchaseShowsAScannableCode. Later steps stop at once if it is still empty.
    QString m_paidOrder;
};

void EndToEndTest::initTestCase()
{
    PictureBundle::load();
    QVERIFY(m_dir.isValid());
    // The database lies in the new temporary folder, so the service starts without earlier orders.
    // The count of three orders in the last step relies on that.
    QVERIFY2(m_sandbox.start({QStringLiteral("--db"), m_dir.filePath(QStringLiteral("orders.sqlite"))}),
             qPrintable(m_sandbox.failure()));

    m_settings = StorefrontSettings::builtIn();
    m_settings.baseUrl = m_sandbox.apiBase() + QStringLiteral("/api/soft");
    // This whole address is also the tag under which outcomesFor finds the reply to the payment
    // notice.
    m_settings.paymentEventUrl = QStringLiteral("http://127.0.0.1:%1/hc").arg(m_sandbox.eventsPort());
    m_settings.transferTimeoutMs = 5000;

    // Created before the window, so lines logged while the window is being built are captured too.
    m_log = std::make_unique<LogCapture>();
    m_window = std::make_unique<MainWindow>(nullptr, m_settings);
    auto *client = m_window->findChild<HttpClient *>();
    QVERIFY(client);
    // Both spies are attached before the wait below runs the event loop, so replies and failures
    // handled from then on are counted.
    m_replies = std::make_unique<QSignalSpy>(client, &HttpClient::responseReceived);
    m_failures = std::make_unique<QSignalSpy>(client, &HttpClient::errorOccurred);
    m_window->setFixedSize(1000, 650);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void EndToEndTest::cleanupTestCase()
{
    m_replies.reset();
    m_failures.reset();
    m_window.reset();
    // The form is looked up again after the main window is gone. If it went with the window, the
    // result is null and delete does nothing.
    delete lookupWindow();
    m_log.reset();
    // The service stops last, when no window is left to send it requests. The end of its output
    // becomes the failure message.
    QVERIFY2(m_sandbox.stop(), sandboxOutput().constData());
}

void EndToEndTest::catalogueFillsTheChooser()
{
    // The expected names come from the service itself: the product's id from this call is the
    // app_id of the next. The test therefore holds for any catalogue with one such product and two
    // or more versions.
    const QJsonArray products = m_sandbox.call(QStringLiteral("/app/info/"), {{"app_name", "CAD"}})
                                    .value("data")
                                    .toObject()
                                    .value("list")
                                    .toArray();
    QCOMPARE(products.size(), 1);
    const QJsonArray versions
        = m_sandbox.call(QStringLiteral("/version/info/"), {{"app_id", products.first()["id"]}})
              .value("data")
              .toObject()
              .value("list")
              .toArray();
    QVERIFY(versions.size() >= 2);
    QStringList names;
    for (const QJsonValue &version : versions)
        names << version["version"].toString();

    auto *chooser = child<QComboBox>(QStringLiteral("comboBox"));
    // The chooser is filled by replies that arrive through the event loop, so the comparison is
    // repeated until it holds or time runs out.
    TRY_COMPARE_WITH_TIMEOUT(chooserItems(chooser), names, patienceMs);
    QCOMPARE(chooser->currentIndex(), 0);
    QVERIFY(m_failures->isEmpty());
}

void EndToEndTest::purchaseShowsAScannableCode()
{
    auto *chooser = child<QComboBox>(QStringLiteral("comboBox"));
    QVERIFY(chooser->count() > 0);
    chooser->setCurrentIndex(0);
    const QString version = chooser->currentText();

    auto *phoneField = child<QLineEdit>(QStringLiteral("lineEdit"));
    phoneField->clear();
    QTest::keyClicks(phoneField, phone);
    // Shows that the field took every typed character, since an input mask or validator could have
    // dropped some.
    QCOMPARE(phoneField->text(), phone);
    // The wait after this click tests lbl_qrcode first. While the page does not exist child
    // returns null, and the && stops before a null pointer is used.
    QTest::mouseClick(child<QPushButton>(QStringLiteral("pushButton")), Qt::LeftButton);

    // The page is made by the first order's reply.
    TRY_VERIFY_WITH_TIMEOUT(
        child<QLabel>(QStringLiteral("lbl_qrcode"))
            && child<QGroupBox>(QStringLiteral("groupBox_order"))->isVisible()
            && !child<QLabel>(QStringLiteral("lbl_qrcode"))->pixmap(Qt::ReturnByValue).isNull(),
        patienceMs);
    QVERIFY(child<QGroupBox>(QStringLiteral("groupBox_index"))->isHidden());
    QVERIFY(child<QPushButton>(QStringLiteral("pushButton"))->isEnabled());

    const QString code = shownCode();
    // The number is read from the picture alone and then looked for in the log, which shows that
    // the code on screen belongs to the order just made.
    m_paidOrder = orderOfPayPage(code);
    QVERIFY2(!m_paidOrder.isEmpty(), qPrintable(code));
    QCOMPARE(m_log->count(QStringLiteral("[WX FIRST] order_no = \"%1\"  is_pay = false").arg(m_paidOrder)),
             1);

    QCOMPARE(child<QLabel>(QStringLiteral("lbl_version"))->text(), version);
    QCOMPARE(child<QLabel>(QStringLiteral("lbl_price"))->text(), QStringLiteral("¥99元 / 永久激活"));
}

void EndToEndTest::payingOnThePayPageIsNoticed()
{
    QVERIFY2(!m_paidOrder.isEmpty(), "needs the order of the previous step");
    const QString payPage = QStringLiteral("/sandbox/pay/") + m_paidOrder;

    // The buyer scans the code: the page opens; the order is not paid by that.
    const SandboxUnderTest::Reply page = m_sandbox.get(m_sandbox.apiPort(), payPage);
    QCOMPARE(page.status, 200);
    QVERIFY(page.body.contains(m_paidOrder.toUtf8()));
    QVERIFY(page.body.contains(QStringLiteral("¥99.00").toUtf8()));
    QVERIFY(page.body.contains(QStringLiteral("确认支付").toUtf8()));
    // A status question asked after the page opened has had its answer.
    const int pollsBefore = pollsSent();
    // If 5 questions had been sent when the page opened, 6 outcomes are awaited. At most 5 of them
    // can belong to earlier questions, so at least one was asked after the opening.
    TRY_VERIFY_WITH_TIMEOUT(outcomesFor(statusTag) > pollsBefore, fewTicksMs);
    QVERIFY(!lookupWindow());
    QVERIFY(m_log->linesStartingWith(QStringLiteral("[SUCCESS]")).isEmpty());

    // The page's form posts its token to its own address.
    const QByteArray token = QRegularExpression(QStringLiteral("name=\"token\" value=\"([0-9a-f]+)\""))
                                 .match(QString::fromUtf8(page.body))
                                 .captured(1)
                                 .toLatin1();
    // captured(1) is empty when the page has no such field, so a changed form fails here and not
    // at the post.
    QVERIFY(!token.isEmpty());
    const SandboxUnderTest::Reply paid = m_sandbox.post(m_sandbox.apiPort(), payPage, "token=" + token,
                                                        QStringLiteral("application/x-www-form-urlencoded"));
    QCOMPARE(paid.status, 303);
    const int pollsAtPayment = pollsSent();

    TRY_VERIFY_WITH_TIMEOUT(lookupWindow() && lookupWindow()->isVisible(), fewTicksMs);
    QCOMPARE(m_log->count(QStringLiteral("[SUCCESS]支付成功,订单号为: \"%1\"").arg(m_paidOrder)), 1);
    // Counted once the lookup window is up, so it limits how many questions it took to notice the
    // payment. With 4 sent at the payment and 6 now, the difference is 2.
    QVERIFY2(pollsSent() - pollsAtPayment <= 3,
             qPrintable(QStringLiteral("%1 polls after the payment").arg(pollsSent() - pollsAtPayment)));
    QVERIFY(child<QGroupBox>(QStringLiteral("groupBox_index"))->isVisible());
    QVERIFY(child<QGroupBox>(QStringLiteral("groupBox_order"))->isHidden());
}

void EndToEndTest::exactlyOnePaymentNotice()
{
    QVERIFY2(lookupWindow(), "needs the payment of the previous step");
    // Every status question sent so far has had its answer, and the notice its reply: nothing
    // else can bring a second notice for this order.
    TRY_VERIFY_WITH_TIMEOUT(
        outcomesFor(statusTag) == pollsSent() && outcomesFor(m_settings.paymentEventUrl) == 1, patienceMs);
    // The notice is counted at the service that receives it, and the next line counts the success
    // message in the program's own log.
    QCOMPARE(noticeCount(), 1);
    QCOMPARE(m_log->linesStartingWith(QStringLiteral("[SUCCESS]")).size(), 1);
}

void EndToEndTest::lookupWindowShowsThePaidOrder()
{
    auto *table
        = lookupWindow() ? lookupWindow()->findChild<QTableWidget *>(QStringLiteral("tableWidget")) : nullptr;
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 1);
    const QStringList row = rowTexts(table, 0);
    QCOMPARE(row.at(0), m_paidOrder);
    QCOMPARE(row.at(1), phone);
    // Item 0 is the version that the purchase step selected.
    QCOMPARE(row.at(2), child<QComboBox>(QStringLiteral("comboBox"))->itemText(0));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                 .match(row.at(3))
                 .hasMatch(),
             qPrintable(row.at(3)));
    QCOMPARE(row.at(4), QStringLiteral("99.00"));
    QCOMPARE(row.at(5), QStringLiteral("已支付"));
    QVERIFY(downloadButton(table, 0) && downloadButton(table, 0)->isEnabled());
}

void EndToEndTest::searchListsThePaidOrder()
{
    detailform *lookup = lookupWindow();
    QVERIFY(lookup);
    auto *table = lookup->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    auto *search = lookup->findChild<QLineEdit *>(QStringLiteral("lineEdit_Search"));
    QVERIFY(search);
    search->clear();
    QTest::keyClicks(search, phone);
    // Taken before the click, so the wait below is for the answer to this search and not for an
    // earlier one.
    const int answered = outcomesFor(QStringLiteral("/order/mobile/"));
    QTest::mouseClick(lookup->findChild<QPushButton *>(QStringLiteral("btn_Search")), Qt::LeftButton);
    TRY_COMPARE_WITH_TIMEOUT(outcomesFor(QStringLiteral("/order/mobile/")), answered + 1, patienceMs);

    // Still one row: the search result replaces the row shown after the payment and is not added
    // to it.
    QCOMPARE(table->rowCount(), 1);
    const QStringList row = rowTexts(table, 0);
    QCOMPARE(row.at(0), m_paidOrder);
    QCOMPARE(row.at(1), phone);
    QCOMPARE(row.at(4), QStringLiteral("99.00"));
    // The status text differs from the 已支付 that the same order showed right after the payment, so
    // the two steps expect different words.
    QCOMPARE(row.at(5), QStringLiteral("支付完成"));
    QPushButton *download = downloadButton(table, 0);
    QVERIFY(download && download->isEnabled());

    // The button hands the service's download link to the browser, and the link works.
    UrlRecorder browser;
    // The recorder must exist before the click, because the link is handed over while the click is
    // being processed.
    QTest::mouseClick(download, Qt::LeftButton);
    QCOMPARE(browser.opened.size(), 1);
    const QUrl link = browser.opened.first();
    QCOMPARE(link.host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(link.port(), m_sandbox.apiPort());
    QCOMPARE(m_sandbox.get(m_sandbox.apiPort(), link.path()).status, 200);
}

void EndToEndTest::couponRestartsAtTheDiscountedPrice()
{
    QVERIFY2(!m_paidOrder.isEmpty(), "needs the paid order");
    auto *qrLabel = child<QLabel>(QStringLiteral("lbl_qrcode"));
    auto *price = child<QLabel>(QStringLiteral("lbl_price"));
    // The label still holds the previous code when a new order is made, so its picture cannot tell
    // when the new one is ready. A rise in this count can.
    const auto codesShown = [this] { return m_log->count(QStringLiteral("[DEBUG] update interface end")); };

    // A second purchase of the same version, left on the payment page.
    int shown = codesShown();
    // The version and phone number are still in their fields from the first purchase and are used
    // again.
    QTest::mouseClick(child<QPushButton>(QStringLiteral("pushButton")), Qt::LeftButton);
    TRY_VERIFY_WITH_TIMEOUT(codesShown() > shown, patienceMs);
    const QString pendingOrder = orderOfPayPage(shownCode());
    QVERIFY(!pendingOrder.isEmpty());
    QVERIFY(pendingOrder != m_paidOrder);
    QVERIFY(child<QGroupBox>(QStringLiteral("groupBox_order"))->isVisible());
    QCOMPARE(price->text(), QStringLiteral("¥99元 / 永久激活"));

    QString offer;
    bool answered = false;
    QObject watcher;
    QTimer poll;
    poll.setInterval(10);
    // close() opens a modal box and does not return until it is answered, so the answer has to
    // come from a timer that fires inside the box's own event loop. Ticks before the box is active
    // do nothing.
    connect(&poll, &QTimer::timeout, &watcher, [&] {
        auto *box = qobject_cast<CustomMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Stopped before the click, so no further tick can answer a second time.
        poll.stop();
        // Qt gives the text label of a QMessageBox this object name.
        offer = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))->text();
        answered = true;
        box->button(QMessageBox::Yes)->click();
    });
    poll.start();
    // Read before close(), since the new code may already be shown by the time close() returns.
    shown = codesShown();
    m_window->close();
    // Needed for the case that no box appeared: the timer would still be running, and answered is
    // false.
    poll.stop();
    QVERIFY(answered);
    QVERIFY2(offer.contains(QStringLiteral("【10元优惠券】")), qPrintable(offer));
    // Accepting the coupon keeps the window open, so the close was refused.
    QVERIFY(m_window->isVisible());

    // The dropped order is replaced by a new one at the price less the coupon.
    TRY_VERIFY_WITH_TIMEOUT(codesShown() > shown, patienceMs);
    QVERIFY(child<QGroupBox>(QStringLiteral("groupBox_order"))->isVisible());
    QVERIFY(!qrLabel->pixmap(Qt::ReturnByValue).isNull());
    const QString newOrder = orderOfPayPage(shownCode());
    QVERIFY(!newOrder.isEmpty());
    QVERIFY(newOrder != pendingOrder && newOrder != m_paidOrder);
    // 99 less the coupon of 10 is 89. The service holds the same amount as 89.00.
    QCOMPARE(price->text(), QStringLiteral("¥89元 / 永久激活"));

    // The service took the order at that price; only the first order is paid.
    QMap<QString, QJsonObject> orders;
    for (const QJsonObject &order : ordersOfPhone())
        orders.insert(order["order_no"].toString(), order);
    // The paid order, the dropped one and its replacement. Dropping an order leaves it at the
    // service, unpaid and at its full price.
    QCOMPARE(orders.size(), 3);
    QCOMPARE(orders.value(newOrder)["order_price"].toString(), QStringLiteral("89.00"));
    QCOMPARE(orders.value(newOrder)["status"].toInt(), 0);
    QCOMPARE(orders.value(pendingOrder)["order_price"].toString(), QStringLiteral("99.00"));
    QCOMPARE(orders.value(pendingOrder)["status"].toInt(), 0);
    // The paid order has status 2, while the two unpaid ones have 0.
    QCOMPARE(orders.value(m_paidOrder)["status"].toInt(), 2);
    const SandboxUnderTest::Reply page
        = m_sandbox.get(m_sandbox.apiPort(), QStringLiteral("/sandbox/pay/") + newOrder);
    QVERIFY(page.body.contains(QStringLiteral("¥89.00").toUtf8()));

    QCOMPARE(noticeCount(), 1);
    // The spy has been collecting since initTestCase, so this covers the requests of all steps.
    QVERIFY(m_failures->isEmpty());
}

// Decodes the pixels of the label. The result is empty if the label is missing or if the picture
// does not hold exactly one readable code.
QString EndToEndTest::shownCode() const
{
    auto *label = child<QLabel>(QStringLiteral("lbl_qrcode"));
    const QPixmap pixmap = label ? label->pixmap(Qt::ReturnByValue) : QPixmap();
    const QStringList texts = QrDecoder::decode(pixmap.toImage());
    return texts.size() == 1 ? texts.first() : QString();
}

// Cuts the service's own pay page prefix off and accepts the rest only if it consists of letters,
// digits, hyphens and underscores. A remainder of A1-b is returned as it is, while A1/b gives an
// empty string.
QString EndToEndTest::orderOfPayPage(const QString &address) const
{
    const QString prefix = m_sandbox.apiBase() + QStringLiteral("/sandbox/pay/");
    if (!address.startsWith(prefix))
        return QString();
    const QString orderNo = address.mid(prefix.size());
    return QRegularExpression(QStringLiteral("^[0-9A-Za-z_-]+$")).match(orderNo).hasMatch() ? orderNo
                                                                                            : QString();
}

int EndToEndTest::noticeCount() const
{
    const SandboxUnderTest::Reply reply
        = m_sandbox.get(m_sandbox.eventsPort(), QStringLiteral("/sandbox/events"));
    const QJsonObject counts = reply.json()["data"].toObject()["counts"].toObject();
    // A missing key gives an undefined value and toInt() turns that into 0, so no notice yet reads
    // as a count of zero.
    return counts.value(QStringLiteral("10")).toInt();
}

int EndToEndTest::outcomesFor(const QString &tag) const
{
    int count = 0;
    for (const QList<QVariant> &signal : *m_replies)
        count += signal.at(1).toString() == tag ? 1 : 0;
    for (const QList<QVariant> &signal : *m_failures)
        count += signal.at(1).toString() == tag ? 1 : 0;
    return count;
}

// Asks the service directly and not through the window, so the result shows what was stored and
// not what is displayed.
QList<QJsonObject> EndToEndTest::ordersOfPhone() const
{
    QList<QJsonObject> orders;
    const QJsonObject reply = m_sandbox.call(QStringLiteral("/order/mobile/"), {{"mobile", phone}});
    for (const QJsonValue &entry : reply["data"].toObject()["list"].toArray())
        orders << entry.toObject();
    return orders;
}

// Searches the application's top-level widgets and returns the first form found, or null. A hidden
// form is found as well, which is why the payment step also asks for isVisible().
detailform *EndToEndTest::lookupWindow() const
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *page = qobject_cast<detailform *>(widget))
            return page;
    }
    return nullptr;
}

QTEST_MAIN(EndToEndTest)
#include "tst_endtoend.moc"
