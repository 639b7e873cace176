/*
 * Passes the entry straight to Replies::readVersion, adding no checks.
 */
#include "store/versioninfo.h"

VersionInfo versionInfoFromJson(const QJsonObject &entry)
{
    return Replies::readVersion(entry);
}
