#pragma once

#include <functional>

// Runs the event loop until `condition` holds or `timeoutMs` has passed; returns whether it holds.
// Replies, timers and servers of this thread keep running meanwhile, and the loop never sleeps
// between checks; state changed from outside the thread (a child's output file, a server thread)
// is looked at every few milliseconds.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000);
