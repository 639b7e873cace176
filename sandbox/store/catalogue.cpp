/*
 * Turns a JSON document into products with their versions and answers lookups by scanning that
 * list. The read helpers check one field each, write it through a pointer and, on failure, leave a
 * message with the entry's path in error; the first fault ends the whole load, so no half-read
 * catalogue is returned. The lookups hand out pointers into the catalogue's own list, which hold
 * only while that catalogue lives.
 */
#include "store/catalogue.h"

#include "store/money.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

#include <cmath>

namespace {

bool readId(const QJsonObject &object, const QString &where, qint64 *id, QString *error)
{
    const QJsonValue value = object.value(QStringLiteral("id"));
    const double number = value.toDouble();
    if (!value.isDouble() || std::trunc(number) != number || number < 1 || number > 2147483647.0) {
        *error = QStringLiteral("%1.id: must be a positive integer").arg(where);
        return false;
    }
    *id = static_cast<qint64>(number);
    return true;
}

// A missing optional key succeeds and leaves out as it was. A null is present but no string, so it
// fails even for an optional key. Blank text is refused only where the key is required, and
// accepted text is stored untrimmed.
bool readText(const QJsonObject &object, const QString &key, const QString &where, bool required,
              QString *out, QString *error)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() && !required)
        return true;
    if (!value.isString() || (required && value.toString().trimmed().isEmpty())) {
        *error = QStringLiteral("%1.%2: must be a%3 string").arg(where, key, required ? " non-empty" : "");
        return false;
    }
    *out = value.toString();
    return true;
}

bool readAmount(const QJsonObject &object, const QString &key, const QString &where, qint64 *cents,
                QString *error)
{
    // toString gives an empty text for anything but a string, and the parser refuses that; a price
    // written as the number 99 therefore fails, while "99" gives 9900.
    const std::optional<qint64> amount = Money::parseDecimalText(object.value(key).toString());
    if (!object.value(key).isString() || !amount) {
        *error = QStringLiteral("%1.%2: must be a decimal text such as \"99.00\"").arg(where, key);
        return false;
    }
    *cents = *amount;
    return true;
}

bool readVersion(const QJsonValue &value, const QString &where, CatalogueVersion *version, QString *error)
{
    if (!value.isObject()) {
        *error = QStringLiteral("%1: must be an object").arg(where);
        return false;
    }
    const QJsonObject object = value.toObject();
    if (!readId(object, where, &version->id, error)
        || !readText(object, QStringLiteral("version"), where, true, &version->version, error)
        || !readAmount(object, QStringLiteral("price"), where, &version->priceCents, error)
        || !readText(object, QStringLiteral("install_desc"), where, false, &version->installDesc, error)
        || !readText(object, QStringLiteral("download_link"), where, true, &version->downloadLink, error))
        return false;
    // Without the key couponCents keeps its default of 0, meaning no reduction; a key that is
    // present must hold a proper amount.
    if (object.contains(QStringLiteral("discount_coupon"))
        && !readAmount(object, QStringLiteral("discount_coupon"), where, &version->couponCents, error))
        return false;
    // The amount parser takes no sign but does accept "0.00", which is stopped here. The orders
    // table also insists on a price above 0.
    if (version->priceCents <= 0) {
        *error = QStringLiteral("%1.price: must be more than 0").arg(where);
        return false;
    }
    // Keeps the list price less the coupon at 1 cent or more: 9900 with a coupon of 1000 leaves
    // 8900, but a coupon of 9900 would leave 0 and is refused.
    if (version->couponCents >= version->priceCents) {
        *error = QStringLiteral("%1.discount_coupon: must be less than the price").arg(where);
        return false;
    }
    const QJsonValue isCoupon = object.value(QStringLiteral("is_coupon"));
    if (!isCoupon.isUndefined() && !isCoupon.isBool()) {
        *error = QStringLiteral("%1.is_coupon: must be true or false").arg(where);
        return false;
    }
    // An explicit flag wins, even false beside a coupon. Without one the flag follows the amount:
    // 1000 gives true, 0 gives false.
    version->isCoupon = isCoupon.isBool() ? isCoupon.toBool() : version->couponCents > 0;
    return true;
}

} // namespace

