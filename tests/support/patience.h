#pragma once

// How long a test waits for something that should happen. Generous on purpose: a loaded CI machine
// can be many times slower than a desk, and a test that passes never waits this long.
constexpr int patienceMs = 30000;
