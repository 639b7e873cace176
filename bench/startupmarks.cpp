/*
 * Prints times relative to one origin, fixed on first use and kept for the life of the process.
 * CLOCK_MONOTONIC is shared by all processes on the machine, so a reading taken by the parent can
 * serve as that origin.
 */
#include "startupmarks.h"

#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

long long nowNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

long long originNs()
{
    static const long long origin = [] {
        const char *text = std::getenv("STOREFRONT_BENCH_T0_NS");
        return text ? std::atoll(text) : nowNs();
    }();
    return origin;
}

} // namespace

namespace StartupMarks {

double elapsedMs()
{
    return static_cast<double>(nowNs() - originNs()) / 1e6;
}

void mark(const char *name)
{
    std::printf("mark %s %.3f\n", name, elapsedMs());
}

void finish()
{
    std::printf("ready %.3f\n", elapsedMs());
    // _exit() skips the flushing of stdio buffers, so buffered marks would be lost without this.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}

void armWatchdog(int timeoutMs)
{
    QTimer::singleShot(timeoutMs, [] {
        std::printf("timeout %.3f\n", elapsedMs());
        std::fflush(stdout);
        _exit(3);
    });
}

} // namespace StartupMarks
