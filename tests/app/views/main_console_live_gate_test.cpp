#include "app/views/main_console_live_gate.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/chinese_interface.h"

namespace views = tarvo::views;
using tarvo::utils::Json;

namespace {
using LiveGateTest = tarvo::testing::ChineseInterfaceTest;

// Runs with `dir` as the working folder and puts the old one back.
class WorkingFolder {
public:
    explicit WorkingFolder(const QString& dir) : _old(QDir::currentPath()) { QDir::setCurrent(dir); }
    ~WorkingFolder() { QDir::setCurrent(_old); }

private:
    QString _old;
};
}  // namespace

TEST_F(LiveGateTest, SameFilePathFoldsRelativeAndParentSegments) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("scripts/act1"));
    WorkingFolder in(dir.path());
    const QString absolute = dir.path() + "/scripts/play.json";
    EXPECT_TRUE(views::_same_file_path("scripts/play.json", absolute));
    EXPECT_TRUE(views::_same_file_path("scripts/act1/../play.json", absolute));
    EXPECT_TRUE(views::_same_file_path("./scripts//play.json", absolute));
    EXPECT_FALSE(views::_same_file_path("scripts/other.json", absolute));
    EXPECT_FALSE(views::_same_file_path(QString(), absolute));
    EXPECT_FALSE(views::_same_file_path(absolute, QString()));
#ifdef Q_OS_WIN
    EXPECT_TRUE(views::_same_file_path("Scripts/Play.json", absolute));
#else
    EXPECT_FALSE(views::_same_file_path("Scripts/Play.json", absolute));
#endif
}

TEST_F(LiveGateTest, AdmissionAuthorityIsServerOnlyWhenExactlySaid) {
    const Json server = {{"live_admission_authority", "server"}};
    const Json upper = {{"live_admission_authority", "Server"}};
    const Json number = {{"live_admission_authority", 1}};
    const Json empty = Json::object();
    EXPECT_EQ(views::_live_admission_authority_of(&server), "server");
    EXPECT_EQ(views::_live_admission_authority_of(&upper), "client_beta_quota");
    EXPECT_EQ(views::_live_admission_authority_of(&number), "client_beta_quota");
    EXPECT_EQ(views::_live_admission_authority_of(&empty), "client_beta_quota");
    EXPECT_EQ(views::_live_admission_authority_of(nullptr), "client_beta_quota");
}

TEST_F(LiveGateTest, ServiceGateTakesOnlyABooleanMasterSwitch) {
    using Gate = std::pair<bool, std::optional<bool>>;
    struct Case {
        const char* name;
        Json config;
        Gate expected;
    } cases[] = {
        {"open", {{"live_service_open", true}}, {true, true}},
        {"closed beats beta", {{"live_service_open", false}, {"live_beta_open", true}}, {false, false}},
        {"number is not published", {{"live_service_open", 1}, {"live_beta_open", true}}, {true, std::nullopt}},
        {"text is not published", {{"live_service_open", "true"}}, {false, std::nullopt}},
        {"null", {{"live_service_open", nullptr}, {"live_beta_open", false}}, {false, std::nullopt}},
        {"nothing", Json::object(), {false, std::nullopt}},
    };
    for (const Case& c : cases) EXPECT_EQ(views::_live_service_gate_of(&c.config), c.expected) << c.name;
    EXPECT_EQ(views::_live_service_gate_of(nullptr), (Gate{false, std::nullopt}));
}

TEST_F(LiveGateTest, ClosedTextPrefersTheServersNotice) {
    const QString builtin = QString::fromUtf8("联机字幕服务暂停开放，请稍后再试。");
    const Json own = {{"live_service_notice", {{"zh", "维护中"}, {"en", "Maintenance"}}}};
    const Json empty_zh = {{"live_service_notice", {{"zh", ""}, {"en", "Maintenance"}}}};
    const Json text = {{"live_service_notice", "维护中"}};
    EXPECT_EQ(views::_live_service_closed_text_of(&own), "维护中");
    EXPECT_EQ(views::_live_service_closed_text_of(&empty_zh), builtin);
    EXPECT_EQ(views::_live_service_closed_text_of(&text), builtin) << "a notice that is not a mapping";
    EXPECT_EQ(views::_live_service_closed_text_of(nullptr), builtin);
    tarvo::i18n::set_current_language_for_tests("en");
    EXPECT_EQ(views::_live_service_closed_text_of(&own), "Maintenance");
    const Json fr_missing = {{"live_service_notice", {{"zh", "维护中"}}}};
    tarvo::i18n::set_current_language_for_tests("fr");
    EXPECT_EQ(views::_live_service_closed_text_of(&fr_missing), "维护中") << "falls back to the zh entry";
}
