#pragma once

#include "net/replies.h"

#include <QMetaType>
#include <QString>

// What one purchase asked the service for, fixed when the order request leaves. It travels with
// the request, so the order the service accepts keeps its own phone, version and amount.
struct PlacedOrder
{
    QString mobile;
    VersionInfo version;
    double price = 0; // what the order was placed at, coupon included
};

Q_DECLARE_METATYPE(PlacedOrder)
