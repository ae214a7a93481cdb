// The endpoint record: environment reading, explicit values, the field
// mapping across the process boundary and the public-configuration apply.
#include <gtest/gtest.h>

#include "app/comm/userbackend/frontend_config.h"
#include "tests/support/scoped_env.h"

namespace tarvo::comm::userbackend {
namespace {

using utils::Json;
using tarvo::testing::ScopedEnv;

// Every variable the record reads, unset for the life of the object.
struct CleanEnvironment {
    // The array size must match the number of entries when a variable is added. Tests declare this
    // object first and their own ScopedEnv after it; destruction runs in reverse, so a test's
    // variable is undone before the outer values come back.
    ScopedEnv vars[12] = {ScopedEnv("CLOUDBASE_ENV_ID"),         ScopedEnv("CLOUDBASE_AUTH_CLIENT_ID"),
                          ScopedEnv("CLOUDBASE_AUTH_ACCESS_KEY"), ScopedEnv("CLOUDBASE_AUTH_REGION"),
                          ScopedEnv("CLOUDBASE_AUTH_SIGNIN_URL"), ScopedEnv("CLOUDBASE_AUTH_PROVIDER_TOKEN_URL"),
                          ScopedEnv("CLOUDBASE_AUTH_API_BASE_URL"), ScopedEnv("CLOUDBASE_AUTH_PROVIDER_ID"),
                          ScopedEnv("WECHAT_APP_ID"),            ScopedEnv("WECHAT_APP_SECRET"),
                          ScopedEnv("WECHAT_CALLBACK_PORT"),     ScopedEnv("TARVO_TOKEN_STORE_PATH")};
};

// List comparison in Qt depends on order, so the expected names must be given in the order in
// which the code under test reports them.
QStringList names(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* name : list) out << QString::fromLatin1(name);
    return out;
}

TEST(FrontendConfig, DefaultsWithoutEnvironment) {
    CleanEnvironment clean;
    // Construction reads the environment, so the cleaning object has to be declared before it.
    const FrontendConfig config;
    EXPECT_EQ(config.api_base_url, QString::fromLatin1(DEFAULT_API_BASE_URL));
    EXPECT_TRUE(config.api_base_url.startsWith(QLatin1String("https://")));
    EXPECT_TRUE(config.api_base_url.endsWith(QLatin1String("/api/user")));
    // For these optional fields the check means that no value is held. It would fail for a field
    // holding empty text, which the next test treats as a separate state.
    EXPECT_FALSE(config.cloudbase_env_id);
    EXPECT_FALSE(config.cloudbase_auth_client_id);
    EXPECT_FALSE(config.cloudbase_auth_access_key);
    EXPECT_FALSE(config.cloudbase_auth_signin_url);
    EXPECT_FALSE(config.cloudbase_auth_provider_token_url);
    EXPECT_FALSE(config.cloudbase_auth_api_base_url);
    EXPECT_FALSE(config.wechat_app_id);
    EXPECT_FALSE(config.wechat_app_secret);
    EXPECT_FALSE(config.token_store_path);
    EXPECT_EQ(config.cloudbase_auth_region, QStringLiteral("ap-shanghai"));
    EXPECT_EQ(config.cloudbase_auth_provider_id, QStringLiteral("wx_open"));
    EXPECT_EQ(config.wechat_callback_port, 80);
    // Three identifiers are required, and the report has a fixed order that differs from the order
    // of the checks above.
    EXPECT_EQ(config.missing_public_config_fields(), names({"wechat_app_id", "cloudbase_env_id", "cloudbase_auth_access_key"}));
}

TEST(FrontendConfig, EnvironmentTextIsVerbatim) {
    CleanEnvironment clean;
    // A variable set to empty text is not the same as an unset one: the region becomes empty
    // instead of falling back to ap-shanghai.
    ScopedEnv region("CLOUDBASE_AUTH_REGION", QByteArray(""));
    ScopedEnv env_id("CLOUDBASE_ENV_ID", QByteArray(""));
    ScopedEnv app_id("WECHAT_APP_ID", QByteArray("  wx-padded "));
    const FrontendConfig config;
    EXPECT_EQ(config.cloudbase_auth_region, QString());
    // The optional holds a value here, and that value is empty. The assertion guards the
    // dereference on the next line.
    ASSERT_TRUE(config.cloudbase_env_id);
    EXPECT_EQ(*config.cloudbase_env_id, QString());
    EXPECT_EQ(config.wechat_app_id, QStringLiteral("  wx-padded "));
    // Empty text still counts as missing, while the padded app id counts as present, so
    // wechat_app_id drops out of the list of three.
    EXPECT_EQ(config.missing_public_config_fields(), names({"cloudbase_env_id", "cloudbase_auth_access_key"}));
}

TEST(FrontendConfig, CallbackPortFromEnvironment) {
    struct Case {
        const char* value;
        // Surrounding blanks are accepted, so " 8080\t" gives 8080, but the rest must be a number
        // to its end: "80a" fails instead of giving 80. Empty text fails too and does not fall
        // back to port 80.
        std::optional<int> port;  // none: construction fails
    } cases[] = {{"8080", 8080}, {" 8080\t", 8080}, {"abc", std::nullopt}, {"", std::nullopt}, {"80a", std::nullopt}};
    for (const Case& c : cases) {
        // Both objects live for one round, so each case starts from unset variables and sees its
        // own port value.
        CleanEnvironment clean;
        ScopedEnv port("WECHAT_CALLBACK_PORT", QByteArray(c.value));
        if (c.port) {
            EXPECT_EQ(FrontendConfig().wechat_callback_port, *c.port) << c.value;
        } else {
            EXPECT_THROW(FrontendConfig(), ConfigValueError) << c.value;
            // from_env constructs without arguments first, so an override cannot save it.
            EXPECT_THROW(FrontendConfig::from_env({{"wechat_callback_port", 9000}}), ConfigValueError) << c.value;
            // A given field does not read its variable.
            EXPECT_EQ(FrontendConfig::from_fields(Json{{"wechat_callback_port", 9000}}).wechat_callback_port, 9000);
        }
    }
}

TEST(FrontendConfig, ArgumentsWinOverEnvironmentAndOverridesSkipNone) {
    CleanEnvironment clean;
    ScopedEnv app_id("WECHAT_APP_ID", QByteArray("from-env"));
    // An explicit field beats the variable, although the variable is set for the whole test.
    EXPECT_EQ(FrontendConfig::from_fields(Json{{"wechat_app_id", "from-arg"}}).wechat_app_id, QStringLiteral("from-arg"));
    // A null override means "not given" and leaves the value from the environment; an unknown name
    // is ignored without an error.
    const FrontendConfig kept = FrontendConfig::from_env({{"wechat_app_id", nullptr}, {"no_such_field", "x"}});
    EXPECT_EQ(kept.wechat_app_id, QStringLiteral("from-env"));
    const FrontendConfig replaced = FrontendConfig::from_env({{"wechat_app_id", "override"}, {"request_timeout_seconds", 2.5}});
    EXPECT_EQ(replaced.wechat_app_id, QStringLiteral("override"));
    EXPECT_DOUBLE_EQ(replaced.request_timeout_seconds, 2.5);
}

TEST(FrontendConfig, FieldMappingHoldsAllFieldsInOrderAndRoundTrips) {
    CleanEnvironment clean;
    FrontendConfig config;
    // The changed fields cover several kinds of value: optional text, a map, an optional boolean
    // and an integer. Each must survive the trip to JSON and back.
    config.cloudbase_env_id = QStringLiteral("env-1");
    config.live_service_notice = utils::OrderedMap<QString, QString>{{QStringLiteral("en"), QStringLiteral("closed")}};
    // False is a value of its own here, distinct from none, so the mapping must not drop it.
    config.live_service_open = false;
    config.wechat_callback_port = 8123;
    const Json fields = config.to_fields();
    // A field added to the record changes this number, and it must appear in field_names() at the
    // same position as in to_fields().
    ASSERT_EQ(fields.size(), 31u);
    std::vector<std::string> keys;
    // Keys are collected in the order the JSON object yields them, so the comparison below fails
    // on a changed order as well as on a missing name.
    for (const auto& [key, value] : fields.items()) keys.push_back(key);
    EXPECT_EQ(keys, FrontendConfig::field_names());
    const FrontendConfig back = FrontendConfig::from_fields(fields);
    EXPECT_EQ(back.to_fields(), fields);
}

TEST(FrontendConfig, WorkerNeverReceivesOrKeepsTheSecret) {
    CleanEnvironment clean;
    ScopedEnv secret("WECHAT_APP_SECRET", QByteArray("s3cret"));
    FrontendConfig console;
    // Makes sure that the secret really is in the console's record; without it the checks on the
    // handed-over fields would pass for nothing.
    ASSERT_EQ(console.wechat_app_secret, QStringLiteral("s3cret"));
    console.wechat_app_id = QStringLiteral("wx1");
    const Json handed = console.to_worker_fields();
    EXPECT_FALSE(handed.contains("wechat_app_secret"));
    // Searching the complete text catches the secret under another key or inside a nested value,
    // which the key check above would miss.
    EXPECT_EQ(handed.dump().find("s3cret"), std::string::npos);
    // The receiving side is tested on its own: even if the secret is put back into the fields,
    // together with an unknown key, the worker must drop both.
    Json with_foreign = handed;
    with_foreign["foreign"] = 1;
    with_foreign["wechat_app_secret"] = "smuggled";
    // The worker's own environment sets the secret too; it is still none.
    const FrontendConfig worker = FrontendConfig::from_worker_fields(with_foreign);
    EXPECT_FALSE(worker.wechat_app_secret);
    EXPECT_EQ(worker.wechat_app_id, QStringLiteral("wx1"));
}

TEST(FrontendConfig, ApplyRefusesNonMappingsWithoutChange) {
    CleanEnvironment clean;
    FrontendConfig config;
    config.privacy_policy_url = QStringLiteral("https://p");
    const Json before = config.to_fields();
    // A list, a text and null stand for payloads that are not mappings.
    for (const Json& payload : {Json::array(), Json("text"), Json()}) {
        try {
            config.apply_public_config(payload);
            ADD_FAILURE() << "no error for " << payload.dump();
        } catch (const std::invalid_argument& error) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. The type name after the prefix is left open.
            EXPECT_EQ(std::string(error.what()).rfind("public_config payload must be dict, got ", 0), 0u);
        }
    }
    // Comparing the complete mapping shows that the refusal came before any field was touched, not
    // just that the policy address survived.
    EXPECT_EQ(config.to_fields(), before);
}