std::optional<Catalogue> Catalogue::fromJson(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("not valid JSON (%1 at offset %2)")
                     .arg(parseError.errorString())
                     .arg(parseError.offset);
        return std::nullopt;
    }
    // A document whose top level is an array yields an empty object here, so it ends in the same
    // message as a missing key.
    const QJsonValue products = document.object().value(QStringLiteral("products"));
    if (!products.isArray()) {
        *error = QStringLiteral("products: must be an array");
        return std::nullopt;
    }

    Catalogue catalogue;
    QSet<qint64> productIds;
    // Declared outside the product loop so that a version id repeated under another product is
    // caught too. Product ids have a set of their own, so a product and a version may share a
    // number.
    QSet<qint64> versionIds;
    const QJsonArray productArray = products.toArray();
    for (int p = 0; p < productArray.size(); ++p) {
        const QString where = QStringLiteral("products[%1]").arg(p);
        if (!productArray.at(p).isObject()) {
            *error = QStringLiteral("%1: must be an object").arg(where);
            return std::nullopt;
        }
        const QJsonObject object = productArray.at(p).toObject();
        CatalogueProduct product;
        if (!readId(object, where, &product.id, error)
            || !readText(object, QStringLiteral("app_name"), where, true, &product.appName, error))
            return std::nullopt;
        if (productIds.contains(product.id)) {
            *error = QStringLiteral("%1.id: %2 is used twice").arg(where).arg(product.id);
            return std::nullopt;
        }
        productIds.insert(product.id);

        const QJsonValue versions = object.value(QStringLiteral("versions"));
        if (!versions.isArray()) {
            *error = QStringLiteral("%1.versions: must be an array").arg(where);
            return std::nullopt;
        }
        const QJsonArray versionArray = versions.toArray();
        for (int v = 0; v < versionArray.size(); ++v) {
            const QString versionWhere = QStringLiteral("%1.versions[%2]").arg(where).arg(v);
            CatalogueVersion version;
            if (!readVersion(versionArray.at(v), versionWhere, &version, error))
                return std::nullopt;
            if (versionIds.contains(version.id)) {
                *error = QStringLiteral("%1.id: %2 is used twice").arg(versionWhere).arg(version.id);
                return std::nullopt;
            }
            versionIds.insert(version.id);
            product.versions.append(version);
        }
        catalogue.m_products.append(product);
    }
    return catalogue;
}

std::optional<Catalogue> Catalogue::load(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    std::optional<Catalogue> catalogue = fromJson(file.readAll(), error);
    // Both texts go into one arg call, so a percent sign with a digit in the path is not taken for
    // a placeholder. The result reads like "shop.json: products[0].id: must be a positive
    // integer".
    if (!catalogue)
        *error = QStringLiteral("%1: %2").arg(path, *error);
    return catalogue;
}

// Names are compared exactly, including case. Nothing forbids two products with the same name,
// hence a list, in catalogue order and empty when none matches.
QVector<const CatalogueProduct *> Catalogue::productsNamed(const QString &appName) const
{
    QVector<const CatalogueProduct *> found;
    for (const CatalogueProduct &product : m_products) {
        if (product.appName == appName)
            found.append(&product);
    }
    return found;
}

const CatalogueProduct *Catalogue::product(qint64 id) const
{
    for (const CatalogueProduct &product : m_products) {
        if (product.id == id)
            return &product;
    }
    return nullptr;
}

// Gives null for an unknown id, so callers must test the result before use.
const CatalogueVersion *Catalogue::version(qint64 id) const
{
    for (const CatalogueProduct &product : m_products) {
        for (const CatalogueVersion &version : product.versions) {
            if (version.id == id)
                return &version;
        }
    }
    return nullptr;
}
