// Random customers against a slow, unreliable storefront service that keeps the truth.
//
// Each sequence is drawn from a fixed seed: customer actions (buy with a good or a bad phone
// number, go back, the Alipay button, close the window and answer the coupon offer, search, wait)
// interleaved with the service's behaviour (answers delayed up to 6 s and so reordered, refused
// orders, failed calls, payments at any moment, replaced orders included). While it runs, the
// window is checked against the truth every few milliseconds.
//
//   PURCHASE_MODEL_SEQUENCES=N  how many seeds to run (default 12)
//   PURCHASE_MODEL_SEED=S       run seed S only, to replay a failure
#include "fakestorefront.h"
#include "logcapture.h"
#include "net/httpclient.h"
#include "net/replies.h"
#include "net/wireformat.h"
#include "orders/detailform.h"
#include "resources/picturebundle.h"
#include "storefrontfixture.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <climits>
#include <iterator>
#include <mutex>

namespace {

using F = StorefrontFixture;

constexpr int transferTimeoutMs = 4000;
constexpr int actionsPerSequence = 16;
// The window's rules of asking, as this test holds it to them: the held order on every tick of the
// poll, the replaced ones one at a time, each at most every ten seconds.
constexpr int pollMs = 2000;
constexpr int replacedAskMs = 10000;
// Paid orders the window has asked about this many times in vain (every answer went past the
// transfer timeout) are let go at the end: the service never told the window.
constexpr int questionsInVain = 6;

struct CatalogueEntry
{
    int id;
    const char *name;
    const char *price;
    const char *discount;
};
// Two versions share a name: the chosen one must be the one bought.
const CatalogueEntry catalogue[] = {
    {7, "Plandrix", "99.00", "10.00"},
    {8, "Plandrix", "199.00", "20.00"},
    {9, "Plandrix Pro", "299.50", "30.00"},
};
const QStringList phones
    = {QStringLiteral("13800138000"), QStringLiteral("13911112222"), QStringLiteral("1370")};

QString downloadLinkOf(int id)
{
    return QStringLiteral("https://downloads.test/%1.zip").arg(id);
}

const CatalogueEntry *entryOf(int id)
{
    for (const CatalogueEntry &entry : catalogue) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

// The service's behaviour, drawn from its own generator on the server's threads.
class ServicePlan
{
public:
    // Quick: answers within 0.3 s. Slow: every answer slower than the poll, most a second inside the
    // transfer timeout and the others a second past it, so that a loaded machine does not decide
    // which. Erratic: a mix of both.
    enum class Mood { Quick, Slow, Erratic };

    explicit ServicePlan(quint32 seed)
        : m_random(seed)
    {
        m_clock.start();
    }
    void setFaults(bool faults)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_faults = faults;
    }
    void setMood(Mood mood)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mood = mood;
    }
    // Milliseconds on the plan's clock, which `askedAbout` and `lastAsked` read.
    qint64 now() const { return m_clock.elapsed(); }
    // The pay-status questions about an order that reached the service since then, and the last of them.
    int askedAbout(const QString &orderNo, qint64 since) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const QList<qint64> asked = m_asked.value(orderNo);
        return int(std::count_if(asked.cbegin(), asked.cend(), [since](qint64 at) { return at >= since; }));
    }
    qint64 lastAsked(const QString &orderNo) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_asked.value(orderNo).value(m_asked.value(orderNo).size() - 1, -1);
    }
    void decide(const QString &call, const QString &orderNo, int *delayMs, FakeStorefront::Outcome *outcome)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (call == QLatin1String("/order/pay_status/"))
            m_asked[orderNo] << m_clock.elapsed();
        const int band = m_mood == Mood::Quick ? 0 : m_mood == Mood::Slow ? 9 : m_random.bounded(10);
        const bool past = band >= 8 && m_random.bounded(5) < 2;
        *delayMs = TestTimes::scaled(
            band < 5       ? m_random.bounded(300)
                : band < 8 ? m_random.bounded(300, 2500)
                : past     ? m_random.bounded(transferTimeoutMs + 1000, transferTimeoutMs + 2001)
                           : m_random.bounded(2500, transferTimeoutMs - 999));
        if (!m_faults)
            return;
        const int roll = m_random.bounded(100);
        if (call == QLatin1String("/order/wxchat_url/") && roll < 20)
            *outcome = FakeStorefront::Outcome::Refuse;
        else if (roll >= 92)
            *outcome = FakeStorefront::Outcome::Fail;
    }

