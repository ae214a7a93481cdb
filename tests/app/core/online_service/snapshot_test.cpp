/*
 * Checks the account snapshot functions against real files in a temporary home: where the file
 * lies, its exact text, which contents read as no snapshot, and what a failed write leaves behind.
 * Each test makes its TempHome first, because the snapshot path is resolved from the home folder
 * at every call. Files are written through write_auth_snapshot or planted as raw bytes, then
 * judged by what read_auth_snapshot returns or by the bytes on disk.
 */
#include "app/core/online_service/snapshot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <fstream>
#include <sstream>

#include "support/temp_home.h"

namespace os = tarvo::core::online_service;
using tarvo::utils::Json;

namespace {
const QString BASE = QStringLiteral("https://api.example.test");

// Folders are made first, since resolving a snapshot path creates none and an ofstream cannot open
// a file in a missing folder. The stream is a temporary, so the file is flushed and closed before
// the return.
void write_raw(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}
std::string read_raw(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

TEST(AccountSnapshot, PathRule) {
    tarvo::testing::TempHome home;
    const auto path = os::_snapshot_path(BASE);
    EXPECT_EQ(path.parent_path(),
              std::filesystem::path(home.path().toStdString()) / "Library" / "Application Support" / "Tarvo" / "online");
    const std::string name = path.filename().string();
    // 29 characters in all: 8 for the prefix, 16 in the middle and 5 for the ending.
    EXPECT_EQ(name.size(), std::string("account-").size() + 16 + 5);
    EXPECT_EQ(name.rfind("account-", 0), 0u);
    EXPECT_NE(os::_snapshot_path(BASE + "/"), path);  // the address is taken as given
    // Asking for the path must not create the folder.
    EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

TEST(AccountSnapshot, WriteThenReadKeepsUnicodeAndFormat) {
    tarvo::testing::TempHome home;
    EXPECT_FALSE(os::read_auth_snapshot(BASE).has_value());
    const Json profile{{"nickname", "小明"}, {"user_id", "u1"}};
    os::write_auth_snapshot(BASE, true, profile);
    // Compared as text to pin key order, spacing and unescaped UTF-8, which a comparison of parsed
    // JSON would miss.
    EXPECT_EQ(read_raw(os::_snapshot_path(BASE)),
              "{\"schema\": 1, \"authenticated\": true, \"profile\": {\"nickname\": \"小明\", \"user_id\": \"u1\"}}");
    const auto back = os::read_auth_snapshot(BASE);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->authenticated);
    EXPECT_EQ(*back->profile, profile);

    // An empty object is stored as null and reads back as no profile.
    os::write_auth_snapshot(BASE, true, Json::object());
    EXPECT_EQ(read_raw(os::_snapshot_path(BASE)), "{\"schema\": 1, \"authenticated\": true, \"profile\": null}");
    EXPECT_FALSE(os::read_auth_snapshot(BASE)->profile.has_value());
}

TEST(AccountSnapshot, UnusableFilesReadAsNone) {
    tarvo::testing::TempHome home;
    const auto path = os::_snapshot_path(BASE);
    struct Case {
        const char* name;
        std::string text;
        bool usable;
        bool authenticated;
    };
    // Damage to the whole document gives no snapshot, while a bad part falls back alone: an array
    // as profile is dropped with the flag kept, and a missing flag reads as false.
    const Case cases[] = {
        {"schema 2", R"({"schema": 2, "authenticated": true})", false, false},
        {"array", "[1]", false, false},
        {"not JSON", "hello", false, false},
        {"not UTF-8", "{\"schema\": 1, \"profile\": {\"n\": \"\xff\"}}", false, false},
        {"profile array", R"({"schema": 1, "authenticated": true, "profile": [1]})", true, true},
        {"no flag", R"({"schema": 1})", true, false},
        {"deep", std::string(200, '[') + std::string(200, ']'), false, false},
    };
    for (const Case& c : cases) {
        write_raw(path, c.text);
        const auto got = os::read_auth_snapshot(BASE);
        EXPECT_EQ(got.has_value(), c.usable) << c.name;
        if (got) {
            EXPECT_EQ(got->authenticated, c.authenticated) << c.name;
            EXPECT_FALSE(got->profile.has_value()) << c.name;
        }
    }
    write_raw(path, std::string(os::MAX_SNAPSHOT_FILE_BYTES + 1, ' '));
    EXPECT_FALSE(os::read_auth_snapshot(BASE).has_value());
}

TEST(AccountSnapshot, UnencodableProfileTouchesNothing) {
    tarvo::testing::TempHome home;
    os::write_auth_snapshot(BASE, false, std::nullopt);
    const std::string before = read_raw(os::_snapshot_path(BASE));
    // A lone 0xff byte is not UTF-8, so encoding throws; it has to do so before the old file is
    // touched.
    EXPECT_ANY_THROW(os::write_auth_snapshot(BASE, true, Json{{"n", std::string("\xff")}}));
    EXPECT_EQ(read_raw(os::_snapshot_path(BASE)), before);
    int files = 0;
    // Counting the entries also catches a temporary file left beside the snapshot.
    for (const auto& entry : std::filesystem::directory_iterator(os::_snapshot_path(BASE).parent_path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
}
