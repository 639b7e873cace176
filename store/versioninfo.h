#pragma once

#include <QJsonObject>
#include <QString>

// One purchasable version of the catalogue.
struct VersionInfo
{
    int id = 0;
    QString version;
    double price = 0;
    QString installDesc;
    QString downloadLink;
    bool isCoupon = false;
    double discountCoupon = 0;
};

// Reads one element of the "/version/info/" list.
VersionInfo versionInfoFromJson(const QJsonObject &entry);