private:
    mutable std::mutex m_mutex;
    QElapsedTimer m_clock;
    QHash<QString, QList<qint64>> m_asked;
    QRandomGenerator m_random;
    bool m_faults = true;
    Mood m_mood = Mood::Erratic;
};

const char *moodName(ServicePlan::Mood mood)
{
    return mood == ServicePlan::Mood::Quick ? "quick" : mood == ServicePlan::Mood::Slow ? "slow" : "erratic";
}

// What the window shows and says, read as it goes.
struct LogModel
{
    QString held; // the order whose code was on the page last, neither confirmed nor dropped
    QStringList confirmed;
};

// The order whose code the page shows, told by the code's colour; empty when none is shown.
QString orderOnPage(const StorefrontFixture &f, const FakeStorefront &service)
{
    auto *code = f.child<QLabel>(QStringLiteral("lbl_qrcode"));
    const QPixmap shown = code ? code->pixmap(Qt::ReturnByValue) : QPixmap();
    if (!f.paymentView()->isVisible() || shown.isNull())
        return QString();
    const QColor centre = shown.toImage().pixelColor(shown.width() / 2, shown.height() / 2);
    for (const FakeStorefront::Order &order : service.orders()) {
        if (FakeStorefront::codeColor(order.orderNo) == centre)
            return order.orderNo;
    }
    return QString();
}

} // namespace

class PurchaseModelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { PictureBundle::load(); }
    void randomSequences_data();
    void randomSequences();
};

void PurchaseModelTest::randomSequences_data()
{
    QTest::addColumn<quint32>("seed");
    bool replay = false;
    const quint32 only = qEnvironmentVariable("PURCHASE_MODEL_SEED").toUInt(&replay);
    if (replay) {
        QTest::addRow("seed %u", only) << only;
        return;
    }
    bool set = false;
    int sequences = qEnvironmentVariableIntValue("PURCHASE_MODEL_SEQUENCES", &set);
    if (!set || sequences <= 0)
    // Under Wine the window keeps the program's own times: half as many, as before scaling.
#ifdef Q_OS_WIN
        sequences = 6;
#else
        sequences = 12;
#endif
    for (int i = 1; i <= sequences; ++i)
        QTest::addRow("seed %d", 1000 + i) << quint32(1000 + i);
}