TEST(FrontendConfig, EmptyPayloadWithAndWithoutOverwrite) {
    CleanEnvironment clean;
    FrontendConfig config;
    // These fields get values that differ from what the apply should leave, so a reset can be told
    // from a field that was never written.
    config.wechat_app_id = QStringLiteral("wx");
    config.cloudbase_env_id = QStringLiteral("env");
    config.billing_entry_enabled = true;
    config.live_admission_authority = QStringLiteral("server");
    config.privacy_policy_url = QStringLiteral("https://p");
    // With the second argument left out, overwriting is on. A key missing from the payload then
    // resets its field, and thirteen names are reported although the payload is empty.
    const QStringList overwritten = config.apply_public_config(Json::object());
    EXPECT_EQ(overwritten,
              names({"privacy_policy_url", "email_login_enabled", "google_login_enabled", "apple_login_enabled",
                     "oauth_login_bridge_url", "live_beta_open", "billing_entry_enabled", "billing_checkout_url",
                     "billing_checkout_handoff_enabled", "live_service_open", "live_service_notice",
                     "live_admission_authority", "editor_download_url"}));
    EXPECT_FALSE(config.privacy_policy_url);
    EXPECT_FALSE(config.billing_entry_enabled);
    EXPECT_EQ(config.live_admission_authority, QStringLiteral("client_beta_quota"));
    // The two identifiers follow another rule: an absent one leaves the current value alone, and
    // its name is not reported.
    EXPECT_EQ(config.wechat_app_id, QStringLiteral("wx"));
    EXPECT_EQ(config.cloudbase_env_id, QStringLiteral("env"));

    // A second record is needed because the first was already changed by the apply above.
    FrontendConfig fresh;
    fresh.billing_entry_enabled = true;
    // Without overwriting, seven names remain. The three billing fields, the two live_service
    // fields and the admission authority are left out, since the payload has no keys for them.
    EXPECT_EQ(fresh.apply_public_config(Json::object(), false),
              names({"privacy_policy_url", "email_login_enabled", "google_login_enabled", "apple_login_enabled",
                     "oauth_login_bridge_url", "live_beta_open", "editor_download_url"}));
    EXPECT_TRUE(fresh.billing_entry_enabled);  // step-9 fields untouched
}

