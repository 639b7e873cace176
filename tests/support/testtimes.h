#pragma once

#include <QtGlobal>

// Tests run the window on scaled time: its poll, overlay, timeouts and watch times shrink together
// with the delays of the fake services, so that a test checks the same orderings in a fraction of the
// wall time. Delays and times in a test are written as the built program would see them and passed
// through scaled(). STOREFRONT_TEST_TIME_SCALE in the environment overrides the build's scale (1
// runs a test on the program's own times).
namespace TestTimes {

inline double scale()
{
    bool ok = false;
    const double fromEnvironment = qEnvironmentVariable("STOREFRONT_TEST_TIME_SCALE").toDouble(&ok);
    return ok && fromEnvironment > 0 ? fromEnvironment : double(STOREFRONT_TEST_TIME_SCALE);
}

inline int scaled(int ms)
{
    return ms <= 0 ? ms : qMax(1, qRound(ms * scale()));
}

} // namespace TestTimes
