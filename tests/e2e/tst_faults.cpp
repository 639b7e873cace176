#include "boundedwait.h"
#include "logcapture.h"
#include "modalanswer.h"
#include "net/httpclient.h"
#include "net/replylimits.h"
#include "orders/detailform.h"
#include "patience.h"
#include "rawhttpserver.h"
#include "resources/picturebundle.h"
#include "store/qrimage.h"
#include "storefrontfixture.h"
#include "testdata.h"
#include "testimages.h"
#include "trywait.h"

#include <QBuffer>
#include <QComboBox>
#include <QGroupBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMovie>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

using F = StorefrontFixture;

const QString phone = QStringLiteral("13800138000");
const QString appInfoTag = QStringLiteral("/app/info/");
const QString versionInfoTag = QStringLiteral("/version/info/");
const QString newOrderTag = QStringLiteral("/order/wxchat_url/");
const QString aliUrlTag = QStringLiteral("/order/ali_url/");
const QString payStatusTag = QStringLiteral("/order/pay_status/");
const QString ordersTag = QStringLiteral("/order/mobile/");
const QString api = QStringLiteral("/api/soft");
const QString paidJustNow = QStringLiteral("已支付");
const QString paidEarlier = QStringLiteral("支付完成");
const QString unpaid = QStringLiteral("未支付");

// The replies of a purchase that goes right.
QJsonObject productData()
{
    return {{"list", QJsonArray {QJsonObject {{"id", 1}, {"app_name", "CAD"}}}}};
}
QJsonObject versionData()
{
    return {
        {"list",
         QJsonArray {F::version(7, QStringLiteral("Plandrix 2024"), QStringLiteral("99.00"),
                                QStringLiteral("10.00"), QStringLiteral("https://downloads.test/p.zip"))}}};
}
QJsonObject newOrderData(bool isPay = false, const QString &orderNo = QStringLiteral("SO-1"))
{
    return {{"order_no", orderNo}, {"is_pay", isPay}, {"qrcode", pngQrText(solidPng(QSize(10, 10)))}};
}
QJsonObject aliData(const QString &orderNo = QStringLiteral("SO-1"))
{
    return {{"order_no", orderNo}, {"qrcode", pngQrText(solidPng(QSize(120, 120)))}};
}
QJsonObject payStatusData(int status, const QString &orderNo = QStringLiteral("SO-1"))
{
    QJsonObject data {{"status", status}, {"update_time", "2026-12-16T10:11:12"}};
    if (!orderNo.isNull())
        data.insert(QStringLiteral("order_no"), orderNo);
    return data;
}
QJsonObject orderEntry(const QString &number, int status)
{
    return {{"order_no", number},
            {"mobile", phone},
            {"version", "Plandrix 2024"},
            {"updated_at", "2026-12-01T10:20:30"},
            {"order_price", "99.00"},
            {"status", status},
            {"download_link", "https://downloads.test/p.zip"}};
}
// Paid, in payment (not listed) and unpaid.
QJsonObject ordersData()
{
    return {{"list", QJsonArray {orderEntry("SO-1", 2), orderEntry("SO-2", 1), orderEntry("SO-3", 0)}}};
}

QByteArray envelopeBytes(const QJsonObject &envelope)
{
    return QJsonDocument(envelope).toJson();
}

// A good reply grown to `size` bytes by a key nobody reads.
QByteArray hugeEnvelope(const QJsonObject &data, qint64 size)
{
    const QByteArray head = "{\"code\": 20000, \"msg\": \"ok\", \"padding\": \"";
    const QByteArray tail = "\", \"data\": " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "}";
    return head + QByteArray(int(size) - head.size() - tail.size(), 'x') + tail;
}

// What the storefront's HTTP client reported, per reply tag.
class Outcomes
{
public:
    explicit Outcomes(MainWindow *window)
        : m_client(window->findChild<HttpClient *>())
        , m_replies(m_client, &HttpClient::responseReceived)
        , m_failures(m_client, &HttpClient::errorOccurred)
    {
    }

    int of(const QString &tag) const { return count(m_replies, tag) + count(m_failures, tag); }
    int failuresOf(const QString &tag) const { return count(m_failures, tag); }
    // Waits until `n` calls with this tag are over, answered or failed.
    bool waitFor(const QString &tag, int n = 1, int timeoutMs = patienceMs) const
    {
        if (waitUntil([&] { return of(tag) >= n; }, timeoutMs))
            return true;
        qWarning("%d of %d calls of %s over after %d ms", of(tag), n, qPrintable(tag), timeoutMs);
        return false;
    }

private:
    static int count(const QSignalSpy &spy, const QString &tag)
    {
        int n = 0;
        for (const QList<QVariant> &signal : spy)
            n += signal.at(1).toString() == tag ? 1 : 0;
        return n;
    }

    HttpClient *m_client;
    QSignalSpy m_replies;
    QSignalSpy m_failures;
};

QLabel *overlayOf(const F &f)
{
    for (QLabel *label : f.homeView()->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (label->movie())
            return label;
    }
    return nullptr;
}

bool overlayUp(const F &f)
{
    const QLabel *overlay = overlayOf(f);
    return !f.buyButton()->isEnabled() || (overlay && overlay->isVisible());
}

QPixmap shownCode(const F &f)
{
    auto *label = f.child<QLabel>(QStringLiteral("lbl_qrcode"));
    return label ? label->pixmap(Qt::ReturnByValue) : QPixmap();
}

// Every row's download button is enabled exactly when the row is paid.
bool downloadsFollowStatus(const F &f)
{
    const QTableWidget *table = f.orderTable();
    if (!table)
        return true;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QString status = table->item(row, 5) ? table->item(row, 5)->text() : QString();
        const QWidget *cell = table->cellWidget(row, 6);
        if (!cell)
            return false;
        const QPushButton *download = nullptr;
        for (const QPushButton *button : cell->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("下载"))
                download = button;
        }
        if (!download || download->isEnabled() != (status == paidJustNow || status == paidEarlier))
            return false;
    }
    return true;
}

// The note under the phone field says that the order failed.
bool orderFailureShown(const F &f)
{
    return f.child<QLabel>(QStringLiteral("label_3"))->text() == QStringLiteral("*下单失败，请重试");
}

// The lookup window says that the search failed.
bool searchFailureShown(const F &f)
{
    const QLabel *notice
        = f.lookupWindow() ? f.lookupWindow()->findChild<QLabel *>(QStringLiteral("lbl_notice")) : nullptr;
    return notice && notice->isVisible();
}

bool lookupShowsPaid(const F &f)
{
    return f.lookupWindow() && f.lookupWindow()->isVisible()
        && f.orderStatuses() == QStringList {paidJustNow};
}

void searchPhone(F &f)
{
    if (!f.lookupWindow())
        QTest::mouseClick(f.child<QPushButton>(QStringLiteral("btn_order")), Qt::LeftButton);
    detailform *lookup = f.lookupWindow();
    QVERIFY(lookup);
    auto *field = lookup->findChild<QLineEdit *>(QStringLiteral("lineEdit_Search"));
    field->setText(phone);
    QTest::mouseClick(lookup->findChild<QPushButton *>(QStringLiteral("btn_Search")), Qt::LeftButton);
}