TEST(FrontendConfig, ApplyIdentifiersAndStrictValues) {
    CleanEnvironment clean;
    // Every record built below starts with env-app, so each case shows whether the payload
    // replaced it or left it.
    ScopedEnv app_id("WECHAT_APP_ID", QByteArray("env-app"));
    struct Case {
        const char* name;
        Json payload;
        bool overwrite;
        std::optional<QString> expected_app_id;
    } cases[] = {
        {"empty text is skipped", Json{{"wechat_app_id", ""}}, true, QStringLiteral("env-app")},
        {"number is skipped", Json{{"wechat_app_id", 7}}, true, QStringLiteral("env-app")},
        {"blank is stored verbatim", Json{{"wechat_app_id", "  "}}, true, QStringLiteral("  ")},
        {"server replaces environment", Json{{"wechat_app_id", "srv"}}, true, QStringLiteral("srv")},
        {"no overwrite keeps environment", Json{{"wechat_app_id", "srv"}}, false, QStringLiteral("env-app")},
    };
    for (const Case& c : cases) {
        FrontendConfig config;
        config.apply_public_config(c.payload, c.overwrite);
        EXPECT_EQ(config.wechat_app_id, c.expected_app_id) << c.name;
    }
    FrontendConfig blank;
    blank.apply_public_config(Json{{"wechat_app_id", "  "}});
    // Two blanks count as present, because the check for missing fields looks for empty text and
    // does not trim.
    EXPECT_FALSE(blank.missing_public_config_fields().contains(QStringLiteral("wechat_app_id")));

    FrontendConfig empty_field;
    // Removes the value read from the environment, so that the apply without overwriting meets an
    // unset field and may fill it.
    empty_field.wechat_app_id.reset();
    empty_field.apply_public_config(Json{{"wechat_app_id", "filled"}}, false);
    EXPECT_EQ(empty_field.wechat_app_id, QStringLiteral("filled"));

    // A switch is turned on by the JSON boolean true alone; the text "true", the number 1 and null
    // all give false.
    for (const Json& value : {Json("true"), Json(1), Json()}) {
        FrontendConfig config;
        // The valid switch next to the bad one shows that a value of the wrong type does not stop
        // the others from being applied.
        config.apply_public_config(Json{{"google_login_enabled", value}, {"apple_login_enabled", true}});
        EXPECT_FALSE(config.google_login_enabled) << value.dump();
        EXPECT_TRUE(config.apple_login_enabled);
    }
    FrontendConfig bridge;
    // This address is trimmed at both ends, unlike the identifiers, which are stored verbatim.
    bridge.apply_public_config(Json{{"oauth_login_bridge_url", "  https://bridge/x \n"}});
    EXPECT_EQ(bridge.oauth_login_bridge_url, QStringLiteral("https://bridge/x"));
    // Blanks alone trim to nothing, which clears the address set by the previous apply.
    bridge.apply_public_config(Json{{"oauth_login_bridge_url", "   "}});
    EXPECT_FALSE(bridge.oauth_login_bridge_url);
}

