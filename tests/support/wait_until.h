#pragma once
// Runs the event loop until the condition holds or the time is up; the
// result tells which (QTRY_* report to QtTest, not to GoogleTest). The
// default patience is for a loaded machine: a condition that holds returns
// at once, and a wait meant to run out gives its own time.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <functional>

namespace tarvo::testing {

inline bool wait_until(const std::function<bool()>& condition, int timeout_ms = 8000) {
    QDeadlineTimer deadline(timeout_ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(10);
    }
    return true;
}

}  // namespace tarvo::testing
