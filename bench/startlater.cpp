// A benchmark switch (bench/CMakeLists.txt): in place of net/startatonce.cpp, the storefront's calls
// start when Qt starts them, at the next turn of the event loop. With STOREFRONT_BENCH_QT_WRITES
// they are also written as Qt writes them, header and body apart; without it they leave in one piece,
// as the floors' do.

#include "bodybeforestart.h"
#include "net/startatonce.h"

#include <QCoreApplication>

bool startAtOnce(QNetworkReply *reply, qint64 bodySize)
{
#ifdef STOREFRONT_BENCH_QT_WRITES
    Q_UNUSED(reply)
    Q_UNUSED(bodySize)
#else
    static auto *bodies = new BodyBeforeStart(QCoreApplication::instance());
    bodies->add(reply, bodySize);
#endif
    return false;
}