void PurchaseModelTest::randomSequences()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    QStringList trace;
    QElapsedTimer clock;
    clock.start();
    const auto note = [&](const QString &what) {
        trace << QStringLiteral("%1 ms: %2").arg(clock.elapsed(), 6).arg(what);
    };
    const auto replayHint = [&] {
        return QStringLiteral("\nseed %1; replay with PURCHASE_MODEL_SEED=%1\n").arg(seed) + trace.join('\n');
    };

    // The plan outlives the server, whose threads consult it until the window is gone.
    ServicePlan plan(seed ^ 0x5eed5eedu);
    F f;
    f.withTransferTimeout(transferTimeoutMs);
    QJsonArray versions;
    for (const CatalogueEntry &entry : catalogue)
        versions.append(F::version(entry.id, QLatin1String(entry.name), QLatin1String(entry.price),
                                   QLatin1String(entry.discount), downloadLinkOf(entry.id)));
    f.serveCatalogue(versions);
    f.server.setReply(F::path(QStringLiteral("/order/mobile/")), F::envelope({{"list", QJsonArray {}}}));
    FakeStorefront service(f.server);
    service.setPlan(
        [&plan](const QString &call, const QString &orderNo, int *delayMs, FakeStorefront::Outcome *outcome) {
            plan.decide(call, orderNo, delayMs, outcome);
        });

    // Keeps the window's thousands of debug lines out of the output; the trace says what happened.
    LogCapture quiet;
    f.open(int(std::size(catalogue)));

    // The orders the window learned of, from the replies it was handed.
    QStringList learned;
    QObject::connect(f.window->findChild<HttpClient *>(), &HttpClient::responseReceived, f.window.get(),
                     [&](const QByteArray &body, const QString &url) {
                         if (url != QLatin1String("/order/wxchat_url/"))
                             return;
                         const QString orderNo = Replies::readNewOrder(Wire::unwrapEnvelope(body)).orderNo;
                         if (!orderNo.isEmpty() && !learned.contains(orderNo))
                             learned << orderNo;
                     });
    // Every order is the customer's price: the list price, less the coupon for the clicks made after
    // the offer was answered. The service numbers new-order requests as they come, one per click.
    int orderingClicks = 0;
    int firstDiscountedClick = INT_MAX;
    const auto customersPrice = [&](const FakeStorefront::Order &order) {
        const CatalogueEntry *entry = entryOf(order.versionId);
        if (!entry)
            return -1.0;
        const double list = QByteArray(entry->price).toDouble();
        return order.request >= firstDiscountedClick ? list - QByteArray(entry->discount).toDouble() : list;
    };

    // ---- the invariants, checked all the time ----
    LogModel model;
    QString violation;
    QElapsedTimer overlayUp;
    const auto fail = [&](const QString &what) {
        if (violation.isEmpty())
            violation = QStringLiteral("%1 ms: %2").arg(clock.elapsed()).arg(what);
    };
    // Any order watched may be confirmed: the one on the page or one it replaced.
    QObject::connect(f.window.get(), &MainWindow::paymentConfirmed, f.window.get(),
                     [&](const QString &order) {
                         if (model.confirmed.contains(order))
                             fail(QStringLiteral("%1 confirmed twice").arg(order));
                         if (!service.isPaid(order))
                             fail(QStringLiteral("%1 confirmed but not paid").arg(order));
                         model.confirmed << order;
                         if (order == model.held)
                             model.held.clear();
                     });
    // Which answers reached the window, from its own network replies: one that says an order is paid
    // confirms it, or it was already. Looked at once the events its handling posted have run.
    QSet<QString> toldPaid;
    QObject afterHandling;
    auto *client = f.window->findChild<HttpClient *>();
    auto *network = client ? client->findChild<QNetworkAccessManager *>() : nullptr;
    QVERIFY2(network, "the window's client has no network manager to watch");
    QObject::connect(network, &QNetworkAccessManager::finished, &afterHandling, [&](QNetworkReply *reply) {
        const QString orderNo = QString::fromLatin1(reply->rawHeader("X-Order-No"));
        if (reply->error() != QNetworkReply::NoError || orderNo.isEmpty()
            || reply->rawHeader("X-Paid") != "1")
            return;
        toldPaid << orderNo;
        QMetaObject::invokeMethod(
            &afterHandling,
            [&, orderNo] {
                if (!model.confirmed.contains(orderNo))
                    fail(QStringLiteral("%1 answered paid, the answer reached the window, not confirmed")
                             .arg(orderNo));
            },
            Qt::QueuedConnection);
    });
    const auto check = [&] {
        if (!violation.isEmpty() || !f.window)
            return;
        if (const QString onPage = orderOnPage(f, service);
            !onPage.isEmpty() && !model.confirmed.contains(onPage))
            model.held = onPage;
        if (f.server.requestCount(QStringLiteral("/hc")) > model.confirmed.size())
            fail(QStringLiteral("more payment notices than confirmed orders"));

        if (f.window->isVisible() && f.homeView()->isVisible() == f.paymentView()->isVisible())
            fail(QStringLiteral("home view and payment view both %1")
                     .arg(f.homeView()->isVisible() ? "shown" : "hidden"));

        for (const FakeStorefront::Order &order : service.orders()) {
            if (order.price != customersPrice(order))
                fail(QStringLiteral("%1 was placed at %2, the customer's price is %3")
                         .arg(order.orderNo)
                         .arg(order.price)
                         .arg(customersPrice(order)));
        }
        // The page is one order's, whole: the version and price of the order whose code it shows.
        if (const QString onPage = orderOnPage(f, service); !onPage.isEmpty()) {
            const FakeStorefront::Order truth = service.order(onPage);
            const CatalogueEntry *entry = entryOf(truth.versionId);
            const QStringList shown = {f.child<QLabel>(QStringLiteral("lbl_version"))->text(),
                                       f.child<QLabel>(QStringLiteral("lbl_price"))->text()};
            const QStringList expected
                = {entry ? QLatin1String(entry->name) : QString(),
                   QStringLiteral("¥%1元 / 永久激活").arg(QString::number(truth.price, 'g', 6))};
            if (shown != expected)
                fail(QStringLiteral("the page shows %1 beside the code of %2, which is %3")
                         .arg(shown.join(QLatin1Char('|')), onPage, expected.join(QLatin1Char('|'))));
            if (!f.buyButton()->isEnabled())
                fail(QStringLiteral("the page of %1 is up under a purchase's overlay").arg(onPage));
        }

        // The overlay covers an order and then its code, within the transfer timeout (and a checker's
        // tick or two).
        if (f.buyButton()->isEnabled()) {
            overlayUp.invalidate();
        } else if (!overlayUp.isValid()) {
            overlayUp.start();
        } else if (overlayUp.elapsed()
                   > TestTimes::scaled(transferTimeoutMs) + qMax(500, TestTimes::scaled(1000))) {
            fail(QStringLiteral("overlay up for %1 ms").arg(overlayUp.elapsed()));
        }

        if (QTableWidget *table = f.orderTable()) {
            for (int row = 0; row < table->rowCount(); ++row) {
                if (!table->item(row, 5) || table->item(row, 5)->text() != QStringLiteral("已支付"))
                    continue;
                const QString order = table->item(row, 0)->text();
                const FakeStorefront::Order truth = service.order(order);
                const CatalogueEntry *entry = entryOf(truth.versionId);
                const QStringList shown
                    = {table->item(row, 1)->text(), table->item(row, 2)->text(), table->item(row, 4)->text()};
                const QStringList expected = {truth.mobile, entry ? QLatin1String(entry->name) : QString(),
                                              QString::number(customersPrice(truth), 'f', 2)};
                if (!model.confirmed.contains(order) || shown != expected)
                    fail(QStringLiteral("row %1 shows %2, the order is %3")
                             .arg(order, shown.join(QLatin1Char('|')), expected.join(QLatin1Char('|'))));
            }
        }
    };
    QTimer checker;
    checker.setInterval(20);
    QObject::connect(&checker, &QTimer::timeout, check);
    checker.start();
    const auto runFor = [&](int ms) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < ms && violation.isEmpty())
            QTest::qWait(qMin<qint64>(20, ms - waited.elapsed()));
        check();
    };

    // ---- the customer ----
    // The versions the window sent orders for.
    QList<int> ordered;
    QObject::connect(f.window.get(), &MainWindow::orderRequested, f.window.get(),
                     [&](const PlacedOrder &purchase) { ordered << purchase.version.id; });
    const auto orderedVersions = [&] { return ordered; };
    bool offered = false;
    bool windowOpen = true;
    const auto visibleButton = [&](const char *name) -> QPushButton * {
        auto *button = f.child<QPushButton>(QLatin1String(name));
        return button && button->isVisible() && button->isEnabled() ? button : nullptr;
    };
    const auto orderToPay = [&]() -> QString {
        const QList<FakeStorefront::Order> orders = service.orders();
        if (orders.isEmpty())
            return QString();
        // Mostly the order on screen, now and then any order, replaced ones included.
        if (!model.held.isEmpty() && random.bounded(3) > 0)
            return model.held;
        return orders.at(random.bounded(int(orders.size()))).orderNo;
    };

    for (int step = 0; step < actionsPerSequence && violation.isEmpty() && windowOpen; ++step) {
        if (random.bounded(3) == 0) {
            const auto mood = ServicePlan::Mood(random.bounded(3));
            note(QStringLiteral("the service turns %1").arg(QLatin1String(moodName(mood))));
            plan.setMood(mood);
        }
        const int action = random.bounded(100);
        if (action < 35) {
            const QString phone = phones.at(random.bounded(int(phones.size())));
            const int index = random.bounded(int(std::size(catalogue)));
            if (QPushButton *buy = visibleButton("pushButton")) {
                note(QStringLiteral("buy %1 (chooser entry %2) as %3")
                         .arg(catalogue[index].id)
                         .arg(index)
                         .arg(phone));
                f.chooser()->setCurrentIndex(index);
                f.phoneField()->setText(phone);
                const int before = int(orderedVersions().size());
                QTest::mouseClick(buy, Qt::LeftButton);
                ++orderingClicks;
                const QList<int> ordered = orderedVersions();
                if (ordered.size() != before + 1 || ordered.last() != catalogue[index].id)
                    fail(QStringLiteral("chose version %1, ordered %2")
                             .arg(catalogue[index].id)
                             .arg(ordered.size() > before ? QString::number(ordered.last()) : "nothing"));
                // Often the form is already being filled in for someone else while this order runs.
                if (random.bounded(2) == 0) {
                    const int other = (index + 1) % int(std::size(catalogue));
                    note(QStringLiteral("  then the form changes to chooser entry %1").arg(other));
                    f.phoneField()->setText(phones.at((phones.indexOf(phone) + 1) % phones.size()));
                    f.chooser()->setCurrentIndex(other);
                }
            }
        } else if (action < 38) {
            if (QPushButton *buy = visibleButton("pushButton")) {
                note(QStringLiteral("buy with a bad number"));
                f.whenModalOpens(
                    [](QWidget *box) { qobject_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click(); });
                f.phoneField()->setText(QStringLiteral("138"));
                QTest::mouseClick(buy, Qt::LeftButton);
            }
        } else if (action < 46) {
            if (QPushButton *back = visibleButton("btn_return")) {
                note(QStringLiteral("back to the versions"));
                QTest::mouseClick(back, Qt::LeftButton);
            }
        } else if (action < 52) {
            if (QPushButton *alipay = visibleButton("btn_alipay")) {
                note(QStringLiteral("Alipay button"));
                QTest::mouseClick(alipay, Qt::LeftButton);
            }
        } else if (action < 57) {
            if (!offered) {
                offered = true;
                const int answer = random.bounded(3);
                const int thinkMs = random.bounded(3000);
                const bool payMeanwhile = random.bounded(2) == 0;
                check();
                const bool onPaymentPage = f.paymentView()->isVisible();
                const QString heldAtOffer = model.held;
                note(QStringLiteral("close the window; the offer is answered %1 after %2 ms%3")
                         .arg(QString::fromUtf8(answer == 0       ? "确定"
                                                    : answer == 1 ? "取消"
                                                                  : "by closing the box"))
                         .arg(thinkMs)
                         .arg(QLatin1String(payMeanwhile ? ", paying meanwhile" : "")));
                f.phoneField()->setText(phones.first());
                bool paidMeanwhile = false;
                bool creatingAtAnswer = false;
                f.whenModalOpens([&, answer, thinkMs, payMeanwhile](QWidget *widget) {
                    auto *box = qobject_cast<QMessageBox *>(widget);
                    if (payMeanwhile && !heldAtOffer.isEmpty())
                        service.pay(heldAtOffer);
                    runFor(TestTimes::scaled(thinkMs));
                    check();
                    // Nothing is handled between here and the close handler's return.
                    paidMeanwhile = !heldAtOffer.isEmpty() && model.confirmed.contains(heldAtOffer);
                    creatingAtAnswer = !f.buyButton()->isEnabled();
                    // Every answer gives the coupon; a click still on its way keeps its price.
                    firstDiscountedClick = orderingClicks;
                    if (answer == 0)
                        box->button(QMessageBox::Yes)->click();
                    else if (answer == 1)
                        box->button(QMessageBox::No)->click();
                    else
                        box->close();
                });
                const int orderedBefore = int(orderedVersions().size());
                f.window->close();
                check();
                // The offer drops the order on the payment page and buys again, unless that order
                // was paid meanwhile, or another order is still on its way.
                const bool restarts = onPaymentPage && !paidMeanwhile;
                if (restarts)
                    model.held.clear();
                const int reordered = int(orderedVersions().size()) - orderedBefore;
                orderingClicks += reordered;
                if (reordered != (restarts && !creatingAtAnswer ? 1 : 0))
                    fail(QStringLiteral("the coupon offer placed %1 new orders (%2)")
                             .arg(reordered)
                             .arg(paidMeanwhile          ? "paid meanwhile"
                                      : creatingAtAnswer ? "an order on its way"
                                      : onPaymentPage    ? "on the payment page"
                                                         : "at home"));
                windowOpen = f.window->isVisible();
            }
        } else if (action < 60) {
            // The form changes after a purchase; rows and orders keep what was bought.
            const QString phone = phones.at(random.bounded(int(phones.size())));
            const int index = random.bounded(int(std::size(catalogue)));
            note(QStringLiteral("the customer types %1 and picks chooser entry %2").arg(phone).arg(index));
            f.phoneField()->setText(phone);
            f.chooser()->setCurrentIndex(index);
        } else if (action < 63) {
            note(QStringLiteral("search"));
            QTest::mouseClick(f.child<QPushButton>(QStringLiteral("btn_order")), Qt::LeftButton);
            if (detailform *page = f.lookupWindow()) {
                page->findChild<QLineEdit *>(QStringLiteral("lineEdit_Search"))->setText(phones.first());
                QTest::mouseClick(page->searchButton(), Qt::LeftButton);
            }
        } else if (action < 90) {
            const QString order = orderToPay();
            if (!order.isEmpty()) {
                note(QStringLiteral("the buyer pays %1%2")
                         .arg(order, order == model.held ? QString() : " (not on screen)"));
                service.pay(order);
            }
        } else {
            note(QStringLiteral("wait"));
        }
        runFor(TestTimes::scaled(random.bounded(2500)));
    }

    // Settle: no more faults; every order the window learned of, on screen or replaced, once paid is
    // confirmed however slow the answers. What reached the window decides, not the clock: each order
    // must be confirmed by the first answer that says it is paid and gets through (checked as each
    // comes), and until then the window must go on asking about it at its own cadence. One whose
    // questions all went past the transfer timeout was never told; after a few it is let go.
    plan.setFaults(false);
    const auto settleMood = random.bounded(2) ? ServicePlan::Mood::Slow : ServicePlan::Mood::Erratic;
    note(QStringLiteral("no more faults; the service is %1").arg(QLatin1String(moodName(settleMood))));
    plan.setMood(settleMood);
    // Whatever is still on its way is learned of, or given up, by then.
    runFor(TestTimes::scaled(transferTimeoutMs + 1500));
    QStringList toPay;
    QStringList letGo;
    for (const QString &orderNo : learned) {
        if (!model.confirmed.contains(orderNo))
            toPay << orderNo;
    }
    if (!toPay.isEmpty() && violation.isEmpty()) {
        note(QStringLiteral("the buyer pays %1").arg(toPay.join(QStringLiteral(", "))));
        const qint64 paidAt = plan.now();
        for (const QString &orderNo : toPay)
            service.pay(orderNo);
        const auto askedInVain = [&](const QString &orderNo) {
            return !model.confirmed.contains(orderNo) && plan.askedAbout(orderNo, paidAt) > questionsInVain;
        };
        const auto settled = [&] {
            return std::all_of(toPay.cbegin(), toPay.cend(), [&](const QString &orderNo) {
                return model.confirmed.contains(orderNo) || askedInVain(orderNo);
            });
        };
        // The held order is asked about on every tick; the replaced ones take turns, each question out
        // until answered or given up, each order at most every ten seconds. A transfer timeout more
        // for a loaded machine.
        const int n = int(toPay.size());
        const int longestGapMs = TestTimes::scaled(replacedAskMs + n * (transferTimeoutMs + pollMs) + pollMs
                                                   + transferTimeoutMs);
        while (!settled() && violation.isEmpty()) {
            runFor(20);
            for (const QString &orderNo : toPay) {
                const qint64 since = plan.now() - qMax(paidAt, plan.lastAsked(orderNo));
                if (!model.confirmed.contains(orderNo) && !askedInVain(orderNo) && since > longestGapMs)
                    fail(QStringLiteral("%1 is paid and not confirmed, and not asked about for %2 ms")
                             .arg(orderNo)
                             .arg(since));
            }
        }
        for (const QString &orderNo : toPay) {
            if (model.confirmed.contains(orderNo))
                continue;
            if (toldPaid.contains(orderNo) || !askedInVain(orderNo)) {
                fail(QStringLiteral("%1 was placed and paid but never confirmed").arg(orderNo));
                continue;
            }
            letGo << orderNo;
            note(QStringLiteral("%1: no answer of %2 questions got through; let go")
                     .arg(orderNo)
                     .arg(plan.askedAbout(orderNo, paidAt)));
        }
    }
    runFor(TestTimes::scaled(transferTimeoutMs + 1500));
    if (f.server.requestCount(QStringLiteral("/hc")) != model.confirmed.size())
        fail(QStringLiteral("%1 payment notices for %2 confirmed orders")
                 .arg(f.server.requestCount(QStringLiteral("/hc")))
                 .arg(model.confirmed.size()));
    checker.stop();
    service.stop();
    note(QStringLiteral("end: %1 orders, %2 confirmed")
             .arg(service.orders().size())
             .arg(model.confirmed.size()));
    // What the sequence went through, so that a change that makes it trivial shows.
    qInfo("%d orders, %d confirmed; at the end %d paid, %d let go after %d questions in vain",
          int(service.orders().size()), int(model.confirmed.size()), int(toPay.size()), int(letGo.size()),
          questionsInVain);
    QVERIFY2(violation.isEmpty(), qPrintable(violation + replayHint()));
}

QTEST_MAIN(PurchaseModelTest)
#include "tst_purchasemodel.moc"