// The storefront window pointed at a raw server; the fixture gives the widget look-ups.
class Shop : public F
{
public:
    explicit Shop(int transferTimeoutMs = 5000)
    {
        settings.baseUrl = raw.url(api);
        settings.paymentEventUrl = raw.url(QStringLiteral("/hc"));
        withTransferTimeout(transferTimeoutMs);
        raw.answer(QStringLiteral("/hc"), F::envelope({{"eid", "10"}, {"count", 1}}));
    }
    ~Shop()
    {
        outcomes.reset();
        destroyWindow();
    }

    void serve(const QString &tag, const QJsonObject &data) { raw.answer(api + tag, F::envelope(data)); }
    void serve(const QString &tag, const RawHttpServer::Behaviour &behaviour)
    {
        raw.setBehaviour(api + tag, behaviour);
    }
    // A purchase that goes right up to the payment page; the pay status says "not paid".
    void servePurchase(bool isPay = false)
    {
        serve(appInfoTag, productData());
        serve(versionInfoTag, versionData());
        serve(newOrderTag, newOrderData(isPay));
        serve(aliUrlTag, aliData());
        serve(payStatusTag, payStatusData(0));
        serve(ordersTag, ordersData());
    }
    // Builds and shows the window; the catalogue request goes out now.
    void start()
    {
        create();
        outcomes = std::make_unique<Outcomes>(window.get());
        window->show();
    }
    // start(), then waits for the catalogue.
    bool open()
    {
        start();
        return outcomes->waitFor(appInfoTag) && outcomes->waitFor(versionInfoTag) && chooser()->count() > 0;
    }
    void buy()
    {
        phoneField()->setText(phone);
        // Without a catalogue the buy button says so in a "提示" box and asks for it again.
        const bool noCatalogue = chooser()->count() == 0;
        QString boxTitle;
        if (noCatalogue) {
            whenModalOpens([&boxTitle](QWidget *box) {
                boxTitle = box->windowTitle();
                qobject_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
            });
        }
        QTest::mouseClick(buyButton(), Qt::LeftButton);
        if (noCatalogue && boxTitle != QStringLiteral("提示"))
            QFAIL("a buy without a catalogue did not bring up the 提示 box");
    }
    int notices() const { return raw.requestCount(QStringLiteral("/hc")); }
    // Answers the window's next pay-status question with `reply`, and waits until that answer and
    // every earlier one not held back are in.
    bool answerNextPoll(const QByteArray &reply)
    {
        const QString path = api + payStatusTag;
        const int asked = raw.requestCount(path);
        raw.answer(path, reply);
        return waitUntil([&] { return raw.requestCount(path) > asked; }, 8000) && waitUntil([&] {
                   return outcomes->of(payStatusTag) >= raw.requestCount(path) - raw.heldCount();
               });
    }

    RawHttpServer raw;
    std::unique_ptr<Outcomes> outcomes;
};

RawHttpServer::Behaviour held(const QJsonObject &data)
{
    RawHttpServer::Behaviour behaviour;
    behaviour.kind = RawHttpServer::Kind::Held;
    behaviour.body = F::envelope(data);
    return behaviour;
}

// ---- transport and body faults ----

enum class Step { AppInfo, VersionInfo, NewOrder, AliUrl, PayStatus, Notice, Search };
enum class Fault {
    Refused,
    NotFound,
    ServerError,
    Silent,
    CutAfterBody,
    ResetAfterBody,
    ChunkedWithoutEnd,
    HeadersOnlyThenReset,
    ResetBeforeReply,
    NotJson,
    EmptyBody,
    Huge,
    OverCap,
    FailureEnvelope
};

bool isTransportFault(Fault fault)
{
    return fault == Fault::Refused || fault == Fault::NotFound || fault == Fault::ServerError
        || fault == Fault::Silent || fault == Fault::CutAfterBody || fault == Fault::ResetAfterBody
        || fault == Fault::ChunkedWithoutEnd || fault == Fault::HeadersOnlyThenReset
        || fault == Fault::ResetBeforeReply || fault == Fault::OverCap;
}

// ---- what a failed call tells the customer ----

enum class Outcome { ServerError, Timeout, Refused, EndlessHeaders, MalformedOrderNumber, Success };

// ---- mistyped and missing fields ----

struct FieldCase
{
    QString call;
    QString field; // "code", "msg", "data" are the envelope's
    bool inListElements = false; // the field of every element of "list"
};

QJsonObject goodData(const QString &call)
{
    if (call == appInfoTag)
        return productData();
    if (call == versionInfoTag)
        return versionData();
    if (call == newOrderTag)
        return newOrderData();
    if (call == aliUrlTag)
        return aliData();
    if (call == payStatusTag)
        return payStatusData(2);
    return ordersData();
}

// The wrong kinds of value for a field whose right value is `good`; a kind equal to the right one is skipped.
QList<QPair<QString, QJsonValue>> wrongValues(const QJsonValue &good)
{
    QList<QPair<QString, QJsonValue>> values;
    values.append({QStringLiteral("missing"), QJsonValue(QJsonValue::Undefined)});
    if (!good.isString()) {
        // The same value written as text, as a service that quotes everything would send it.
        QString text;
        if (good.isDouble())
            text = QString::number(good.toDouble());
        else if (good.isBool())
            text = QLatin1String(good.toBool() ? "true" : "false");
        else if (good.isArray())
            text = QString::fromUtf8(QJsonDocument(good.toArray()).toJson(QJsonDocument::Compact));
        else
            text = QString::fromUtf8(QJsonDocument(good.toObject()).toJson(QJsonDocument::Compact));
        values.append({QStringLiteral("string"), text});
    }
    if (!good.isDouble()) {
        bool isNumber = false;
        const double number = good.toString().toDouble(&isNumber);
        values.append({QStringLiteral("number"), isNumber ? number : 12345});
    }
    values.append({QStringLiteral("object"), QJsonObject {{"value", good}}});
    values.append({QStringLiteral("null"), QJsonValue(QJsonValue::Null)});
    // A list already is an array: its wrong array holds elements that are not objects.
    values.append(
        {QStringLiteral("array"), good.isArray() ? QJsonArray {QJsonValue(), 1, "x"} : QJsonArray {good}});
    return values;
}

void replace(QJsonObject &object, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
}

QByteArray mutatedReply(const FieldCase &c, const QJsonValue &value)
{
    QJsonObject envelope {{"code", 20000}, {"msg", "ok"}, {"data", goodData(c.call)}};
    if (c.field == QLatin1String("code") || c.field == QLatin1String("msg")
        || c.field == QLatin1String("data")) {
        replace(envelope, c.field, value);
        return envelopeBytes(envelope);
    }
    QJsonObject data = goodData(c.call);
    if (c.inListElements) {
        QJsonArray list;
        for (const QJsonValue &element : data.value("list").toArray()) {
            QJsonObject entry = element.toObject();
            replace(entry, c.field, value);
            list.append(entry);
        }
        data.insert(QStringLiteral("list"), list);
    } else {
        replace(data, c.field, value);
    }
    envelope.insert(QStringLiteral("data"), data);
    return envelopeBytes(envelope);
}

