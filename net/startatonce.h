#pragma once

#include <QtGlobal>

class QNetworkReply;

// Hands a POST that `QNetworkAccessManager::post` has just made to Qt's network thread now, body
// included, instead of at the next turn of the event loop. False when this Qt cannot: the request
// then starts when Qt starts it. Reaches into Qt's private reply slots; see startatonce.cpp.
bool startAtOnce(QNetworkReply *reply, qint64 bodySize);
