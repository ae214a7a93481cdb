/*
 * Checks how the catalogue-read switch is resolved from an environment variable and a JSON flags
 * file, and how the setter rewrites that file. A set variable decides alone; otherwise the file
 * does, with "on" as the default. The fixture gives the tests a temporary home and control of the
 * variable, so both sources start out absent.
 */
#include "app/persistence/catalog_flags.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/persistence/storage_paths.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace tarvo::persistence {
namespace {

class CatalogFlagsTest : public ::testing::Test {
protected:
    void write_flags(const QByteArray& data) { testing::write_test_file(catalog_flags_path(), data); }
    QByteArray read_flags() { return testing::read_test_file(catalog_flags_path()); }
    testing::TempHome _home;
    testing::ScopedEnv _env{ENV_CATALOG_READ};
};

TEST_F(CatalogFlagsTest, EnvironmentDecidesAlone) {
    // The file says true, so a false result below can come from the variable alone. Case and
    // surrounding spaces are ignored, and an empty value still counts as set and means off.
    write_flags(R"({"catalog_read": true})");
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"TRUE", true}, {" yes ", true}, {"1", true}, {"on", true}, {"0", false},
                 {"off", false}, {"no", false},   {"", false}, {"maybe", false}};
    for (const auto& c : cases) {
        _env.set(QByteArray(c.value));
        EXPECT_EQ(catalog_read_enabled(), c.on) << c.value;
    }
}

TEST_F(CatalogFlagsTest, FileDecidesWhenOnlyABoolean) {
    EXPECT_TRUE(catalog_read_enabled());  // no file
    // Just a real boolean false turns reading off. The string "false", the number 0, broken JSON,
    // a non-object root and invalid UTF-8 all leave it on.
    const struct {
        const char* content;
        bool on;
    } cases[] = {{R"({"catalog_read": false})", false}, {R"({"catalog_read": "false"})", true},
                 {R"({"catalog_read": 0})", true},      {R"({"other": 1})", true},
                 {"{broken", true},                     {"[false]", true},
                 {"\xff\xfe", true}};
    for (const auto& c : cases) {
        write_flags(c.content);
        EXPECT_EQ(catalog_read_enabled(), c.on) << c.content;
    }
}

TEST_F(CatalogFlagsTest, SetKeepsOtherKeysInOrder) {
    EXPECT_FALSE(QFileInfo::exists(get_config_root()));
    // Has to create the missing config folder itself.
    set_catalog_read_enabled(true);
    EXPECT_EQ(read_flags(), "{\n  \"catalog_read\": true\n}");
    write_flags(R"({"other": "值", "n": 1})");
    set_catalog_read_enabled(false);
    EXPECT_EQ(read_flags(), "{\n  \"other\": \"值\",\n  \"n\": 1,\n  \"catalog_read\": false\n}");
    EXPECT_FALSE(catalog_read_enabled());
    // A root that is valid JSON but not an object is replaced outright.
    write_flags("[1, 2]");
    set_catalog_read_enabled(true);
    EXPECT_EQ(read_flags(), "{\n  \"catalog_read\": true\n}");
    // Bytes that aren't UTF-8 make the setter throw and leave the file untouched, although the
    // reader above tolerates such content.
    write_flags("\xff{");
    EXPECT_THROW(set_catalog_read_enabled(true), std::runtime_error);
    EXPECT_EQ(read_flags(), "\xff{");
}

}  // namespace
}  // namespace tarvo::persistence
