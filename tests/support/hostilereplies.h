#pragma once

#include "testserver.h"

#include <QByteArray>

#include <atomic>
#include <memory>

// Replies of a peer that wants the client to run out of memory or time, for TestServer::setHandler.
namespace HostileReplies {

// A chunked body of spaces that goes on until `limit` bytes or until the client hangs up;
// `sent`, when given, counts the bytes handed to the connection.
TestServer::Handler endlessBody(qint64 limit, std::shared_ptr<std::atomic<qint64>> sent = nullptr);
// A small gzip body (Content-Encoding: gzip) that inflates to `decodedBytes` spaces.
TestServer::Handler gzipBomb(qint64 decodedBytes);
// A chunked body that sends one byte every `intervalMs`, at most `maxBytes` of them.
TestServer::Handler drippingBody(int intervalMs, int maxBytes);

// gzip of `decodedBytes` spaces, made with zlib.
QByteArray gzipOfSpaces(qint64 decodedBytes);

} // namespace HostileReplies
