#pragma once

#include "boundedwait.h"
#include "patience.h"

#include <QCoreApplication>
#include <QEvent>
#include <QtTest>

// QTRY_VERIFY and QTRY_COMPARE look every 50 ms. A window test waits on dozens of replies a row and
// would spend most of its time between looks; these look whenever the event loop has handled what
// was pending (waitUntil), and fail with QVERIFY's and QCOMPARE's messages. Deferred deletes run
// before the last look, as they do in QTest::qWait.
#define TRY_VERIFY_WITH_TIMEOUT(expr, timeoutMs)                                                             \
    do {                                                                                                     \
        waitUntil([&] { return bool(expr); }, timeoutMs);                                                    \
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);                                 \
        QVERIFY(expr);                                                                                       \
    } while (false)

#define TRY_VERIFY2_WITH_TIMEOUT(expr, message, timeoutMs)                                                   \
    do {                                                                                                     \
        waitUntil([&] { return bool(expr); }, timeoutMs);                                                    \
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);                                 \
        QVERIFY2(expr, message);                                                                             \
    } while (false)

#define TRY_COMPARE_WITH_TIMEOUT(actual, expected, timeoutMs)                                                \
    do {                                                                                                     \
        waitUntil([&] { return (actual) == (expected); }, timeoutMs);                                        \
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);                                 \
        QCOMPARE(actual, expected);                                                                          \
    } while (false)

#define TRY_VERIFY(expr) TRY_VERIFY_WITH_TIMEOUT(expr, patienceMs)
#define TRY_COMPARE(actual, expected) TRY_COMPARE_WITH_TIMEOUT(actual, expected, patienceMs)
