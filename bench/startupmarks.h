#pragma once

// Time marks of a start-up child, printed to stdout for bench-startup, which reads them.
// The origin is the driver's CLOCK_MONOTONIC reading taken just before it forked this process
// (environment STOREFRONT_BENCH_T0_NS), so exec and library loading are counted too.
namespace StartupMarks {

// Milliseconds since the origin (since the first call when the driver gave none).
double elapsedMs();
// Prints "mark NAME MS".
void mark(const char *name);
// Prints "ready MS" and ends the process at once: the benchmark is over, teardown is not measured.
[[noreturn]] void finish();
// Ends the process with exit code 3 after timeoutMs, in case the chooser never fills.
void armWatchdog(int timeoutMs);

} // namespace StartupMarks