QJsonValue goodValue(const FieldCase &c)
{
    if (c.field == QLatin1String("code"))
        return 20000;
    if (c.field == QLatin1String("msg"))
        return QStringLiteral("ok");
    const QJsonObject data = goodData(c.call);
    if (c.field == QLatin1String("data"))
        return data;
    if (c.inListElements)
        return data.value("list").toArray().first().toObject().value(c.field);
    return data.value(c.field);
}

} // namespace

Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Outcome)

class FaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { PictureBundle::load(); }

    void transportAndBodyFaults_data();
    void transportAndBodyFaults();
    void failedCallSaysSo_data();
    void failedCallSaysSo();
    void mistypedFields_data();
    void mistypedFields();
    void qrText_data();
    void qrText();
    void unreadableCodeReplacesTheOldOne();
    void catalogueRepliesOutOfOrder();
    void lookupRepliesOutOfOrder();
    void statusRepliesOutOfOrder_data();
    void statusRepliesOutOfOrder();
    void paidReplies_data();
    void paidReplies();
};

void FaultsTest::transportAndBodyFaults_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<Fault>("fault");
    const QList<QPair<Step, const char *>> steps = {
        {Step::AppInfo, "product"},     {Step::VersionInfo, "versions"}, {Step::NewOrder, "new order"},
        {Step::AliUrl, "alipay code"},  {Step::PayStatus, "pay status"}, {Step::Notice, "payment notice"},
        {Step::Search, "order lookup"},
    };
    const QList<QPair<Fault, const char *>> faults = {
        {Fault::Refused, "connection refused"},
        {Fault::NotFound, "HTTP 404"},
        {Fault::ServerError, "HTTP 500"},
        {Fault::Silent, "never answers"},
        {Fault::CutAfterBody, "closed before the promised length"},
        {Fault::ResetAfterBody, "reset before the promised length"},
        {Fault::ChunkedWithoutEnd, "chunked, closed before the last chunk"},
        {Fault::HeadersOnlyThenReset, "reset after the headers"},
        {Fault::ResetBeforeReply, "reset before any reply"},
        {Fault::NotJson, "not JSON"},
        {Fault::EmptyBody, "empty body"},
        {Fault::Huge, "body of the largest size taken"},
        {Fault::OverCap, "body one byte over that"},
        {Fault::FailureEnvelope, "failure envelope"},
    };
    for (const auto &step : steps) {
        for (const auto &fault : faults) {
            // Reading 8 MiB takes a while; every call reads its body the same way.
            const bool big = fault.first == Fault::Huge || fault.first == Fault::OverCap;
            if (big && step.first != Step::NewOrder && step.first != Step::PayStatus)
                continue;
            QTest::addRow("%s, %s", step.second, fault.second) << step.first << fault.first;
        }
    }
}

