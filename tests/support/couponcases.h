#pragma once

#include <QStringList>
#include <QtTest>

// The coupon offered on close, from the catalogue and the version bought. The one table of it: the
// pricing rule and the offer the window shows both run it.
namespace CouponCases {

// Adds the columns "discounts" (QStringList: each catalogue entry's "discount_coupon", in order),
// "chosen" (int: the entry bought, -1 when nothing was), "amount" (double) and "shown" (QString: the
// amount as the offer words it).
inline void addRows()
{
    QTest::addColumn<QStringList>("discounts");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("shown");

    QTest::newRow("chosen version's") << QStringList {"15", "100"} << 1 << 100.0 << "【100元优惠券】";
    QTest::newRow("chosen, the last of three")
        << QStringList {"15", "20", "10"} << 2 << 10.0 << "【10元优惠券】";
    QTest::newRow("six significant digits")
        << QStringList {"12.345678"} << 0 << 12.345678 << "【12.3457元优惠券】";
    QTest::newRow("the only entry, chosen") << QStringList {"12.5"} << 0 << 12.5 << "【12.5元优惠券】";
    QTest::newRow("first entry when nothing chosen")
        << QStringList {"15", "100"} << -1 << 15.0 << "【15元优惠券】";
    QTest::newRow("first entry when the chosen has none")
        << QStringList {"15", "0"} << 1 << 15.0 << "【15元优惠券】";
    QTest::newRow("only the first entry counts") << QStringList {"0", "20"} << -1 << 0.0 << "【0元优惠券】";
    QTest::newRow("chosen and first both zero") << QStringList {"0"} << 0 << 0.0 << "【0元优惠券】";
    QTest::newRow("no catalogue") << QStringList {} << -1 << 0.0 << "【0元优惠券】";
}

} // namespace CouponCases
