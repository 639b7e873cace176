#pragma once

#include "testserver.h"

#include <QByteArray>

// Replies of a peer that wants the client to run out of memory or time, for TestServer::setHandler.
namespace HostileReplies {

// A chunked body of spaces that goes on until `limit` bytes or until the client hangs up.
TestServer::Handler endlessBody(qint64 limit);
// A small gzip body (Content-Encoding: gzip) that inflates to `decodedBytes` spaces.
TestServer::Handler gzipBomb(qint64 decodedBytes);
// A gzip body (Content-Encoding: gzip) that inflates to `decoded`.
TestServer::Handler gzipped(const QByteArray &decoded);
// A chunked body that sends one byte every `intervalMs`, at most `maxBytes` of them.
TestServer::Handler drippingBody(int intervalMs, int maxBytes);

// gzip of `decodedBytes` spaces, made with zlib.
QByteArray gzipOfSpaces(qint64 decodedBytes);
QByteArray gzip(const QByteArray &decoded);

} // namespace HostileReplies