// One call of the purchase misbehaves, the others answer. The paid order's status question is
// sent at once by a new-order reply that says the order is paid (no waiting for the poll timer).
void FaultsTest::transportAndBodyFaults()
{
    QFETCH(Step, step);
    QFETCH(Fault, fault);
    const bool viaPaidOrder = step == Step::PayStatus || step == Step::Notice;
    const auto intact = [&](Step s) { return step != s || fault == Fault::Huge; };

    Shop f;
    // A silent call is given up at the transfer timeout: short, but not scaled below what a loaded
    // machine needs to answer the calls that do answer.
    if (fault == Fault::Silent)
        f.settings.transferTimeoutMs = 500;
    // A failure's notice stays for the whole row.
    f.settings.failureNoticeMs = 10 * patienceMs;
    QVERIFY(f.raw.port() > 0);
    const QMap<Step, QPair<QString, QJsonObject>> calls = {
        {Step::AppInfo, {appInfoTag, productData()}},
        {Step::VersionInfo, {versionInfoTag, versionData()}},
        {Step::NewOrder, {newOrderTag, newOrderData(viaPaidOrder)}},
        {Step::AliUrl, {aliUrlTag, aliData()}},
        // A poll tick that lands in a row must not pay an order the row does not pay.
        {Step::PayStatus, {payStatusTag, payStatusData(viaPaidOrder ? 2 : 0)}},
        {Step::Search, {ordersTag, ordersData()}},
    };
    for (auto call = calls.cbegin(); call != calls.cend(); ++call)
        f.serve(call.value().first, call.value().second);

    const QString path = step == Step::Notice ? QStringLiteral("/hc") : api + calls.value(step).first;
    const QJsonObject goodPayload
        = step == Step::Notice ? QJsonObject {{"eid", "10"}, {"count", 1}} : calls.value(step).second;
    RawHttpServer::Behaviour behaviour;
    switch (fault) {
    case Fault::Refused: {
        const QString dead = QStringLiteral("http://127.0.0.1:%1").arg(RawHttpServer::deadPort());
        // Connections fail from the step on: the server stops listening after the reply before it.
        const QMap<Step, Step> before = {{Step::VersionInfo, Step::AppInfo},
                                         {Step::NewOrder, Step::VersionInfo},
                                         {Step::Search, Step::VersionInfo},
                                         {Step::AliUrl, Step::NewOrder},
                                         {Step::PayStatus, Step::NewOrder}};
        if (step == Step::AppInfo) {
            f.settings.baseUrl = dead + api;
        } else if (step == Step::Notice) {
            f.settings.paymentEventUrl = dead + QStringLiteral("/hc");
        } else {
            const Step previous = before.value(step);
            RawHttpServer::Behaviour last;
            last.body = F::envelope(calls.value(previous).second);
            last.stopListeningAfter = true;
            f.serve(calls.value(previous).first, last);
        }
        break;
    }
    case Fault::NotFound:
        behaviour.status = 404;
        behaviour.body = F::failure(QStringLiteral("no such call"), 40400);
        break;
    case Fault::ServerError:
        behaviour.status = 500;
        behaviour.body = F::failure(QStringLiteral("internal error"));
        break;
    case Fault::Silent:
        behaviour.kind = RawHttpServer::Kind::Silent;
        break;
    case Fault::CutAfterBody:
    case Fault::ResetAfterBody:
    case Fault::ChunkedWithoutEnd:
    case Fault::HeadersOnlyThenReset:
    case Fault::ResetBeforeReply:
        // With a length, the whole good envelope arrives and only the framing says that it is not all.
        behaviour.kind = RawHttpServer::Kind::CutShort;
        behaviour.body = F::envelope(goodPayload);
        behaviour.cut.chunked = fault == Fault::ChunkedWithoutEnd;
        behaviour.cut.sent = fault == Fault::HeadersOnlyThenReset ? RawHttpServer::Sent::Headers
            : fault == Fault::ResetBeforeReply                    ? RawHttpServer::Sent::Nothing
                                                                  : RawHttpServer::Sent::Body;
        behaviour.cut.reset = fault != Fault::CutAfterBody && fault != Fault::ChunkedWithoutEnd;
        break;
    case Fault::NotJson:
        behaviour.body = "<html><body>502 Bad Gateway</body></html>";
        break;
    case Fault::EmptyBody:
        break;
    case Fault::Huge:
        behaviour.body = hugeEnvelope(goodPayload, ReplyLimits::maxReplyBytes);
        break;
    case Fault::OverCap:
        behaviour.body = hugeEnvelope(goodPayload, ReplyLimits::maxReplyBytes + 1);
        break;
    case Fault::FailureEnvelope:
        behaviour.body = F::failure(QStringLiteral("refused by the service"));
        break;
    }
    if (fault != Fault::Refused)
        f.raw.setBehaviour(path, behaviour);

    // Waits for a call to be over; the faulty one must have failed exactly when its fault is one of
    // transport.
    const auto settled = [&](Step s, const QString &tag) {
        if (!f.outcomes->waitFor(tag))
            return false;
        const int failures = f.outcomes->failuresOf(tag);
        if (s == step && failures != (isTransportFault(fault) ? 1 : 0)) {
            qWarning("%d failures for %s", failures, qPrintable(tag));
            return false;
        }
        return s == step || failures == 0;
    };

    LogCapture quiet; // keeps the window's debug lines out of the output
    f.start();

    // The catalogue.
    QVERIFY(settled(Step::AppInfo, appInfoTag));
    if (intact(Step::AppInfo))
        QVERIFY(settled(Step::VersionInfo, versionInfoTag));
    QCOMPARE(f.chooser()->count(), intact(Step::AppInfo) && intact(Step::VersionInfo) ? 1 : 0);

    if (step == Step::Search) {
        searchPhone(f);
        QVERIFY(settled(Step::Search, ordersTag));
        // A failed lookup leaves the (empty) table alone; a reply without a list empties it.
        QCOMPARE(f.orderStatuses(),
                 intact(Step::Search) ? QStringList({paidEarlier, unpaid}) : QStringList());
        // Only a failed call is told as one: a reply without a list is a lookup without orders.
        QCOMPARE(searchFailureShown(f), !intact(Step::Search) && isTransportFault(fault));
        QVERIFY(downloadsFollowStatus(f));
        QCOMPARE(f.notices(), 0);
        QVERIFY(!overlayUp(f));
        return;
    }

    // The purchase.
    f.buy();
    if (f.chooser()->count() == 0) {
        QVERIFY(f.observed.ordersRequested.isEmpty());
        QVERIFY(!overlayUp(f));
        QVERIFY(!f.lookupWindow());
        return;
    }
    QVERIFY(settled(Step::NewOrder, newOrderTag));
    // An order is asked for once, whatever became of the answer: the service would make a second one.
    QCOMPARE(f.raw.requestCount(api + newOrderTag),
             step == Step::NewOrder && fault == Fault::Refused ? 0 : 1);
    if (!intact(Step::NewOrder)) {
        // No order: back to the version choice, nothing to poll, and the customer is told.
        QVERIFY(!overlayUp(f));
        QVERIFY(orderFailureShown(f));
        QVERIFY(f.homeView()->isVisible());
        QVERIFY(f.paymentView()->isHidden());
        QVERIFY(!f.lookupWindow());
        return;
    }

    if (!viaPaidOrder) {
        QVERIFY(settled(Step::AliUrl, aliUrlTag));
        QVERIFY(!overlayUp(f));
        // Told only when its page cannot come.
        QCOMPARE(orderFailureShown(f), !intact(Step::AliUrl) && isTransportFault(fault));
        if (intact(Step::AliUrl)) {
            QVERIFY(f.paymentView()->isVisible());
            QVERIFY(!shownCode(f).isNull());
        } else if (isTransportFault(fault)) {
            // The order is held and polled; the user can buy again.
            QVERIFY(f.homeView()->isVisible());
            QVERIFY(f.paymentView()->isHidden());
        } else {
            QVERIFY(f.paymentView()->isVisible());
            QVERIFY(shownCode(f).isNull());
        }
        QVERIFY(!f.lookupWindow());
        QCOMPARE(f.notices(), 0);
        return;
    }

    // The order is reported paid: its status is asked at once.
    QVERIFY(settled(Step::PayStatus, payStatusTag));
    if (!intact(Step::PayStatus)) {
        // Said to be paid, but the status does not say so (or could not be had): the order is paid
        // for like any other, its code fetched and shown.
        if (fault == Fault::Silent) {
            // The overlay waits no longer than the transfer timeout, counted from the click. The
            // silent question is given up about then too (Qt's transfer timer may come a little
            // early): whichever comes first, the overlay goes. The code may follow in what is left of
            // that time, or be cut with the overlay, as every request of the purchase is.
            TRY_VERIFY_WITH_TIMEOUT(f.outcomes->of(payStatusTag) >= 1, patienceMs);
            TRY_VERIFY_WITH_TIMEOUT(!overlayUp(f), patienceMs);
            auto *client = f.window->findChild<HttpClient *>();
            TRY_VERIFY_WITH_TIMEOUT(!client->isPending(aliUrlTag), patienceMs);
            if (f.outcomes->of(aliUrlTag) > 0 && f.outcomes->failuresOf(aliUrlTag) == 0) {
                QVERIFY(f.paymentView()->isVisible());
                QVERIFY(!shownCode(f).isNull());
            } else {
                QVERIFY(f.homeView()->isVisible());
            }
        } else if (fault == Fault::Refused) {
            // The service is gone: the code cannot be had either, and the order stays held.
            TRY_VERIFY_WITH_TIMEOUT(f.outcomes->of(aliUrlTag) >= 1, patienceMs);
            QCOMPARE(f.outcomes->failuresOf(aliUrlTag), 1);
            QVERIFY(f.homeView()->isVisible());
        } else {
            QVERIFY(settled(Step::AliUrl, aliUrlTag));
            QVERIFY(f.paymentView()->isVisible());
            QVERIFY(!shownCode(f).isNull());
        }
        QVERIFY(!overlayUp(f));
        QVERIFY(!f.lookupWindow());
        QCOMPARE(f.notices(), 0);
        return;
    }
    QVERIFY(lookupShowsPaid(f));
    QVERIFY(!overlayUp(f));
    QVERIFY(f.homeView()->isVisible());
    QVERIFY(!orderFailureShown(f));
    QVERIFY(settled(Step::Notice, f.settings.paymentEventUrl));
    QCOMPARE(f.notices(), step == Step::Notice && fault == Fault::Refused ? 0 : 1);
    QCOMPARE(f.observed.paymentsConfirmed.size(), 1);
}

