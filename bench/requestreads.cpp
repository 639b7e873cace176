#include "requestreads.h"

#include "httpstreamsplitter.h"

#include <QMap>

namespace {

struct ConnectionState
{
    HttpStreamSplitter splitter;
    int reads = 0; // reads of this connection so far
    int firstRead = -1; // the one that began the request under way; -1 between requests
    long long firstReadNs = 0;
};

} // namespace

QList<RequestReads> requestReads(const std::vector<DelayProxy::ClientRead> &trace)
{
    QList<RequestReads> requests;
    QMap<int, ConnectionState> connections;
    for (const DelayProxy::ClientRead &read : trace) {
        ConnectionState &state = connections[read.connection];
        const int index = state.reads++;
        if (state.firstRead < 0) {
            state.firstRead = index;
            state.firstReadNs = read.atNs;
        }
        const QByteArray bytes(read.bytes.data(), static_cast<int>(read.bytes.size()));
        for (const HttpStreamSplitter::Message &message : state.splitter.feed(bytes)) {
            requests << RequestReads {read.connection, requestPath(message.startLine),
                                      index - state.firstRead + 1,
                                      static_cast<double>(read.atNs - state.firstReadNs) / 1e6};
            // Bytes left over belong to the next request, which so began in this read.
            state.firstRead = index;
            state.firstReadNs = read.atNs;
        }
        if (state.splitter.idle())
            state.firstRead = -1;
    }
    return requests;
}
