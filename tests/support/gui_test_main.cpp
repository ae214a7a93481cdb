// Test entry for widget code: without a display the offscreen platform is
// used, and it must be chosen before the application exists.
#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/test_temp_root.h"

#include "app/config/update_settings.h"
#include "app/core/update_checker.h"

int main(int argc, char** argv) {
    tarvo::testing::TestTempRoot temp_root;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // CTest runs test processes in parallel: each gets a home of its own so
    // the program's data folders never meet.
    // Short names: local socket paths under the home must stay within 107 bytes.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/h-XXXXXX"));
    qputenv("HOME", home.path().toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    // No test may reach an outside service; scripted loopback servers only.
    tarvo::core::update_checker::set_loopback_only(true);
    QCoreApplication::setOrganizationName("Pelsa");
    QCoreApplication::setApplicationName("TarvoTests");
    // Consoles built by tests check for updates on their first event-loop
    // turn: without a manifest address that check asks no server.
    tarvo::config::UpdateCheckSettings no_update_service;
    no_update_service.manifest_url.clear();
    tarvo::config::override_update_settings(no_update_service);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
