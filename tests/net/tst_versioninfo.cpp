/*
 * Checks how Replies::readVersion turns one JSON object into a VersionInfo. One slot reads an
 * object with every field well formed, the other feeds absent or wrongly typed fields and expects
 * zero, false or empty text. Both go through parse, so the reader receives a bare object without
 * any reply envelope.
 */
#include "net/replies.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// Text that fails to parse yields an empty object, not an error. A typo in a row's JSON would thus
// look like a reply with no fields.
QJsonObject parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class TestVersionInfo : public QObject
{
    Q_OBJECT

private slots:
    void readsEveryField();
    void mistypedFields_data();
    void mistypedFields();
};

void TestVersionInfo::readsEveryField()
{
    // The prices arrive as text and are read as numbers: "99.90" gives 99.9 and "10.50" gives
    // 10.5.
    const VersionInfo info
        = Replies::readVersion(parse(R"({"id": 7, "version": "Plandrix Pro", "price": "99.90",
        "install_desc": "解压后运行", "download_link": "https://example.com/pro.zip",
        "is_coupon": true, "discount_coupon": "10.50"})"));
    QCOMPARE(info.id, 7);
    QCOMPARE(info.version, QStringLiteral("Plandrix Pro"));
    QCOMPARE(info.price, 99.9);
    QCOMPARE(info.installDesc, QStringLiteral("解压后运行"));
    QCOMPARE(info.downloadLink, QStringLiteral("https://example.com/pro.zip"));
    QCOMPARE(info.isCoupon, true);
    QCOMPARE(info.discountCoupon, 10.5);
}

void TestVersionInfo::mistypedFields_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("version");
    QTest::addColumn<double>("price");
    QTest::addColumn<bool>("isCoupon");
    QTest::addColumn<double>("discount");

    QTest::newRow("empty object") << QByteArray("{}") << 0 << QString() << 0.0 << false << 0.0;
    // Prices count only as text, so the number 99 gives 0.0, while the id beside it is still read
    // as 3.
    QTest::newRow("price as number") << QByteArray(R"({"id": 3, "price": 99, "discount_coupon": 10})") << 3
                                     << QString() << 0.0 << false << 0.0;
    QTest::newRow("id as text") << QByteArray(R"({"id": "3", "version": 5})") << 0 << QString() << 0.0
                                << false << 0.0;
    // A fractional id is refused and not truncated: 3.5 gives 0, not 3.
    QTest::newRow("fractional id") << QByteArray(R"({"id": 3.5})") << 0 << QString() << 0.0 << false << 0.0;
    QTest::newRow("coupon flag as text")
        << QByteArray(R"({"is_coupon": "true", "price": "abc"})") << 0 << QString() << 0.0 << false << 0.0;
    QTest::newRow("null values") << QByteArray(R"({"id": null, "version": null, "is_coupon": null})") << 0
                                 << QString() << 0.0 << false << 0.0;
}

void TestVersionInfo::mistypedFields()
{
    QFETCH(QByteArray, json);
    const VersionInfo info = Replies::readVersion(parse(json));
    QTEST(info.id, "id");
    QTEST(info.version, "version");
    QTEST(info.price, "price");
    QTEST(info.isCoupon, "isCoupon");
    QTEST(info.discountCoupon, "discount");
    // No row sets these two fields, so they need no columns and must stay empty throughout.
    QVERIFY(info.installDesc.isEmpty());
    QVERIFY(info.downloadLink.isEmpty());
}

QTEST_APPLESS_MAIN(TestVersionInfo)
#include "tst_versioninfo.moc"
