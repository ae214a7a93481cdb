// Test entry for console code without a GUI: a core application gives
// timers, signals across threads and QStandardPaths their event loop.
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/test_temp_root.h"

#include "app/core/update_checker.h"

int main(int argc, char** argv) {
    tarvo::testing::TestTempRoot temp_root;
    // CTest runs test processes in parallel: each gets a home of its own so
    // the program's data folders never meet.
    // Short names: local socket paths under the home must stay within 107 bytes.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/h-XXXXXX"));
    qputenv("HOME", home.path().toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    // No test may reach an outside service; scripted loopback servers only.
    tarvo::core::update_checker::set_loopback_only(true);
    QCoreApplication::setOrganizationName("Pelsa");
    QCoreApplication::setApplicationName("TarvoTests");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
