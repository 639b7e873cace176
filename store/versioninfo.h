#pragma once

#include "net/replies.h"

#include <QJsonObject>

// Reads one element of the "/version/info/" list (Replies::readVersion).
VersionInfo versionInfoFromJson(const QJsonObject &entry);