TEST(PublicConfigReaders, ValuesOfTheWrongShapeGiveDefaults) {
    // Null, a list, a text and a number: each reader has to return its default for them instead of
    // throwing on the key lookup.
    for (const Json& payload : {Json(), Json::array({1}), Json("x"), Json(3)}) {
        EXPECT_FALSE(live_beta_open_from(payload));
        EXPECT_FALSE(billing_entry_enabled_from(payload));
        EXPECT_FALSE(billing_checkout_handoff_enabled_from(payload));
        EXPECT_FALSE(email_login_enabled_from(payload));
        EXPECT_FALSE(privacy_policy_url_from(payload));
        EXPECT_FALSE(editor_download_url_from(payload));
        EXPECT_FALSE(billing_checkout_url_from(payload));
        EXPECT_FALSE(live_service_open_from(payload));
        EXPECT_FALSE(live_service_notice_from(payload));
        EXPECT_EQ(live_admission_authority_from(payload), QStringLiteral("client_beta_quota"));
    }
    EXPECT_TRUE(email_login_enabled_from(Json{{"email_login_enabled", true}}));
    EXPECT_FALSE(email_login_enabled_from(Json{{"email_login_enabled", 1}}));
    EXPECT_TRUE(billing_entry_enabled_from(Json{{"billing_entry_enabled", true}}));
    EXPECT_FALSE(billing_checkout_handoff_enabled_from(Json{{"billing_checkout_handoff_enabled", "true"}}));
    EXPECT_EQ(billing_checkout_url_from(Json{{"billing_checkout_url", " https://pay "}}), QStringLiteral("https://pay"));
    EXPECT_FALSE(billing_checkout_url_from(Json{{"billing_checkout_url", 5}}));
    // Compared with an optional holding false, because a plain check for "not true" could not tell
    // a closed service from an unknown one.
    EXPECT_EQ(live_service_open_from(Json{{"live_service_open", false}}), std::optional<bool>(false));
    // The number 0 is not a boolean, so the result is none and not false.
    EXPECT_FALSE(live_service_open_from(Json{{"live_service_open", 0}}));
    // No trimming happens here: " server" with its leading blank differs from "server" and gives
    // the default. The checkout address above does lose its blanks.
    EXPECT_EQ(live_admission_authority_from(Json{{"live_admission_authority", " server"}}),
              QStringLiteral("client_beta_quota"));
}

}  // namespace
}  // namespace tarvo::comm::userbackend
