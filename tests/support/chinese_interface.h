#pragma once
// Tests that read the Chinese source texts put Chinese in force for their
// duration, whatever an earlier test of the process switched to.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "app/i18n/i18n.h"

namespace tarvo::testing {

class ChineseInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The first console of a process sets the saved or system language
        // up; done here first, it cannot undo the switch below.
        i18n::initialize(QCoreApplication::instance());
        _previous = i18n::current_language();
        i18n::set_current_language_for_tests(QStringLiteral("zh"));
    }
    void TearDown() override { i18n::set_current_language_for_tests(_previous); }

private:
    QString _previous;
};

}  // namespace tarvo::testing
