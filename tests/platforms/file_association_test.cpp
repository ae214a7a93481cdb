/*
 * Checks the values that tie the script extension to the program, and how they are written, kept
 * and taken back. The expected list of key and value pairs is computed from two paths, then handed
 * to the register, query and unregister calls together with an in-memory registry that counts
 * writes and notifications. The last test calls the functions that take no registry, and only off
 * Windows.
 */
#include "platforms/file_association.h"

#include <gtest/gtest.h>

using namespace tarvo::platforms;

namespace {
// Built on first use: the script format's names are globals of another unit.
std::vector<std::pair<QString, QString>> expected() {
    return expected_association_values("C:/Program Files/Tarvo/Tarvo.exe",
                                       "C:/Program Files/Tarvo/app/assets/pelsa-script-icon.ico");
}
}  // namespace

TEST(FileAssociationTest, ExpectedValues) {
    // The order matters to the checks below: extension, display name, icon, open command.
    ASSERT_EQ(expected().size(), 4u);
    EXPECT_EQ(expected()[0].first, "Software\\Classes\\.qivs");
    EXPECT_EQ(expected()[0].second, "Quenbro.PelsaScript.1");
    EXPECT_EQ(expected()[1].second, QStringLiteral("Pelsa 剧本"));
    EXPECT_EQ(expected()[3].first, "Software\\Classes\\Quenbro.PelsaScript.1\\shell\\open\\command");
    // The program's path holds a space, so it must stand in quotes, as must %1 for a script's path
    // with spaces.
    EXPECT_TRUE(expected()[3].second.startsWith('"'));
    EXPECT_TRUE(expected()[3].second.endsWith("\" \"%1\""));
    EXPECT_TRUE(expected()[2].second.endsWith("\",0"));
}

TEST(FileAssociationTest, RegisteringTwiceWritesOnce) {
    MemoryRegistry registry;
    EXPECT_FALSE(is_association_registered(registry, expected()));
    EXPECT_TRUE(register_association(registry, expected()));
    EXPECT_EQ(registry.writes, 4);
    EXPECT_EQ(registry.notifications, 1);
    // Success is also the answer when nothing had to be written: both counters stand still.
    EXPECT_TRUE(register_association(registry, expected()));
    EXPECT_EQ(registry.writes, 4);
    EXPECT_EQ(registry.notifications, 1);
    EXPECT_TRUE(is_association_registered(registry, expected()));
    // A moved program rewrites only the command and the icon.
    const auto moved = expected_association_values("D:/Tarvo/Tarvo.exe", "D:/Tarvo/app/assets/pelsa-script-icon.ico");
    register_association(registry, moved);
    // The four first writes plus two; the extension's identifier and the display name do not
    // depend on the path.
    EXPECT_EQ(registry.writes, 6);
}

TEST(FileAssociationTest, UnregisterLeavesForeignValues) {
    MemoryRegistry registry;
    register_association(registry, expected());
    registry.write_default(expected()[0].first, "Other.Program");
    // False, because the extension now belongs to another program and its value must stay; our own
    // keys go all the same.
    EXPECT_FALSE(unregister_association(registry, expected()));
    EXPECT_EQ(registry.read_default(expected()[0].first), QString("Other.Program"));
    EXPECT_FALSE(registry.key_exists(expected()[3].first));
    EXPECT_FALSE(registry.key_exists("Software\\Classes\\Quenbro.PelsaScript.1"));
    // Registering writes our identifier back.
    register_association(registry, expected());
    EXPECT_EQ(registry.read_default(expected()[0].first), QString("Quenbro.PelsaScript.1"));
    EXPECT_TRUE(unregister_association(registry, expected()));
    EXPECT_FALSE(registry.key_exists(expected()[0].first));
}

// On Windows the body is empty, so a test run does not touch the machine's real registry.
TEST(FileAssociationTest, OffWindowsEverythingSucceeds) {
#ifndef Q_OS_WIN
    EXPECT_TRUE(register_qivs_file_association());
    EXPECT_TRUE(unregister_qivs_file_association());
    EXPECT_TRUE(is_qivs_association_registered());
#endif
}
