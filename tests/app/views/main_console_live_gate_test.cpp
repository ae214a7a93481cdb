/*
 * Checks the helper functions that decide whether a live subtitle show may start and what the
 * operator reads when the service is closed. Public configuration payloads are applied to a
 * FrontendConfig, either directly or through a session with a scripted worker, and the helpers are
 * then asked about the result. Wrongly typed, absent and null input must lead to the fallback
 * values rather than to an error. Path comparison is tested separately, inside a temporary working
 * folder. The closed-service texts depend on the interface language, which the tests switch as
 * they go.
 */
#include "app/views/main_console_live_gate.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/core/user_session.h"
#include "support/scripted_online_worker.h"
#include "support/wait_until.h"
#include "support/chinese_interface.h"

namespace views = tarvo::views;
using tarvo::utils::Json;

namespace {
using LiveGateTest = tarvo::testing::ChineseInterfaceTest;

// Runs with `dir` as the working folder and puts the old one back.
class WorkingFolder {
public:
    // The working folder belongs to the whole process, so the old one is read before the change
    // and restored even when an assertion leaves the test early.
    explicit WorkingFolder(const QString& dir) : _old(QDir::currentPath()) { QDir::setCurrent(dir); }
    ~WorkingFolder() { QDir::setCurrent(_old); }

private:
    QString _old;
};
}  // namespace

TEST_F(LiveGateTest, SameFilePathFoldsRelativeAndParentSegments) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("scripts/act1"));
    // Declared after the temporary folder and so destroyed before it: the process has left the
    // folder by the time it is removed.
    WorkingFolder in(dir.path());
    // The file itself is never created, so the comparison has to work on the paths alone and not
    // on an existing file.
    const QString absolute = dir.path() + "/scripts/play.json";
    EXPECT_TRUE(views::_same_file_path("scripts/play.json", absolute));
    EXPECT_TRUE(views::_same_file_path("scripts/act1/../play.json", absolute));
    EXPECT_TRUE(views::_same_file_path("./scripts//play.json", absolute));
    EXPECT_FALSE(views::_same_file_path("scripts/other.json", absolute));
    // An empty path matches nothing, on either side, and must not be resolved to the working
    // folder.
    EXPECT_FALSE(views::_same_file_path(QString(), absolute));
    EXPECT_FALSE(views::_same_file_path(absolute, QString()));
#ifdef Q_OS_WIN
    EXPECT_TRUE(views::_same_file_path("Scripts/Play.json", absolute));
#else
    EXPECT_FALSE(views::_same_file_path("Scripts/Play.json", absolute));
#endif
}

// The public configuration as the session holds it after an answer.
tarvo::comm::userbackend::FrontendConfig published(const Json& payload) {
    tarvo::comm::userbackend::FrontendConfig config;
    config.apply_public_config(payload);
    return config;
}

TEST_F(LiveGateTest, AdmissionAuthorityIsServerOnlyWhenExactlySaid) {
    struct Case {
        const char* name;
        Json payload;
        // Only the exact string "server" hands admission to the server. A different case, a
        // leading space, a number or a missing key all fall back to "client_beta_quota".
        const char* expected;
    } cases[] = {
        {"server", {{"live_admission_authority", "server"}}, "server"},
        {"other case", {{"live_admission_authority", "Server"}}, "client_beta_quota"},
        {"spaces", {{"live_admission_authority", " server"}}, "client_beta_quota"},
        {"number", {{"live_admission_authority", 1}}, "client_beta_quota"},
        {"absent", Json::object(), "client_beta_quota"},
    };
    for (const Case& c : cases) {
        // Each case gets a session of its own, so an authority applied by one case cannot show up
        // in the next.
        tarvo::testing::ScriptedSession scripted;
        scripted.worker.set_result("fetch_public_config", {{"public_config", c.payload}});
        bool applied = false;
        scripted.session->fetch_public_config([&] { applied = true; });
        // The answer arrives through a callback, so the authority is read only after it has been
        // applied.
        ASSERT_TRUE(tarvo::testing::wait_until([&] { return applied; }, 8000)) << c.name;
        EXPECT_EQ(views::_live_admission_authority_of(scripted.session.get()), c.expected) << c.name;
    }
    EXPECT_EQ(views::_live_admission_authority_of(nullptr), "client_beta_quota");
}

