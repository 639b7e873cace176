#include "hostilereplies.h"

#include <chrono>
#include <httplib.h>
#include <memory>
#include <string>
#include <thread>
#ifdef _WIN32
// Debian has no zlib for MinGW; Qt for Windows exports its own copy, under prefixed names.
#include <QtZlib/zlib.h>
#else
#include <zlib.h>
#endif

namespace HostileReplies {

namespace {

// cpp-httplib compresses "application/json" itself when the client accepts gzip; with a
// parameter the type is left alone, so the bytes on the wire are exactly the ones made here.
const char uncompressedJson[] = "application/json; charset=utf-8";

// Feeds `decodedBytes` bytes, produced piece by piece by `next`, through a gzip deflater.
template<typename Next> QByteArray deflateAll(qint64 decodedBytes, Next next)
{
    z_stream stream {};
    QByteArray out;
    // 15 window bits plus 16: a gzip header and trailer instead of zlib's.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return out;
    QByteArray buffer(64 * 1024, '\0');
    qint64 fed = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        QByteArray piece;
        if (fed < decodedBytes) {
            piece = next(fed, std::min<qint64>(256 * 1024, decodedBytes - fed));
            fed += piece.size();
        }
        stream.next_in = reinterpret_cast<Bytef *>(piece.data());
        stream.avail_in = static_cast<uInt>(piece.size());
        const int flush = fed < decodedBytes ? Z_NO_FLUSH : Z_FINISH;
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer.data());
            stream.avail_out = static_cast<uInt>(buffer.size());
            status = deflate(&stream, flush);
            out.append(buffer.constData(), buffer.size() - static_cast<int>(stream.avail_out));
        } while (stream.avail_out == 0);
        if (status == Z_STREAM_ERROR)
            break;
    }
    deflateEnd(&stream);
    return out;
}

TestServer::Handler serveGzip(const QByteArray &encoded)
{
    auto body = std::make_shared<std::string>(encoded.toStdString());
    return [body](const httplib::Request &, httplib::Response &response) {
        response.set_header("Content-Encoding", "gzip");
        response.set_content(*body, uncompressedJson);
    };
}

} // namespace

QByteArray gzipOfSpaces(qint64 decodedBytes)
{
    const QByteArray spaces(256 * 1024, ' ');
    return deflateAll(decodedBytes, [&spaces](qint64, qint64 size) { return spaces.left(int(size)); });
}

TestServer::Handler endlessBody(qint64 limit, std::shared_ptr<std::atomic<qint64>> sent)
{
    return [limit, sent](const httplib::Request &, httplib::Response &response) {
        response.set_chunked_content_provider(uncompressedJson,
                                              [limit, sent](size_t offset, httplib::DataSink &sink) {
                                                  static const std::string chunk(64 * 1024, ' ');
                                                  if (static_cast<qint64>(offset) >= limit) {
                                                      sink.done();
                                                      return true;
                                                  }
                                                  const bool written = sink.write(chunk.data(), chunk.size());
                                                  if (written && sent)
                                                      *sent += static_cast<qint64>(chunk.size());
                                                  return written;
                                              });
    };
}

TestServer::Handler gzipBomb(qint64 decodedBytes)
{
    return serveGzip(gzipOfSpaces(decodedBytes));
}

TestServer::Handler drippingBody(int intervalMs, int maxBytes)
{
    return [intervalMs, maxBytes](const httplib::Request &, httplib::Response &response) {
        response.set_chunked_content_provider(
            uncompressedJson, [intervalMs, maxBytes](size_t offset, httplib::DataSink &sink) {
                if (offset >= static_cast<size_t>(maxBytes)) {
                    sink.done();
                    return true;
                }
                // The peer's pace, not a wait for a result: one byte, then a pause.
                std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
                return sink.write(" ", 1);
            });
    };
}

} // namespace HostileReplies