void FaultsTest::failedCallSaysSo_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<Outcome>("outcome");
    const QList<QPair<Step, const char *>> steps
        = {{Step::NewOrder, "new order"}, {Step::AliUrl, "alipay code"}, {Step::Search, "order lookup"}};
    const QList<QPair<Outcome, const char *>> outcomes = {
        {Outcome::ServerError, "HTTP 500"},
        {Outcome::Timeout, "no answer in time"},
        {Outcome::Refused, "connection refused"},
        {Outcome::EndlessHeaders, "header lines without end"},
        {Outcome::MalformedOrderNumber, "order number with control characters"},
        {Outcome::Success, "success"},
    };
    for (const auto &step : steps) {
        for (const auto &outcome : outcomes) {
            if (outcome.first == Outcome::MalformedOrderNumber && step.first != Step::NewOrder)
                continue;
            QTest::addRow("%s, %s", step.second, outcome.second) << step.first << outcome.first;
        }
    }
}

// A new order, its code or a lookup that fails says so for a while where the customer looks, in a
// word of Chinese, without a box; the log says why, on the line after the one that says where. A
// call that succeeds shows nothing of it. An order number with control characters is refused: the
// purchase fails, and the number is never sent back.
void FaultsTest::failedCallSaysSo()
{
    QFETCH(Step, step);
    QFETCH(Outcome, outcome);
    const QString tag = step == Step::NewOrder ? newOrderTag : step == Step::AliUrl ? aliUrlTag : ordersTag;
    const bool fails = outcome != Outcome::Success;

    Shop f;
    // Long enough to be seen on a loaded machine, short enough to see it go.
    f.settings.failureNoticeMs = TestTimes::scaled(8000);
    f.servePurchase();
    const QString malformed = QStringLiteral("SO-1\r\n[SUCCESS]支付成功\u2028");
    switch (outcome) {
    case Outcome::ServerError:
        f.serve(tag,
                RawHttpServer::Behaviour {RawHttpServer::Kind::Answer, 500,
                                          F::failure(QStringLiteral("internal error"))});
        break;
    case Outcome::Timeout: {
        f.settings.transferTimeoutMs = 500;
        RawHttpServer::Behaviour silent;
        silent.kind = RawHttpServer::Kind::Silent;
        f.serve(tag, silent);
        break;
    }
    case Outcome::Refused: {
        // The server stops listening after the reply before the call.
        RawHttpServer::Behaviour last;
        last.stopListeningAfter = true;
        if (step == Step::AliUrl) {
            last.body = F::envelope(newOrderData());
            f.serve(newOrderTag, last);
        } else {
            last.body = F::envelope(versionData());
            f.serve(versionInfoTag, last);
        }
        break;
    }
    case Outcome::EndlessHeaders: {
#ifndef STOREFRONT_QT_BOUNDS_HEADERS
        // This Qt reads them until the call's time is up.
        f.times.transferTimeoutMs = 500;
#endif
        RawHttpServer::Behaviour endless;
        endless.kind = RawHttpServer::Kind::EndlessHeaders;
        f.serve(tag, endless);
        break;
    }
    case Outcome::MalformedOrderNumber:
        f.serve(newOrderTag, newOrderData(false, malformed));
        break;
    case Outcome::Success:
        break;
    }
    LogCapture log;
    ModalAnswer box([](QWidget *opened) { opened->close(); }, patienceMs);
    QVERIFY(f.open());

    // What tells the customer: the note under the phone field, or the lookup window's notice.
    QLabel *note = f.child<QLabel>(QStringLiteral("label_3"));
    QVERIFY(note);
    const QString ownNote = note->text();
    QLabel *lookupNotice = nullptr;
    const auto noticeShown
        = [&] { return lookupNotice ? lookupNotice->isVisible() : note->text() != ownNote; };
    if (step == Step::Search) {
        searchPhone(f);
        lookupNotice = f.lookupWindow()->findChild<QLabel *>(QStringLiteral("lbl_notice"));
        QVERIFY(lookupNotice);
    } else {
        f.buy();
    }
    bool shownEarly = false;
    QVERIFY(waitUntil(
        [&] {
            shownEarly = shownEarly || (!fails && noticeShown());
            return f.outcomes->of(tag) >= 1 && !overlayUp(f);
        },
        patienceMs));
    QVERIFY(!shownEarly);
    QCOMPARE(noticeShown(), fails);
    if (step == Step::Search) {
        if (fails)
            QCOMPARE(lookupNotice->text(), QStringLiteral("查询失败，请重试"));
        QCOMPARE(f.orderStatuses(), fails ? QStringList() : QStringList({paidEarlier, unpaid}));
    } else {
        QCOMPARE(note->text(), fails ? QStringLiteral("*下单失败，请重试") : ownNote);
        QCOMPARE(f.paymentView()->isVisible(), !fails);
        QCOMPARE(f.homeView()->isVisible(), fails);
    }

    // Why, after where; nothing of it for a call that went through.
    const QStringList lines = log.lines();
    const int where
        = lines.indexOf(QStringLiteral("[WARNING]urlerror: QUrl(\"%1\")").arg(f.raw.url(api + tag)));
    const bool transportFailure = fails && outcome != Outcome::MalformedOrderNumber;
    QCOMPARE(where >= 0, transportFailure);
    if (transportFailure) {
        const QString why = lines.value(where + 1);
        QString phrase = outcome == Outcome::ServerError ? QStringLiteral("server replied")
            : outcome == Outcome::Refused                ? QStringLiteral("Connection refused")
                                                         : QString();
#ifdef STOREFRONT_QT_BOUNDS_HEADERS
        if (outcome == Outcome::EndlessHeaders)
            phrase = QStringLiteral("HTTP header section larger than 65536 bytes");
#endif
        QVERIFY2(why.startsWith(QStringLiteral("[WARNING]urlerror reason: \"")) && why.contains(phrase)
                     && why.size() > 30,
                 qPrintable(why));
    } else {
        QCOMPARE(log.linesStartingWith(QStringLiteral("[WARNING]urlerror")), QStringList());
    }
    if (outcome == Outcome::MalformedOrderNumber) {
        QCOMPARE(log.linesStartingWith(QStringLiteral("[WARNING]malformed reply:")),
                 QStringList(QStringLiteral("[WARNING]malformed reply: \"/order/wxchat_url/\" order_no = "
                                            "\"SO-1\\r\\n[SUCCESS]支付成功\u2028\"")));
        // Neither its code nor its status is asked, however many poll ticks pass.
        QSignalSpy ticks(f.child<QTimer>(QStringLiteral("payStatusTimer")), &QTimer::timeout);
        TRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 3, patienceMs);
        QCOMPARE(f.raw.requestCount(api + aliUrlTag), 0);
        QCOMPARE(f.raw.requestCount(api + payStatusTag), 0);
    }

    // The notice goes by itself; the note under the phone field says what it said before.
    TRY_VERIFY_WITH_TIMEOUT(!noticeShown(), patienceMs);
    QCOMPARE(note->text(), ownNote);
    QVERIFY(!box.opened);
}