TEST_F(LiveGateTest, ServiceGateTakesOnlyABooleanMasterSwitch) {
    using Gate = std::pair<bool, std::optional<bool>>;
    struct Case {
        const char* name;
        Json config;
        // The first value says whether the service is open, the second holds the master switch if
        // it was published as a boolean. With live_service_open at 1 and live_beta_open true, the
        // number is ignored, the second value stays empty and the beta switch decides: {true,
        // nullopt}.
        Gate expected;
    } cases[] = {
        {"open", {{"live_service_open", true}}, {true, true}},
        {"closed beats beta", {{"live_service_open", false}, {"live_beta_open", true}}, {false, false}},
        {"number is not published", {{"live_service_open", 1}, {"live_beta_open", true}}, {true, std::nullopt}},
        {"text is not published", {{"live_service_open", "true"}}, {false, std::nullopt}},
        {"beta only as the literal true", {{"live_beta_open", 1}}, {false, std::nullopt}},
        {"null", {{"live_service_open", nullptr}, {"live_beta_open", false}}, {false, std::nullopt}},
        {"nothing", Json::object(), {false, std::nullopt}},
    };
    for (const Case& c : cases) {
        const auto config = published(c.config);
        EXPECT_EQ(views::_live_service_gate_of(&config), c.expected) << c.name;
    }
    EXPECT_EQ(views::_live_service_gate_of(nullptr), (Gate{false, std::nullopt}));
}

TEST_F(LiveGateTest, ClosedTextPrefersTheServersNotice) {
    const QString builtin = QString::fromUtf8("联机字幕服务暂停开放，请稍后再试。");
    const auto own = published({{"live_service_notice", {{"zh", " 维护中 "}, {"en", "Maintenance"}, {"de", "Wartung"}}}});
    // The zh entry is blank once trimmed, so the built-in text is used; the English entry is not
    // shown in its place.
    const auto empty_zh = published({{"live_service_notice", {{"zh", "  "}, {"en", "Maintenance"}}}});
    const auto text = published({{"live_service_notice", "维护中"}});
    const auto list = published({{"live_service_notice", Json::array({"维护中"})}});
    EXPECT_EQ(views::_live_service_closed_text_of(&own), "维护中") << "trimmed";
    EXPECT_EQ(views::_live_service_closed_text_of(&empty_zh), builtin);
    EXPECT_EQ(views::_live_service_closed_text_of(&text), "维护中") << "a plain text is the zh entry";
    EXPECT_EQ(views::_live_service_closed_text_of(&list), builtin) << "a notice that is not a mapping";
    EXPECT_EQ(views::_live_service_closed_text_of(nullptr), builtin);
    // Only the language changes here, not the configuration, so the entry is chosen when the text
    // is asked for.
    tarvo::i18n::set_current_language_for_tests("en");
    EXPECT_EQ(views::_live_service_closed_text_of(&own), "Maintenance");
    const auto fr_missing = published({{"live_service_notice", {{"zh", "维护中"}}}});
    tarvo::i18n::set_current_language_for_tests("fr");
    EXPECT_EQ(views::_live_service_closed_text_of(&fr_missing), "维护中") << "falls back to the zh entry";
    // 500 code points at most, counted as characters, not bytes or UTF-16 units.
    std::string masks;
    // Each repetition is one code point but four UTF-8 bytes and two UTF-16 units. The 600
    // characters are 2400 bytes or 1200 units, and the cut must leave 500 characters, which is
    // 1000 units; that is why the size is taken from toUcs4().
    for (int i = 0; i < 600; ++i) masks += "\xf0\x9f\x8e\xad";
    const auto long_notice = published({{"live_service_notice", {{"fr", masks}}}});
    const QString cut = views::_live_service_closed_text_of(&long_notice);
    EXPECT_EQ(cut.toUcs4().size(), 500);
    EXPECT_TRUE(cut.endsWith(QString::fromUtf8("\xf0\x9f\x8e\xad"))) << "no half character at the cut";
}

TEST_F(LiveGateTest, ServerOnlySwitchesAreKeptWhenNotOverwriting) {
    tarvo::comm::userbackend::FrontendConfig config;
    config.apply_public_config({{"live_service_open", true}, {"live_admission_authority", "server"}});
    // With false as the second argument only fields without a value are filled. The master switch
    // already holds true, so the new false is dropped, while the beta switch was not set before
    // and is written. The returned list names just the fields that were written.
    const QStringList written = config.apply_public_config({{"live_beta_open", true}, {"live_service_open", false}}, false);
    EXPECT_EQ(config.live_service_open, std::optional<bool>(true)) << "left alone without overwrite";
    EXPECT_EQ(config.live_admission_authority, "server");
    EXPECT_TRUE(config.live_beta_open) << "an empty switch is filled";
    EXPECT_TRUE(written.contains("live_beta_open"));
    EXPECT_FALSE(written.contains("live_service_open"));
}
