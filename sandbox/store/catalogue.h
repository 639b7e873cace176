#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <optional>

struct CatalogueVersion
{
    qint64 id = 0;
    QString version;
    qint64 priceCents = 0;
    qint64 couponCents = 0;
    bool isCoupon = false;
    QString installDesc;
    // Either a full URL or a path on this service ("/sandbox/download/101").
    QString downloadLink;
};

struct CatalogueProduct
{
    qint64 id = 0;
    QString appName;
    QVector<CatalogueVersion> versions;
};

// The products and versions on sale, read once at start from a JSON file and never changed.
class Catalogue
{
public:
    // Returns nothing and a message naming the faulty entry when the document is not a usable catalogue.
    static std::optional<Catalogue> fromJson(const QByteArray &json, QString *error);
    static std::optional<Catalogue> load(const QString &path, QString *error);

    const QVector<CatalogueProduct> &products() const { return m_products; }
    QVector<const CatalogueProduct *> productsNamed(const QString &appName) const;
    const CatalogueProduct *product(qint64 id) const;
    // Version ids are unique across the catalogue: an order names its version by id alone.
    const CatalogueVersion *version(qint64 id) const;

private:
    QVector<CatalogueProduct> m_products;
};