void FaultsTest::mistypedFields_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QByteArray>("reply");

    QList<FieldCase> cases = {
        {appInfoTag, "list"},       {appInfoTag, "id", true},  {appInfoTag, "app_name", true},
        {versionInfoTag, "list"},   {newOrderTag, "order_no"}, {newOrderTag, "is_pay"},
        {aliUrlTag, "qrcode"},      {payStatusTag, "status"},  {payStatusTag, "update_time"},
        {payStatusTag, "order_no"}, {ordersTag, "list"},
    };
    for (const char *field :
         {"id", "version", "price", "install_desc", "download_link", "is_coupon", "discount_coupon"})
        cases.append({versionInfoTag, QLatin1String(field), true});
    for (const char *field :
         {"order_no", "mobile", "version", "updated_at", "order_price", "status", "download_link"})
        cases.append({ordersTag, QLatin1String(field), true});
    for (const QString &call :
         {appInfoTag, versionInfoTag, newOrderTag, aliUrlTag, payStatusTag, ordersTag}) {
        for (const char *field : {"code", "msg", "data"})
            cases.append({call, QLatin1String(field)});
    }

    for (const FieldCase &c : qAsConst(cases)) {
        const QString name = c.call + (c.inListElements ? QStringLiteral("list[].") : QString()) + c.field;
        for (const auto &value : wrongValues(goodValue(c)))
            QTest::addRow("%s %s", qPrintable(name), qPrintable(value.first))
                << c.call << c.field << mutatedReply(c, value.second);
    }
}

// Each reply with one field missing or of the wrong kind, in a purchase that is otherwise right:
// catalogue, buy, payment page, a "paid" answer, then a lookup by phone number.
void FaultsTest::mistypedFields()
{
    QFETCH(QString, call);
    QFETCH(QString, field);
    QFETCH(QByteArray, reply);

    Shop f;
    const QMap<QString, QJsonObject> good = {
        {appInfoTag, productData()}, {versionInfoTag, versionData()},  {newOrderTag, newOrderData()},
        {aliUrlTag, aliData()},      {payStatusTag, payStatusData(2)}, {ordersTag, ordersData()},
    };
    for (auto it = good.cbegin(); it != good.cend(); ++it)
        f.raw.answer(api + it.key(), it.key() == call ? reply : F::envelope(it.value()));
    // Unpaid until the purchase has been checked; then the window's next question is answered.
    f.raw.answer(api + payStatusTag, F::envelope(payStatusData(0)));
    const QByteArray statusReply = call == payStatusTag ? reply : F::envelope(payStatusData(2));
    const QJsonObject replyObject = QJsonDocument::fromJson(reply).object();
    // Without "code" 20000 and the "data" object every payload field reads empty.
    const bool payloadLost = field == QLatin1String("code") || field == QLatin1String("data");
    const bool listLost = payloadLost
        || (field == QLatin1String("list") && !replyObject["data"].toObject()["list"].isArray());

    LogCapture log;
    f.start();

    // One version request per product entry; elements that are not objects are entries without keys.
    TRY_VERIFY_WITH_TIMEOUT(f.outcomes->of(appInfoTag) >= 1, patienceMs);
    int versionRequests = 1;
    if (call == appInfoTag && field == QLatin1String("list"))
        versionRequests = listLost ? 0 : replyObject["data"].toObject()["list"].toArray().size();
    else if (call == appInfoTag && payloadLost)
        versionRequests = 0;
    TRY_VERIFY_WITH_TIMEOUT(f.outcomes->of(versionInfoTag) >= versionRequests, patienceMs);

    f.buy();
    const bool ordered = !f.observed.ordersRequested.isEmpty();
    bool held = false;
    if (ordered) {
        TRY_VERIFY_WITH_TIMEOUT(f.outcomes->of(newOrderTag) >= 1, patienceMs);
        held = log.count(QStringLiteral("[WX FIRST] order_no = \"SO-1\"  is_pay = false")) == 1;
        if (held)
            TRY_VERIFY_WITH_TIMEOUT(f.outcomes->of(aliUrlTag) >= 1, patienceMs);
    }
    QVERIFY(!overlayUp(f));
    QCOMPARE(f.paymentView()->isVisible(), held);
    QVERIFY(!f.lookupWindow());
    // Only a reply without products, without versions or without an order number stops the purchase.
    const bool blocks = (call == appInfoTag || call == versionInfoTag)
        ? listLost
        : call == newOrderTag && (payloadLost || field == QLatin1String("order_no"));
    QCOMPARE(held, !blocks);

    // Paid: confirmed once, and only by a "status" that is the number 2 while an order is held.
    // Only the pay-status rows wait for the window's own question (a tick of its two-second poll);
    // the others stop at the payment page. Without an order nothing is asked, and the same reply
    // handed over unasked changes nothing.
    const bool paymentStep = call == payStatusTag;
    if (paymentStep && held)
        QVERIFY(f.answerNextPoll(statusReply));
    else if (paymentStep)
        f.deliver(statusReply, payStatusTag);
    const bool paid = paymentStep && held && !payloadLost && field != QLatin1String("status");
    QCOMPARE(lookupShowsPaid(f), paid);
    QCOMPARE(f.observed.paymentsConfirmed.size(), paid ? 1 : 0);
    if (paid)
        TRY_VERIFY_WITH_TIMEOUT(f.outcomes->of(f.settings.paymentEventUrl) >= 1, patienceMs);
    QVERIFY(!overlayUp(f));

    // The lookup: only a "status" that is the number 2 shows as paid; status 1 is not listed.
    searchPhone(f);
    TRY_VERIFY_WITH_TIMEOUT(f.outcomes->of(ordersTag) >= 1, patienceMs);
    const QStringList statuses = f.orderStatuses();
    QVERIFY(!statuses.contains(paidJustNow));
    const bool paidRowKept = call != ordersTag
        || (!payloadLost && field != QLatin1String("list") && field != QLatin1String("status"));
    QCOMPARE(statuses.count(paidEarlier), paidRowKept ? 1 : 0);
    QVERIFY(downloadsFollowStatus(f));
    QCOMPARE(f.notices(), paid ? 1 : 0);
}

void FaultsTest::qrText_data()
{
    QTest::addColumn<QString>("qrcode");
    QTest::addColumn<bool>("shown");
    const QByteArray png = solidPng(QSize(120, 120));
    QTest::newRow("a PNG") << pngQrText(png) << true;
    QTest::newRow("a PNG without prefix") << QString::fromLatin1(png.toBase64()) << true;
    QTest::newRow("not base64") << "data:image/png;base64,@@@ not base64 ~~~" << false;
    QTest::newRow("base64 of text") << pngQrText("this is not an image, only text") << false;
    QTest::newRow("image claiming 100000 x 100000")
        << pngQrText(testData(QStringLiteral("png-claiming-100000x100000.png"))) << false;
    QTest::newRow("image claiming 100000 x 1")
        << pngQrText(testData(QStringLiteral("png-claiming-100000x1.png"))) << false;
    QTest::newRow("PNG cut in half") << pngQrText(png.left(png.size() / 2)) << false;
    QTest::newRow("only the prefix") << "data:image/png;base64," << false;
    QTest::newRow("empty") << "" << false;
    // Longer than a QR text may be, yet the reply is within the size the client takes.
    QTest::newRow("base64 one character over the QR text cap")
        << QStringLiteral("data:image/png;base64,") + QString(QrImage::maxTextLength + 1, 'A') << false;
}

