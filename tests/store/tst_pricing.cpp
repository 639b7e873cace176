/*
 * Checks the arithmetic and texts of Pricing: rounding to cents, the order price with and without
 * an accepted coupon, its JSON form, the price line and the coupon amount. Prices go through
 * exact(), so a difference in the last bit fails, whereas couponAmount() uses QCOMPARE's tolerant
 * comparison of doubles. Its rows come from CouponCases::addRows(), which has to provide the
 * columns discounts, chosen and amount.
 */
#include "couponcases.h"
#include "net/replies.h"
#include "store/pricing.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// Doubles compared bit for bit, not fuzzily: the point is what goes out on the wire.
QString exact(double value)
{
    // 17 significant digits tell any two different doubles apart: 0.1 + 0.2 gives
    // 0.30000000000000004 and 0.3 gives 0.29999999999999999, which QCOMPARE would accept as equal
    // doubles.
    return QString::number(value, 'g', 17);
}

VersionInfo version(double price, double discount)
{
    VersionInfo info;
    info.price = price;
    info.discountCoupon = discount;
    return info;
}

} // namespace

class TestPricing : public QObject
{
    Q_OBJECT

private slots:
    void roundToCents_data();
    void roundToCents();
    void orderPrice_data();
    void orderPrice();
    void orderPriceSerialisesShort();
    void priceText_data();
    void priceText();
    void couponAmount_data();
    void couponAmount();
};

void TestPricing::roundToCents_data()
{
    QTest::addColumn<double>("amount");
    QTest::addColumn<double>("expected");

    QTest::newRow("subtraction residue") << 99.9 - 10 << 89.9;
    QTest::newRow("long tail") << 89.90000000000001 << 89.9;
    QTest::newRow("sum residue") << 0.1 + 0.2 << 0.3;
    QTest::newRow("whole") << 99.0 << 99.0;
    QTest::newRow("zero") << 0.0 << 0.0;
    QTest::newRow("half cent up") << 0.005 << 0.01;
    // 1.005 is stored slightly below its written value, and 1.005 * 100 gives 100.49999999999999.
    // Plain rounding of that would yield 1.00, but 1.01 is expected.
    QTest::newRow("half cent stored low") << 1.005 << 1.01;
    QTest::newRow("2.675 stored low") << 2.675 << 2.68;
    QTest::newRow("below half") << 12.344999 << 12.34;
    QTest::newRow("tiny") << 0.004 << 0.0;
    QTest::newRow("negative half away from zero") << -1.005 << -1.01;
    QTest::newRow("negative residue") << 10 - 99.9 << -89.9;
    // .125 is stored exactly, so this is a true tie and goes up to .13.
    QTest::newRow("large") << 123456789.125 << 123456789.13;
}

void TestPricing::roundToCents()
{
    QFETCH(double, amount);
    QFETCH(double, expected);
    QCOMPARE(exact(Pricing::roundToCents(amount)), exact(expected));
}

void TestPricing::orderPrice_data()
{
    QTest::addColumn<double>("price");
    QTest::addColumn<double>("discount");
    QTest::addColumn<bool>("couponAccepted");
    QTest::addColumn<double>("expected");

    // A discount counts only once the coupon is accepted: the price stays 99, not 89.
    QTest::newRow("no coupon") << 99.0 << 10.0 << false << 99.0;
    QTest::newRow("coupon whole") << 99.0 << 10.0 << true << 89.0;
    QTest::newRow("coupon decimal") << 99.9 << 10.0 << true << 89.9;
    QTest::newRow("coupon of zero") << 99.9 << 0.0 << true << 99.9;
    QTest::newRow("decimal coupon") << 1299.5 << 0.3 << true << 1299.2;
}

void TestPricing::orderPrice()
{
    QFETCH(double, price);
    QFETCH(double, discount);
    QFETCH(bool, couponAccepted);
    QFETCH(double, expected);
    QCOMPARE(exact(Pricing::orderPrice(version(price, discount), couponAccepted)), exact(expected));
}

void TestPricing::orderPriceSerialisesShort()
{
    const QJsonObject discounted {{"price", Pricing::orderPrice(version(99.9, 10), true)}};
    // The closing brace in the searched text proves that the number ends there; 89.900000000000006
    // would not match. Compact output keeps spaces out.
    QVERIFY(QJsonDocument(discounted).toJson(QJsonDocument::Compact).contains("\"price\":89.9}"));
    const QJsonObject whole {{"price", Pricing::orderPrice(version(99, 10), true)}};
    QVERIFY(QJsonDocument(whole).toJson(QJsonDocument::Compact).contains("\"price\":89}"));
}

void TestPricing::priceText_data()
{
    QTest::addColumn<double>("price");
    QTest::addColumn<QString>("expected");

    QTest::newRow("whole") << 99.0 << QStringLiteral("¥99元 / 永久激活");
    QTest::newRow("half") << 1299.5 << QStringLiteral("¥1299.5元 / 永久激活");
    QTest::newRow("discounted") << Pricing::orderPrice(version(99.9, 10), true)
                                << QStringLiteral("¥89.9元 / 永久激活");
    QTest::newRow("zero") << 0.0 << QStringLiteral("¥0元 / 永久激活");
    // Beyond six significant digits the text switches to exponent form.
    QTest::newRow("six digits at most") << 1234567.0 << QStringLiteral("¥1.23457e+06元 / 永久激活");
}

void TestPricing::priceText()
{
    QFETCH(double, price);
    QFETCH(QString, expected);
    QCOMPARE(Pricing::priceText(price), expected);
}

void TestPricing::couponAmount_data()
{
    CouponCases::addRows();
}

// The window's chosen version is a copy of its catalogue entry; nothing chosen is an empty one.
void TestPricing::couponAmount()
{
    QFETCH(QStringList, discounts);
    QFETCH(int, chosen);
    QFETCH(double, amount);

    QVector<VersionInfo> versions;
    for (const QString &discount : discounts)
        versions.append(version(99, discount.toDouble()));
    // A negative index stands for no choice.
    const VersionInfo selected = chosen >= 0 ? versions.at(chosen) : VersionInfo();
    QCOMPARE(Pricing::couponAmount(selected, versions), amount);
}

// Runs without an application object, as nothing here needs widgets or an event loop.
QTEST_APPLESS_MAIN(TestPricing)
#include "tst_pricing.moc"
