#include "store/versioninfo.h"

#include "net/wireformat.h"

VersionInfo versionInfoFromJson(const QJsonObject &entry)
{
    VersionInfo info;
    info.id = Wire::readInt(entry, QStringLiteral("id"));
    info.version = Wire::readText(entry, QStringLiteral("version"));
    info.price = Wire::readDecimalText(entry, QStringLiteral("price"));
    info.installDesc = Wire::readText(entry, QStringLiteral("install_desc"));
    info.downloadLink = Wire::readText(entry, QStringLiteral("download_link"));
    info.isCoupon = Wire::readBool(entry, QStringLiteral("is_coupon"));
    info.discountCoupon = Wire::readDecimalText(entry, QStringLiteral("discount_coupon"));
    return info;
}