// Whatever the code, the payment page comes up without the overlay and the order goes on to payment.
void FaultsTest::qrText()
{
    QFETCH(QString, qrcode);
    QFETCH(bool, shown);
    Shop f;
    f.servePurchase();
    f.serve(aliUrlTag, {{"qrcode", qrcode}});
    QVERIFY(f.open());

    f.buy();
    TRY_VERIFY_WITH_TIMEOUT(f.outcomes->of(aliUrlTag) >= 1, patienceMs);
    QVERIFY(f.paymentView()->isVisible());
    QVERIFY(!overlayUp(f));
    QCOMPARE(!shownCode(f).isNull(), shown);

    QVERIFY(f.answerNextPoll(F::envelope(payStatusData(2))));
    QVERIFY(lookupShowsPaid(f));
    TRY_VERIFY_WITH_TIMEOUT(f.outcomes->of(f.settings.paymentEventUrl) >= 1, patienceMs);
    QCOMPARE(f.notices(), 1);
}

// A second order whose code cannot be read must not show the first order's code.
void FaultsTest::unreadableCodeReplacesTheOldOne()
{
    Shop f;
    f.servePurchase();
    RawHttpServer::Behaviour second;
    second.body = F::envelope(newOrderData(false, "SO-2"));
    f.raw.enqueue(api + newOrderTag, {RawHttpServer::Kind::Answer, 200, F::envelope(newOrderData()), false});
    f.raw.enqueue(api + newOrderTag, second);
    f.raw.enqueue(api + aliUrlTag, {RawHttpServer::Kind::Answer, 200, F::envelope(aliData()), false});
    f.serve(aliUrlTag, {{"order_no", "SO-2"}, {"qrcode", "data:image/png;base64,!!"}});
    QVERIFY(f.open());

    f.buy();
    TRY_VERIFY_WITH_TIMEOUT(f.outcomes->of(aliUrlTag) >= 1, patienceMs);
    QVERIFY(!shownCode(f).isNull());
    QTest::mouseClick(f.child<QPushButton>(QStringLiteral("btn_return")), Qt::LeftButton);
    f.buy();
    TRY_VERIFY_WITH_TIMEOUT(f.outcomes->of(aliUrlTag) >= 2, patienceMs);
    QVERIFY(f.paymentView()->isVisible());
    QVERIFY(shownCode(f).isNull());
    QVERIFY(!overlayUp(f));
}

// Two products: the second product's versions arrive first, then the first product's.
void FaultsTest::catalogueRepliesOutOfOrder()
{
    Shop f;
    f.servePurchase();
    f.serve(appInfoTag,
            {{"list",
              QJsonArray {QJsonObject {{"id", 1}, {"app_name", "CAD"}},
                          QJsonObject {{"id", 2}, {"app_name", "CAD"}}}}});
    f.raw.enqueue(api + versionInfoTag,
                  held({{"list", QJsonArray {F::version(11, "First", "99.00", "10.00")}}}));
    f.serve(versionInfoTag, {{"list", QJsonArray {F::version(22, "Second", "199.00", "20.00")}}});
    f.start();

    TRY_VERIFY_WITH_TIMEOUT(f.outcomes->of(versionInfoTag) >= 1, patienceMs);
    QCOMPARE(f.raw.heldCount(), 1);
    QCOMPARE(f.chooser()->itemText(0), QStringLiteral("Second"));
    f.raw.releaseHeld();
    TRY_VERIFY_WITH_TIMEOUT(f.outcomes->of(versionInfoTag) >= 2, patienceMs);
    QCOMPARE(f.chooser()->count(), 2);
    QCOMPARE(f.chooser()->itemText(1), QStringLiteral("First"));

    // The chosen entry is bought: the request carries the chosen version's own id and price.
    f.chooser()->setCurrentIndex(1);
    f.buy();
    TRY_VERIFY_WITH_TIMEOUT(f.outcomes->of(aliUrlTag) >= 1, patienceMs);
    const QJsonObject body
        = QJsonDocument::fromJson(f.raw.requestBodies(api + newOrderTag).value(0)).object();
    QCOMPARE(body.value("version_id").toInt(), 11);
    QCOMPARE(body.value("price").toDouble(), 99.0);
    QVERIFY(!overlayUp(f));
}

// Two searches: the first one's reply comes last and is what the table shows.
void FaultsTest::lookupRepliesOutOfOrder()
{
    Shop f;
    f.servePurchase();
    f.raw.enqueue(api + ordersTag, held({{"list", QJsonArray {orderEntry("SO-7", 0)}}}));
    f.serve(ordersTag, {{"list", QJsonArray {orderEntry("SO-8", 2), orderEntry("SO-9", 0)}}});
    QVERIFY(f.open());

    searchPhone(f);
    TRY_COMPARE_WITH_TIMEOUT(f.raw.heldCount(), 1, patienceMs);
    searchPhone(f);
    TRY_VERIFY_WITH_TIMEOUT(f.outcomes->of(ordersTag) >= 1, patienceMs);
    QCOMPARE(f.orderStatuses(), QStringList({paidEarlier, unpaid}));
    f.raw.releaseHeld();
    TRY_VERIFY_WITH_TIMEOUT(f.outcomes->of(ordersTag) >= 2, patienceMs);
    QCOMPARE(f.orderStatuses(), QStringList({unpaid}));
    QCOMPARE(f.orderTable()->item(0, 0)->text(), QStringLiteral("SO-7"));
    QVERIFY(downloadsFollowStatus(f));
    QCOMPARE(f.notices(), 0);
}

void FaultsTest::statusRepliesOutOfOrder_data()
{
    QTest::addColumn<int>("heldStatus");
    QTest::addColumn<int>("laterStatus");
    QTest::newRow("unpaid answer hangs, the later one says paid") << 0 << 2;
    QTest::newRow("paid answer hangs, the later one says unpaid") << 2 << 0;
    QTest::newRow("paid answer hangs, the later one says paid") << 2 << 2;
}

// An order reported paid by the new-order reply has its status asked at once, and that answer hangs.
// No second question goes out while it does; the client gives it up after the transfer timeout and
// asks again, and only the answer that reaches it counts.
void FaultsTest::statusRepliesOutOfOrder()
{
    QFETCH(int, heldStatus);
    QFETCH(int, laterStatus);
    Shop f(2500);
    f.servePurchase(true);
    f.raw.enqueue(api + payStatusTag, held(payStatusData(heldStatus)));
    LogCapture quiet; // keeps the window's debug lines out of the output
    QVERIFY(f.open());

    f.buy();
    TRY_COMPARE_WITH_TIMEOUT(f.raw.heldCount(), 1, patienceMs);
    QVERIFY(f.answerNextPoll(F::envelope(payStatusData(laterStatus))));
    // The hanging question ends as a failure, the next one with the answer.
    TRY_VERIFY_WITH_TIMEOUT(f.outcomes->of(payStatusTag) >= 2, patienceMs);
    QCOMPARE(f.outcomes->failuresOf(payStatusTag), 1);
    const bool paid = laterStatus == 2;
    QCOMPARE(lookupShowsPaid(f), paid);
    QCOMPARE(f.observed.paymentsConfirmed.size(), paid ? 1 : 0);
    if (paid)
        TRY_VERIFY_WITH_TIMEOUT(f.outcomes->of(f.settings.paymentEventUrl) >= 1, patienceMs);
    QCOMPARE(f.notices(), paid ? 1 : 0);
    QVERIFY(!overlayUp(f));
    f.raw.releaseHeld();
}

