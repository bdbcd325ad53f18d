#pragma once

#include <QTest>

// A check (QVERIFY, QCOMPARE...) inside a helper function only returns from the helper; the test
// function would go on after the failure. Every call of a helper that checks is therefore
// written CHECKED(helper(...)): it stops the calling test function when the helper failed a check.
// STOP_IF_FAILED() does the same after a constructor or a lambda that checks.
#define STOP_IF_FAILED()                                                                           \
    do {                                                                                           \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
    } while (false)

#define CHECKED(...)                                                                               \
    do {                                                                                           \
        __VA_ARGS__;                                                                               \
        STOP_IF_FAILED();                                                                          \
    } while (false)