void FaultsTest::paidReplies_data()
{
    QTest::addColumn<QList<QByteArray>>("beforeOrder");
    QTest::addColumn<QList<QByteArray>>("unasked");
    QTest::addColumn<QList<QByteArray>>("answers");
    QTest::addColumn<bool>("boughtAgain");
    QTest::addColumn<bool>("paid");
    const QByteArray paid = F::envelope(payStatusData(2));
    const QByteArray paidNoNumber = F::envelope(payStatusData(2, QString()));
    const QByteArray otherOrder = F::envelope(payStatusData(2, "SO-0"));
    const QByteArray inPayment = F::envelope(payStatusData(1));
    const QByteArray busy = F::failure(QStringLiteral("busy"));
    const QByteArray statusAsText = F::envelope({{"status", "2"}, {"order_no", "SO-1"}});
    const QByteArray statusFraction = F::envelope({{"status", 2.5}, {"order_no", "SO-1"}});
    using L = QList<QByteArray>;
    QTest::newRow("paid without the order number") << L {} << L {} << L {paidNoNumber} << false << true;
    QTest::newRow("paid, then paid again") << L {} << L {} << L {paid, paid} << false << true;
    QTest::newRow("in payment, busy, then paid without a number")
        << L {} << L {} << L {inPayment, busy, paidNoNumber} << false << true;
    // The answer is about the order its question named, whatever order number it carries.
    QTest::newRow("paid, naming another order") << L {} << L {} << L {otherOrder, paid} << false << true;
    QTest::newRow("status as text, status 2.5")
        << L {} << L {} << L {statusAsText, statusFraction} << false << false;
    QTest::newRow("paid before any order") << L {paid, paidNoNumber} << L {} << L {} << false << false;
    QTest::newRow("unasked, on the payment page")
        << L {} << L {paid, otherOrder, inPayment, busy} << L {} << false << false;
    // The order left behind is still watched: its payment is confirmed, and the page of the order
    // bought since closes.
    QTest::newRow("paid for the order left, naming it") << L {} << L {} << L {paid} << true << true;
    QTest::newRow("paid for the order left, naming none") << L {} << L {} << L {paidNoNumber} << true << true;
}

// Answers to the pay-status question, as a confused service or proxy might give them. Stray
// answers before any order, and answers the window did not ask for, change nothing; the window's
// own questions about order SO-1, one at a time, are answered in order with `answers` until one says
// paid. With `boughtAgain` the customer has gone back and bought again (order SO-2) while the first
// question about SO-1 was out.
void FaultsTest::paidReplies()
{
    QFETCH(QList<QByteArray>, beforeOrder);
    QFETCH(QList<QByteArray>, unasked);
    QFETCH(QList<QByteArray>, answers);
    QFETCH(bool, boughtAgain);
    QFETCH(bool, paid);
    Shop f;
    f.servePurchase();
    if (boughtAgain) {
        f.raw.enqueue(api + newOrderTag,
                      {RawHttpServer::Kind::Answer, 200, F::envelope(newOrderData()), false});
        f.serve(newOrderTag, newOrderData(false, "SO-2"));
        f.serve(payStatusTag, payStatusData(0, "SO-2"));
    }
    for (const QByteArray &reply : answers)
        f.raw.enqueue(api + payStatusTag, {RawHttpServer::Kind::Held, 200, reply, false});
    LogCapture log;
    QVERIFY(f.open());

    for (const QByteArray &reply : beforeOrder)
        f.deliver(reply, payStatusTag);
    QVERIFY(!f.lookupWindow());
    f.buy();
    TRY_VERIFY_WITH_TIMEOUT(f.outcomes->of(aliUrlTag) >= 1, patienceMs);
    QVERIFY(f.paymentView()->isVisible());
    for (const QByteArray &reply : unasked)
        f.deliver(reply, payStatusTag);
    for (int asked = 0; asked < int(answers.size()) && !lookupShowsPaid(f); ++asked) {
        TRY_COMPARE_WITH_TIMEOUT(f.raw.heldCount(), 1, patienceMs);
        if (boughtAgain && asked == 0) {
            QTest::mouseClick(f.child<QPushButton>(QStringLiteral("btn_return")), Qt::LeftButton);
            f.buy();
            TRY_VERIFY_WITH_TIMEOUT(f.outcomes->of(aliUrlTag) >= 2, patienceMs);
            QVERIFY(f.paymentView()->isVisible());
            QCOMPARE(log.count(QStringLiteral("[WX FIRST] order_no = \"SO-2\"  is_pay = false")), 1);
        }
        const int answeredBefore = f.outcomes->of(payStatusTag);
        f.raw.releaseHeld();
        QVERIFY(waitUntil(
            [&] { return f.outcomes->of(payStatusTag) > answeredBefore && f.raw.heldCount() == 0; }));
    }
    // Paid once, the order is asked about no more.
    QCOMPARE(f.raw.heldCount(), 0);

    QCOMPARE(lookupShowsPaid(f), paid);
    QCOMPARE(f.observed.paymentsConfirmed.size(), paid ? 1 : 0);
    if (paid) {
        QCOMPARE(f.orderTable()->item(0, 0)->text(), QStringLiteral("SO-1"));
        TRY_VERIFY_WITH_TIMEOUT(f.outcomes->of(f.settings.paymentEventUrl) >= 1, patienceMs);
    }
    QCOMPARE(f.notices(), paid ? 1 : 0);
    QCOMPARE(f.paymentView()->isVisible(), !paid);
    QVERIFY(!overlayUp(f));

    // The order bought again is still confirmed when it is paid.
    if (boughtAgain) {
        f.serve(payStatusTag, payStatusData(2, "SO-2"));
        TRY_VERIFY_WITH_TIMEOUT(f.orderTable() && f.orderTable()->item(0, 0)
                                    && f.orderTable()->item(0, 0)->text() == QLatin1String("SO-2"),
                                patienceMs);
        QVERIFY(lookupShowsPaid(f));
        TRY_VERIFY_WITH_TIMEOUT(f.outcomes->of(f.settings.paymentEventUrl) >= (paid ? 2 : 1), patienceMs);
        QCOMPARE(f.notices(), paid ? 2 : 1);
    }
}

QTEST_MAIN(FaultsTest)
#include "tst_faults.moc"
